/*
 * Starts the HTTP servers the tests use: the Python fault script, nginx, python3's http.server and
 * squid. Each Start writes its configuration into the object's TempDir and picks a port with
 * FreeTcpPort. It then launches a ChildProcess and waits for that process to listen. This is tried
 * three times, and the reason for a failure is left in why_. Destructors stop the process. Free
 * functions probe the IPv6 loopback and produce the fault server's body bytes.
 */
#include "tests/support/HttpServers.h"

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace tq::test {

namespace {

const char* const kNginx = "/usr/sbin/nginx";
const char* const kSquid = "/usr/sbin/squid";
const char* const kNcsaAuth = "/usr/lib/squid/basic_ncsa_auth";

// Prefers the absolute path when it is executable; otherwise the bare name "python3" is passed on
// as it stands.
std::string Python()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Log readers go through this so that a file the server never created gives an empty string rather
// than a failed read.
std::string ReadIfThere(const std::string& path)
{
    return access(path.c_str(), R_OK) == 0 ? ReadFile(path) : std::string();
}

// Builds [::1]:port; port 0 lets HasIpv6Loopback bind without naming a port.
sockaddr_in6 Loopback6(int port)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    return a;
}

} // namespace

// Polls every 20 ms with a fresh socket each round, closing it whether or not the connect worked.
// A socket that cannot be created counts as not ready yet.
bool WaitForPort6(int port, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    const sockaddr_in6 a = Loopback6(port);
    while (std::chrono::steady_clock::now() < end) {
        const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0)
            close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Binding without listening is enough to show that ::1 exists and accepts IPv6 sockets.
bool HasIpv6Loopback()
{
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in6 a = Loopback6(0);
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Each byte depends on its absolute offset start + i, so any slice of a body can be checked alone.
// For example, offsets 0, 1 and 2 give 0, 131 and 6 (262 & 255), and offset 256 gives (33536 + 1)
// & 255 = 1.
std::string FaultPattern(size_t start, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        size_t k = start + i;
        s[i] = char((k * 131 + (k >> 8)) & 255);
    }
    return s;
}

// ---- fault server ----

FaultHttpd::FaultHttpd(const std::string& casesJson, const std::string& script) : script_(script)
{
    // requests.log starts empty so that Requests called before any request returns an empty list.
    WriteFile(dir_.file("cases.json"), casesJson);
    WriteFile(dir_.file("requests.log"), "");
}

FaultHttpd::~FaultHttpd() { process_.stop(); }

bool FaultHttpd::Start()
{
    // Each attempt takes a new port, since the one probed may have been taken before the script
    // binds it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = FreeTcpPort();
        process_ = ChildProcess({Python(), script_, std::to_string(port_), dir_.file("cases.json"),
                                 dir_.file("requests.log")},
                                {}, "", dir_.file("stderr.txt"));
        if (WaitForOwnListener(process_, port_, std::chrono::seconds(10)))
            return true;
        process_.stop();
    }
    // Only stderr is kept, so the reason is whatever the script printed there.
    why_ = "fault_httpd.py did not start: " + ReadIfThere(dir_.file("stderr.txt"));
    return false;
}

// Splits the log on the separator line. Text after the last separator is left out, so a request
// still being written is not returned: "A\n=====\nB" gives {"A"}.
std::vector<std::string> FaultHttpd::Requests() const
{
    std::vector<std::string> out;
    std::string log = ReadFile(dir_.file("requests.log"));
    const std::string sep = "\n=====\n";
    for (size_t pos = 0;;) {
        size_t end = log.find(sep, pos);
        if (end == std::string::npos)
            break;
        out.push_back(log.substr(pos, end - pos));
        pos = end + sep.size();
    }
    return out;
}

// ---- nginx ----

Nginx::Nginx()
{
    // The configuration written by Start points at these folders: www is the document root, tmp
    // holds nginx's temporary paths, and logs holds its error and access logs.
    std::filesystem::create_directories(dir_.file("www"));
    std::filesystem::create_directories(dir_.file("tmp"));
    std::filesystem::create_directories(dir_.file("logs"));
}

Nginx::~Nginx() { process_.stop(); }

void Nginx::AddFile(const std::string& relPath, const std::string& bytes) const
{
    std::filesystem::path p = std::filesystem::path(Root()) / relPath;
    std::filesystem::create_directories(p.parent_path());
    WriteFile(p.string(), bytes);
}

// Uses openssl's apr1 hash and strips the trailing line break. It returns an empty string when
// openssl fails, so the caller gets no line at all.
std::string Nginx::PasswordLine(const std::string& user, const std::string& password)
{
    std::string hash;
    if (RunProgram({"openssl", "passwd", "-apr1", password}, &hash) != 0)
        return {};
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
        hash.pop_back();
    return user + ":" + hash + "\n";
}

