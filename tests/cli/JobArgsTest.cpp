// The job record that get and add make from a URL and their options.
#include "cli/JobSession.h"

#include "cli/FtpTarget.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tq::test {
namespace {

using cli::MakeJobRecord;
using cli::TJobOptions;

TEST(JobArgs, RecordFromTheUrlAsTheNewDownloadDialogFillsIt) {
    struct Row {
        const char* url;
        const char* name;  // -o
        const char* storedUrl;
        int protocol, port;
        const char* user;
        const char* password;
        const char* fileName;
        const char* referer;
    };
    const Row rows[] = {
        {"http://u:p%40w@h:8080/a/b/c.zip", "", "http://h:8080/a/b/c.zip", 2, 8080, "u", "p@w", "c.zip",
         "http://h:8080/a/b"},
        {"ftp://h/", "", "ftp://h/", 1, 21, "", "", "index.htm", "ftp://h"},
        {"http://h/dl/%E4%B8%8B%E8%BD%BD.bin?x=1", "", "http://h/dl/%E4%B8%8B%E8%BD%BD.bin?x=1", 2, 80, "", "",
         "下载.bin", "http://h/dl"},
        {"http://h/a/..%2F..%2Fetc", "", "http://h/a/..%2F..%2Fetc", 2, 80, "", "", ".._.._etc", "http://h/a"},
        {"http://h/x.bin", "mine.dat", "http://h/x.bin", 2, 80, "", "", "mine.dat", "http://h"},
        {"https://u:p@h/a/c.zip", "", "https://h/a/c.zip", 3, 443, "u", "p", "c.zip", "https://h/a"},
        {"HTTPS://h:8443/c.zip", "", "HTTPS://h:8443/c.zip", 3, 8443, "", "", "c.zip", "https://h:8443"},
        {"ftps://h/pub/c.iso", "", "ftps://h/pub/c.iso", 1, 990, "", "", "c.iso", "ftps://h/pub"},
        {"ftpes://u@h:2121/c.iso", "", "ftpes://h:2121/c.iso", 1, 2121, "u", "u", "c.iso", "ftpes://h:2121"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        TJobOptions options;
        options.Name = r.name;
        options.Dir = "/srv/dl/";
        TDLMangeData rec;
        std::string error;
        ASSERT_TRUE(MakeJobRecord(r.url, options, kOptNotSet, rec, error)) << error;
        EXPECT_EQ(rec.URL, r.storedUrl) << "the login is kept out of the stored URL";
        EXPECT_EQ(rec.Protocol, r.protocol);
        EXPECT_EQ(rec.Port, r.port);
        EXPECT_EQ(rec.UserName, r.user);
        EXPECT_EQ(rec.Password, r.password);
        EXPECT_EQ(rec.UseLogin, *r.user ? 1 : 0);
        EXPECT_EQ(rec.FileName, r.fileName);
        EXPECT_EQ(rec.UseServerName, *r.name ? 0 : 1) << "a name given by the user stays";
        EXPECT_EQ(rec.Referer, r.referer);
        EXPECT_EQ(rec.SavePath, "/srv/dl");
        EXPECT_EQ(rec.MaxConnections, 5) << "no usable default: five";
        EXPECT_EQ(rec.StartMode, 0);
    }
}

TEST(JobArgs, UrlsThatCannotBeDownloadedAreRefused) {
    for (const char* url : {"sftp://h/x", "h/x", "http://h:99999/x", "https://h:8a/x", "ftps:///x", "mailto:a@b",
                            "see https://h/x"}) {
        TDLMangeData rec;
        std::string error;
        EXPECT_FALSE(MakeJobRecord(url, TJobOptions{}, 5, rec, error)) << url;
        EXPECT_NE(error.find(url), std::string::npos) << error;
    }
}

TEST(JobArgs, ConnectionsAndProxyFields) {
    TJobOptions options;
    options.Connections = 3;
    options.UseProxy = true;
    options.Proxy.ID = 10011;
    TDLMangeData rec;
    std::string error;
    ASSERT_TRUE(MakeJobRecord("ftp://h/f.iso", options, 8, rec, error)) << error;
    EXPECT_EQ(rec.MaxConnections, 3);
    EXPECT_EQ(rec.UseProxy, 1);
    EXPECT_EQ(rec.HttpProxyID, 10011);
    EXPECT_EQ(rec.FtpProxyID, 10011);
    options.Connections = 0;
    ASSERT_TRUE(MakeJobRecord("ftp://h/f.iso", options, 8, rec, error));
    EXPECT_EQ(rec.MaxConnections, 8) << "the new-download default";
}

TEST(JobArgs, CertificateOptions) {
    TempDir dir;
    WriteFile(dir.file("ca.pem"), "pem");
    std::filesystem::create_directory(dir.file("sub"));
    // Kept absolute: a later "run" may start in another folder.
    const std::string relative = std::filesystem::relative(dir.file("ca.pem")).string();
    ASSERT_NE(relative.front(), '/');
    struct Row {
        cli::Args args;
        bool ok;
        std::string caFile;  // or the error's beginning
        bool insecure;
    };
    const Row rows[] = {
        {{"https://h/x", "--insecure"}, true, "", true},
        {{"--ca-certificate", relative, "https://h/x"}, true, dir.file("ca.pem"), false},
        {{"--ca-certificate", dir.file("sub/../ca.pem"), "--insecure", "ftps://h/x"}, true, dir.file("ca.pem"), true},
        {{"--ca-certificate", dir.file("ca.pem"), "ftpes://h/x"}, true, dir.file("ca.pem"), false},
        {{"https://h/x", "--ca-certificate"}, false, "--ca-certificate needs a value", false},
        {{"--ca-certificate", "missing.pem", "https://h/x"}, false, "--ca-certificate: cannot read", false},
        {{"--ca-certificate", dir.path(), "https://h/x"}, false, "--ca-certificate: cannot read", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        std::vector<std::string> urls;
        TJobOptions options;
        bool help = false;
        std::string error;
        EXPECT_EQ(cli::ParseJobArgs(r.args, urls, options, help, error), r.ok);
        if (r.ok) {
            EXPECT_EQ(options.Trust.CaFile, r.caFile);
            EXPECT_EQ(options.Trust.Insecure, r.insecure);
            EXPECT_EQ(urls.size(), 1u) << "the option's value is no URL";
        } else {
            EXPECT_EQ(error.rfind(r.caFile, 0), 0u) << error;
        }
    }
}

TEST(FtpTarget, UrlsOfTheThreeFtpKinds) {
    struct Row {
        const char* url;
        int kind;
        const char* host;
        const char* port;
        const char* user;
        const char* path;
    };
    const Row rows[] = {
        {"ftp://h/pub/a", ukFtp, "h", "21", "", "pub/a"},
        {"ftps://u:p%40w@h/a%20b", ukFtps, "h", "990", "u", "a b"},
        {"FTPS://h:2990/", ukFtps, "h", "2990", "", ""},
        {"ftpes://[::1]/%2Fx", ukFtpes, "::1", "21", "", "/x"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        cli::TFtpTarget t;
        std::string error;
        ASSERT_TRUE(cli::ParseFtpTarget(r.url, t, error)) << error;
        EXPECT_EQ(t.Kind, r.kind);
        EXPECT_EQ(t.Host, r.host);
        EXPECT_EQ(t.Port, r.port);
        EXPECT_EQ(t.User, r.user);
        EXPECT_EQ(t.HasUser, *r.user != 0);
        EXPECT_EQ(t.Path, r.path);
    }
    for (const char* bad : {"http://h/x", "https://h/x", "sftp://h/x", "ftps://h:0/x", "ftpes:///x", "h/x"}) {
        cli::TFtpTarget t;
        std::string error;
        EXPECT_FALSE(cli::ParseFtpTarget(bad, t, error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
}

} // namespace
} // namespace tq::test
