#include "tests/support/FtpServers.h"

#include "tests/support/HttpServers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tq::test {

namespace fs = std::filesystem;

namespace {

// The scripts live in tests/servers/ of the source tree (named by the build, not by
// __FILE__, which a compiler cache may have made relative).
std::string ServerScript(const char* name) {
    return (fs::path(TQ_SOURCE_DIR) / "tests" / "servers" / name).string();
}

const char* kPython = "/usr/bin/python3";

bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A small range starting at a free port: sessions that run at the same time (the
// connections of one job) each need a passive port of their own, or one session's data
// connection lands in another's. A port of the range that is taken is passed over by
// the server.
void PassivePorts(int& lo, int& hi) {
    lo = FreeTcpPort();
    hi = std::min(lo + 15, 65535);
}

} // namespace

std::unique_ptr<TFtpServer> StartVsftpd(const std::string& workDir, const TFtpServerTls& tls,
                                        const std::string& extraConfig, bool ipv6) {
    const char* exe = "/usr/sbin/vsftpd";
    if (access(exe, X_OK) != 0) {
        std::fprintf(stderr, "vsftpd not installed\n");
        return nullptr;
    }
    if (ipv6 && !HasIpv6Loopback()) {
        std::fprintf(stderr, "no ::1 on this machine\n");
        return nullptr;
    }
    struct passwd* ftpUser = getpwnam("ftp");
    if (geteuid() != 0 || !ftpUser) {
        std::fprintf(stderr, "vsftpd needs root and the ftp user\n");
        return nullptr;
    }
    auto s = std::make_unique<TFtpServer>();
    s->Name = "vsftpd";
    if (ipv6) s->Host = "::1";
    s->User = "anonymous";
    s->Password = "test@example.com";
    s->BadUser = "nobody-here";
    const std::string root = workDir + "/vroot";
    const std::string empty = workDir + "/vempty";
    fs::create_directories(root + "/pub");
    fs::create_directories(empty);
    chmod(workDir.c_str(), 0755);
    chmod(root.c_str(), 0755);
    chown((root + "/pub").c_str(), ftpUser->pw_uid, ftpUser->pw_gid);
    chmod((root + "/pub").c_str(), 0777);
    s->FilesDir = root + "/pub";
    s->RemoteDir = "/pub";
    // A port taken between the probe and the server's bind gets another try.
    auto start = [&] {
        s->Port = FreeTcpPort();
        int lo, hi;
        PassivePorts(lo, hi);
        const std::string conf = workDir + "/vsftpd.conf";
        std::string text =
            std::string(ipv6 ? "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1"
                             : "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1") +
            "\nlisten_port=" + std::to_string(s->Port) +
            "\nbackground=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
            "secure_chroot_dir=" + empty +
            "\nanonymous_enable=YES\nanon_root=" + root +
            "\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=YES\nanon_upload_enable=YES\n"
            "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\n"
            "pasv_enable=YES\npasv_min_port=" + std::to_string(lo) + "\npasv_max_port=" + std::to_string(hi) +
            "\nport_enable=YES\nconnect_from_port_20=NO\nxferlog_enable=NO\nsyslog_enable=NO\n"
            "dual_log_enable=NO\nvsftpd_log_file=" + workDir + "/vsftpd.log\n"
            "max_per_ip=0\nmax_clients=0\nhide_ids=NO\nuse_localtime=NO\n";
        if (tls.Mode != TFtpServerTls::TMode::None) {
            // Anonymous sessions must log in and move data over TLS; data connections must
            // resume the control connection's session (vsftpd's default, spelt out).
            text += "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
                    "require_ssl_reuse=YES\nssl_ciphers=HIGH\nrsa_cert_file=" + tls.PemFile +
                    "\nrsa_private_key_file=" + tls.PemFile + "\n";
            if (tls.Mode == TFtpServerTls::TMode::Implicit) text += "implicit_ssl=YES\n";
        }
        WriteFile(conf, text + extraConfig);
        s->Process = ChildProcess({exe, conf}, {}, workDir + "/vsftpd.out", workDir + "/vsftpd.err");
        if (WaitForOwnListener(s->Process, s->Port, std::chrono::seconds(10), ipv6)) return true;
        s->Process.stop();
        return false;
    };
    for (int attempt = 0; attempt < 3; ++attempt)
        if (start()) return s;
    std::fprintf(stderr, "vsftpd did not start: %s\n", ReadFile(workDir + "/vsftpd.err").c_str());
    return nullptr;
}

std::unique_ptr<TFtpServer> StartPyftpdlib(const std::string& workDir, const TFtpServerTls& tls,
                                           const std::vector<std::string>& env) {
    if (tls.Mode == TFtpServerTls::TMode::Implicit) {
        std::fprintf(stderr, "pyftpdlib has no implicit TLS\n");
        return nullptr;
    }
    auto s = std::make_unique<TFtpServer>();
    s->Name = "pyftpdlib";
    s->User = "tester";
    s->Password = "secret pw";
    s->BadUser = "tester";   // with a wrong password
    s->FilesDir = workDir + "/proot";
    s->RemoteDir = "/";
    fs::create_directories(s->FilesDir);
    // A port taken between the probe and the server's bind gets another try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        s->Port = FreeTcpPort();
        int lo, hi;
        PassivePorts(lo, hi);
        std::vector<std::string> argv = {kPython, ServerScript("pyftpd.py"), s->User, s->Password, s->FilesDir,
                                         std::to_string(s->Port), std::to_string(lo), std::to_string(hi)};
        if (tls.Mode == TFtpServerTls::TMode::Explicit) argv.push_back(tls.PemFile);
        s->Process = ChildProcess(argv, env, workDir + "/pyftpd.out", workDir + "/pyftpd.err");
        if (WaitForOwnListener(s->Process, s->Port)) return s;
        s->Process.stop();
    }
    std::fprintf(stderr, "pyftpdlib did not start: %s\n", ReadFile(workDir + "/pyftpd.err").c_str());
    return nullptr;
}

std::unique_ptr<TFtpServer> StartFakeFtpd(const std::string& workDir, const std::string& scriptJson) {
    auto s = std::make_unique<TFtpServer>();
    s->Name = "fake";
    s->User = "user";
    s->Password = "pass";
    s->RemoteDir = "/";
    const std::string script = workDir + "/script.json";
    const std::string portFile = workDir + "/fake.port";
    s->LogFile = workDir + "/fake.log";
    WriteFile(script, scriptJson);
    WriteFile(s->LogFile, "");
    fs::remove(portFile);
    s->Process = ChildProcess({kPython, ServerScript("fake_ftpd.py"), script, s->LogFile, portFile}, {},
                              workDir + "/fake.out", workDir + "/fake.err");
    if (!WaitForFile(portFile, std::chrono::seconds(10))) {
        std::fprintf(stderr, "fake server did not start: %s\n", ReadFile(workDir + "/fake.err").c_str());
        return nullptr;
    }
    s->Port = std::stoi(ReadFile(portFile));
    return s;
}

} // namespace tq::test