// Only recorded here; Start reads tlsCert_ to add "ssl" to the listen line and the certificate
// lines.
void Nginx::UseTls(const std::string& certFile, const std::string& keyFile)
{
    tlsCert_ = certFile;
    tlsKey_ = keyFile;
}

bool Nginx::Start(const std::string& serverLines)
{
    if (access(kNginx, X_OK) != 0) {
        why_ = "nginx is not installed (package nginx-light)";
        return false;
    }
    // The temporary folder is both nginx's prefix (-p) and the base of every path in the
    // configuration, so nothing is written outside it.
    const std::string d = dir_.path();
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = FreeTcpPort();
        // Four access logs are written per request in different formats, each read back by its own
        // accessor. The heads format separates fields with tabs so that header values containing
        // spaces stay apart.
        std::string conf =
            "worker_processes 1;\n"
            "pid " + d + "/nginx.pid;\n"
            "error_log " + d + "/logs/error.log info;\n"
            "events { worker_connections 256; }\n"
            "http {\n"
            "  log_format ranges '$request_method $uri $http_range $status $body_bytes_sent';\n"
            "  log_format auth '$uri $http_authorization';\n"
            "  log_format conns '$connection $connection_requests $uri';\n"
            "  access_log " + d + "/logs/access.log ranges;\n"
            "  access_log " + d + "/logs/auth.log auth;\n"
            "  access_log " + d + "/logs/conn.log conns;\n"
            "  log_format heads '$uri\t$http_range\t$http_user_agent\t$http_cookie\t$http_x_test\t$http_accept';\n"
            "  access_log " + d + "/logs/heads.log heads;\n"
            "  client_body_temp_path " + d + "/tmp/body;\n"
            "  proxy_temp_path " + d + "/tmp/proxy;\n"
            "  fastcgi_temp_path " + d + "/tmp/fastcgi;\n"
            "  uwsgi_temp_path " + d + "/tmp/uwsgi;\n"
            "  scgi_temp_path " + d + "/tmp/scgi;\n"
            "  default_type application/octet-stream;\n"
            "  sendfile on;\n"
            // nginx 1.22 leaves TLS 1.3 out unless told; a server block may narrow this.
            + (tlsCert_.empty() ? "" : "  ssl_protocols TLSv1.2 TLSv1.3;\n") +
            "  server {\n"
            "    listen " + std::string(ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_) + (tlsCert_.empty() ? "" : " ssl") + ";\n"
            + (tlsCert_.empty() ? std::string()
                                : "    ssl_certificate " + tlsCert_ + ";\n    ssl_certificate_key " + tlsKey_ + ";\n") +
            "    server_name localhost;\n"
            "    root " + d + "/www;\n"
            + serverLines +
            "\n  }\n"
            "}\n";
        WriteFile(dir_.file("nginx.conf"), conf);
        // The -g directives keep nginx in the foreground as a single process, so process_ is the
        // server itself and stopping it ends the server.
        process_ = ChildProcess({kNginx, "-p", d, "-c", dir_.file("nginx.conf"), "-g",
                                 "daemon off; master_process off;"},
                                {}, dir_.file("stdout.txt"), dir_.file("stderr.txt"));
        // ipv6_ is passed so the wait looks for a listener on the same address family the listen
        // line used.
        if (WaitForOwnListener(process_, port_, std::chrono::seconds(10), ipv6_))
            return true;
        process_.stop();
    }
    why_ = "nginx did not start: " + ErrorLog();
    return false;
}

std::string Nginx::AccessLog() const
{
    return ReadIfThere(dir_.file("logs/access.log"));
}

std::string Nginx::ConnectionLog() const
{
    return ReadIfThere(dir_.file("logs/conn.log"));
}

std::string Nginx::AuthLog() const
{
    return ReadIfThere(dir_.file("logs/auth.log"));
}

std::string Nginx::HeaderLog() const
{
    return ReadIfThere(dir_.file("logs/heads.log"));
}

// error.log comes first, then anything nginx printed to stderr before it could open that log.
std::string Nginx::ErrorLog() const
{
    return ReadIfThere(dir_.file("logs/error.log")) + ReadIfThere(dir_.file("stderr.txt"));
}

// extraLines are placed inside the location block, after the filter lines and before its closing
// brace; each needs its own indentation and line break.
std::string Nginx::ChunkedLocation(const std::string& prefix, const std::string& extraLines)
{
    return "    location " + prefix + " {\n"
           "      sub_filter_types *;\n"
           "      sub_filter_once off;\n"
           "      sub_filter 'tarvolin-never-in-the-data' '';\n"
           "      chunked_transfer_encoding on;\n"
           + extraLines +
           "    }\n";
}

// ---- python3 http.server ----

PythonHttpd::PythonHttpd() { std::filesystem::create_directories(dir_.file("www")); }

PythonHttpd::~PythonHttpd() { process_.stop(); }

