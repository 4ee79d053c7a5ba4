#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tq::test {

TEST(CliUsage, UnknownCommandAndMissingValueExitWithTwo) {
    std::string out;
    EXPECT_EQ(RunProgram({TQ_CLI_PATH, "no-such-command"}, &out, "", true), 2);
    EXPECT_NE(out.find("unknown command"), std::string::npos);
    EXPECT_EQ(RunProgram({TQ_CLI_PATH, "--registry"}, &out, "", true), 2);
    EXPECT_EQ(RunProgram({TQ_CLI_PATH}, &out, "", true), 2);
    EXPECT_EQ(RunProgram({TQ_CLI_PATH, "--help"}, &out), 0);
    EXPECT_NE(out.find("usage:"), std::string::npos);
}

// The download and FTP commands name the URL kinds over TLS and the certificate options.
TEST(CliUsage, HelpTellsOfTheTlsKindsAndCertificateOptions) {
    const struct {
        std::vector<std::string> command;
        std::vector<std::string> words;
    } rows[] = {
        {{"get", "--help"}, {"https://", "ftps://", "ftpes://", "--ca-certificate FILE", "--insecure"}},
        {{"add", "--help"}, {"https://", "ftps://", "ftpes://", "--ca-certificate FILE", "--insecure"}},
        {{"ftp", "--help"}, {"ftps", "ftpes", "990", "--ca-certificate FILE", "--insecure"}},
    };
    for (const auto& r : rows) {
        std::vector<std::string> argv = {TQ_CLI_PATH};
        argv.insert(argv.end(), r.command.begin(), r.command.end());
        std::string out;
        EXPECT_EQ(RunProgram(argv, &out), 0) << r.command[0];
        for (const std::string& w : r.words) EXPECT_NE(out.find(w), std::string::npos) << r.command[0] << ": " << w;
    }
}

TEST(CliUsage, FtpArgumentsOfTheTlsKinds) {
    TempDir dir;
    const auto ftp = [&](std::vector<std::string> args, std::string& out) {
        std::vector<std::string> argv = {TQ_CLI_PATH, "--registry", dir.file("registry.db"), "ftp"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, &out, "", true);
    };
    const int port = FreeTcpPort();  // nobody listens: the TLS kinds are taken and try to connect
    const struct {
        std::vector<std::string> args;
        int code;
        const char* message;
    } rows[] = {
        {{"ls", "ftps://127.0.0.1:" + std::to_string(port) + "/"}, 1, "Connection refused"},
        {{"--insecure", "get", "ftpes://127.0.0.1:" + std::to_string(port) + "/a", dir.file("a")}, 1,
         "Connection refused"},
        {{"ls", "sftp://127.0.0.1/"}, 2, "not an ftp://, ftps:// or ftpes:// URL"},
        {{"--ca-certificate", dir.file("none.pem"), "ls", "ftps://127.0.0.1/"}, 2, "cannot read the file"},
        {{"ls", "ftps://127.0.0.1/", "--ca-certificate"}, 2, "--ca-certificate needs a file"},
    };
    for (const auto& r : rows) {
        std::string out;
        EXPECT_EQ(ftp(r.args, out), r.code) << out;
        EXPECT_NE(out.find(r.message), std::string::npos) << out;
    }
}

} // namespace tq::test
