#pragma once
// HTTP servers started by tests on free loopback ports, each with its files in a
// temporary folder and stopped when the object goes: our data-driven fault server,
// nginx, python3's http.server and squid.

#include "tests/support/TestSupport.h"

#include <chrono>
#include <string>
#include <vector>

namespace tq::test {

// The bytes the fault server sends as bodies: byte i = (i * 131 + (i >> 8)) & 255.
std::string FaultPattern(size_t start, size_t n);

// tests/servers/fault_httpd.py with a table of cases (JSON text, see the script).
class FaultHttpd {
public:
    // script: the path of fault_httpd.py.
    FaultHttpd(const std::string& casesJson, const std::string& script);
    ~FaultHttpd();
    bool Start();
    int Port() const { return port_; }
    const std::string& Why() const { return why_; }
    // The request heads received so far, in order.
    std::vector<std::string> Requests() const;

private:
    TempDir dir_;
    std::string script_;
    ChildProcess process_;
    int port_ = 0;
    std::string why_;
};

// True when this machine can listen and connect on ::1 (IPv6 may be switched off).
bool HasIpv6Loopback();
// True once something accepts connections on [::1]:port, false after the time-out.
bool WaitForPort6(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// nginx serving Root() with the given lines inside its server block; over TLS when
// UseTls was called before Start.
class Nginx {
public:
    Nginx();
    ~Nginx();
    // The next Start listens with TLS, showing this certificate chain (leaf first) and key.
    void UseTls(const std::string& certFile, const std::string& keyFile);
    // The next Start listens on [::1] instead of 127.0.0.1 (see HasIpv6Loopback).
    void ListenIpv6() { ipv6_ = true; }
    bool Start(const std::string& serverLines);
    int Port() const { return port_; }
    std::string Root() const { return dir_.file("www"); }
    const std::string& Why() const { return why_; }
    std::string ErrorLog() const;
    // One line per request: method, path, Range header ("-" when none), status, body bytes.
    std::string AccessLog() const;
    // One line per request: path, then the Authorization header ("-" when none).
    std::string AuthLog() const;
    // One line per request: the connection's serial number, the request's number on that
    // connection (1 for the first), the path.
    std::string ConnectionLog() const;
    // One line per request, fields split by tabs: path, then the headers Range,
    // User-Agent, Cookie, X-Test and Accept ("-" for one not sent).
    std::string HeaderLog() const;
    // Writes a file under Root() (folders created).
    void AddFile(const std::string& relPath, const std::string& bytes) const;
    // "user:hash" line for an auth_basic_user_file.
    static std::string PasswordLine(const std::string& user, const std::string& password);
    // Server lines that make nginx send the files below prefix (a location such as
    // "/chunked/") without a length: chunked to HTTP/1.1 requests, ranges ignored (a
    // content filter that never matches clears the length and the range support).
    static std::string ChunkedLocation(const std::string& prefix, const std::string& extraLines = "");
    std::string Dir() const { return dir_.path(); }

private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
    std::string why_;
    std::string tlsCert_, tlsKey_;
    bool ipv6_ = false;
};

// python3 -m http.server over Root(): HTTP/1.0, a Content-Length, no ranges at all.
class PythonHttpd {
public:
    PythonHttpd();
    ~PythonHttpd();
    bool Start();
    int Port() const { return port_; }
    std::string Root() const { return dir_.file("www"); }
    const std::string& Why() const { return why_; }
    // Writes a file under Root() (folders created).
    void AddFile(const std::string& relPath, const std::string& bytes) const;
    // Its log on stderr: one line per request.
    std::string Log() const;

private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
    std::string why_;
};

// squid as an HTTP proxy without a cache. CONNECT is allowed to tunnelPorts only;
// with a user set, every request needs Basic proxy authentication.
class Squid {
public:
    struct Options {
        std::vector<int> tunnelPorts;
        std::string user, password;
    };
    Squid();
    ~Squid();
    bool Start(const Options& options);
    int Port() const { return port_; }
    const std::string& Why() const { return why_; }
    std::string Log() const;
    // One line per request squid handled (method and URL among its fields); squid may
    // write a line a moment after the answer.
    std::string AccessLog() const;

private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
    std::string why_;
};

} // namespace tq::test
