#pragma once
// FTP servers for the tests, each started on 127.0.0.1 on free ports with its own
// temporary root: vsftpd (anonymous, plus a refused user), pyftpdlib (one account)
// and the scripted fake server of tests/servers/fake_ftpd.py. vsftpd and pyftpdlib can
// speak FTP over TLS with a certificate of the test CA (tests/support/TestCa.h).

#include "tests/support/TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace tq::test {

struct TFtpServer {
    std::string Name;      // "vsftpd", "pyftpdlib", "fake"
    std::string Host = "127.0.0.1";  // "::1" for a server listening on IPv6
    int Port = 0;
    std::string User, Password;
    std::string BadUser;   // a login the server refuses
    std::string FilesDir;  // local folder behind RemoteDir
    std::string RemoteDir; // the folder the tests work in, as the client names it
    std::string LogFile;   // fake server: the commands it received
    ChildProcess Process;
};

// TLS of a test server.
struct TFtpServerTls {
    enum class TMode {
        None,      // plain FTP; AUTH TLS is refused
        Explicit,  // AUTH TLS, then the log-in and every data connection must be protected
        Implicit,  // TLS from the first byte (vsftpd only)
    };
    TMode Mode = TMode::None;
    std::string PemFile;  // certificate chain and key, e.g. TestCa::PemFile(TCert::Server)
};

// Empty (nullptr) when the server cannot be started here; the reason goes to stderr.
// extraConfig: more vsftpd.conf lines ("anon_max_rate=1000000\n"). ipv6: listen on ::1
// instead of 127.0.0.1 (nullptr where the machine has no ::1).
std::unique_ptr<TFtpServer> StartVsftpd(const std::string& workDir, const TFtpServerTls& tls = {},
                                        const std::string& extraConfig = "", bool ipv6 = false);
// env: more environment entries for the server, e.g. "PYFTPD_DROP_AFTER=N" (the first
// download that has sent N bytes loses its session; see tests/servers/pyftpd.py).
std::unique_ptr<TFtpServer> StartPyftpdlib(const std::string& workDir, const TFtpServerTls& tls = {},
                                           const std::vector<std::string>& env = {});
// scriptJson: the fake server's script (see tests/servers/fake_ftpd.py).
std::unique_ptr<TFtpServer> StartFakeFtpd(const std::string& workDir, const std::string& scriptJson);

} // namespace tq::test