// relPath is joined onto Root(), and missing parent folders are created before writing.
void PythonHttpd::AddFile(const std::string& relPath, const std::string& bytes) const
{
    std::filesystem::path p = std::filesystem::path(Root()) / relPath;
    std::filesystem::create_directories(p.parent_path());
    WriteFile(p.string(), bytes);
}

bool PythonHttpd::Start()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = FreeTcpPort();
        process_ = ChildProcess({Python(), "-m", "http.server", std::to_string(port_), "--bind", "127.0.0.1",
                                 "--directory", Root()},
                                {}, dir_.file("stdout.txt"), dir_.file("stderr.txt"));
        if (WaitForOwnListener(process_, port_, std::chrono::seconds(10)))
            return true;
        process_.stop();
    }
    why_ = "python3 -m http.server did not start: " + Log();
    return false;
}

std::string PythonHttpd::Log() const
{
    return ReadIfThere(dir_.file("stderr.txt"));
}

// ---- squid ----

Squid::Squid() = default;

Squid::~Squid() { process_.stop(); }

bool Squid::Start(const Options& options)
{
    if (access(kSquid, X_OK) != 0) {
        why_ = "squid is not installed (package squid)";
        return false;
    }
    const std::string d = dir_.path();
    std::string tunnelPorts;
    // Each port becomes " N". An empty list becomes port 1, so the tunnel_ports acl line always
    // names a port.
    for (int p : options.tunnelPorts)
        tunnelPorts += " " + std::to_string(p);
    if (tunnelPorts.empty())
        tunnelPorts = " 1";
    std::string auth;
    // With a user set, an MD5-crypt hash goes into a passwd file for basic_ncsa_auth, and access
    // then requires the authed acl as well as a loopback source.
    if (!options.user.empty()) {
        std::string hash;
        if (RunProgram({"openssl", "passwd", "-1", options.password}, &hash) != 0) {
            why_ = "openssl passwd failed";
            return false;
        }
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
            hash.pop_back();
        WriteFile(dir_.file("passwd"), options.user + ":" + hash + "\n");
        auth = "auth_param basic program " + std::string(kNcsaAuth) + " " + d + "/passwd\n"
               "auth_param basic children 2\n"
               "auth_param basic realm tarvolin-test\n"
               "acl authed proxy_auth REQUIRED\n";
    }
    // Running as root, squid switches to its own user, which must reach these files.
    if (geteuid() == 0) {
        // Failed chowns only set why_ and Start goes on; a successful start then leaves an
        // out-of-date why_.
        if (passwd* pw = getpwnam("proxy")) {
            chmod(d.c_str(), 0755);
            // Failures show up as squid not starting, with its log.
            if (access(dir_.file("passwd").c_str(), F_OK) == 0 && chown(dir_.file("passwd").c_str(), pw->pw_uid, pw->pw_gid) != 0)
                why_ = "chown failed";
            if (chown(d.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                why_ = "chown failed";
        }
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = FreeTcpPort();
        // Caching is off, and shutdown_lifetime 0 lets squid exit at once when stopped. The final
        // "deny all" refuses anything the earlier rules did not allow.
        std::string conf =
            "http_port 127.0.0.1:" + std::to_string(port_) + "\n"
            "pid_filename " + d + "/squid.pid\n"
            "cache_log " + d + "/cache.log\n"
            "access_log stdio:" + d + "/access.log\n"
            "cache_store_log none\n"
            "coredump_dir " + d + "\n"
            "cache deny all\n"
            "cache_mem 4 MB\n"
            "netdb_filename none\n"
            "shutdown_lifetime 0 seconds\n"
            "logfile_rotate 0\n"
            + auth +
            "acl local src 127.0.0.0/8\n"
            "acl tunnel_ports port" + tunnelPorts + "\n"
            "http_access deny CONNECT !tunnel_ports\n"
            + (options.user.empty() ? "http_access allow local\n" : "http_access allow local authed\n") +
            "http_access deny all\n";
        WriteFile(dir_.file("squid.conf"), conf);
        // -N keeps squid in the foreground, so process_ is the proxy itself.
        process_ = ChildProcess({kSquid, "-N", "-f", dir_.file("squid.conf")}, {}, dir_.file("stdout.txt"),
                                dir_.file("stderr.txt"));
        // Squid is given twenty seconds, twice the wait used for the other servers.
        if (WaitForOwnListener(process_, port_, std::chrono::seconds(20)))
            return true;
        process_.stop();
    }
    why_ = "squid did not start: " + Log();
    return false;
}

// cache.log comes first, then stderr, which covers failures before squid opened its own log.
std::string Squid::Log() const
{
    return ReadIfThere(dir_.file("cache.log")) + ReadIfThere(dir_.file("stderr.txt"));
}

// Read as it stands; a line squid has not yet written is not there.
std::string Squid::AccessLog() const
{
    return ReadIfThere(dir_.file("access.log"));
}

} // namespace tq::test
