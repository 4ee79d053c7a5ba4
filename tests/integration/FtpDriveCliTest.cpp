// tarvolin-cli ftp through the session driver, against vsftpd and pyftpdlib on
// 127.0.0.1: trees up and down, mirror both ways, the existing-target choices, remote
// delete, rename, chmod, cat, edit and site-to-site, and the faults real servers will
// not show (pyftpd.py's fault switches).

#include "tests/support/FtpServers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace tq::test {
namespace {

// Runs the command-line program's ftp subcommands against vsftpd and pyftpdlib on loopback and
// checks the result in the server's files folder and in local temporary folders. Each
// parameterised test runs once per server name, and SetUp starts a fresh server in that test's
// Work folder. Cli builds the command line with a per-test registry and data folder first and the
// server's credentials last. The tests expect exit code 0 on success, 1 when an operation fails
// and 2 for usage errors. The FtpDriveFaults tests start pyftpdlib with environment fault switches
// and call RunProgram directly, and the site-to-site test uses one server of each kind.
class FtpDriveCli : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        Server = GetParam() == "vsftpd" ? StartVsftpd(Work.path()) : StartPyftpdlib(Work.path());
        if (!Server) GTEST_SKIP() << GetParam() << " is not available";
        Base = "ftp://127.0.0.1:" + std::to_string(Server->Port) + (Server->RemoteDir == "/" ? "" : Server->RemoteDir);
    }
    int Cli(std::vector<std::string> args, std::string* out = nullptr, const std::vector<std::string>& env = {}) {
        // The registry and data folder sit under Work, so no test sees another test's state; the
        // caller's arguments follow "ftp".
        args.insert(args.begin(), {TQ_CLI_PATH, "--registry", Work.file("reg.db"), "--data", Work.file("data"), "ftp"});
        args.insert(args.end(), {"--user", Server->User, "--password", Server->Password});
        std::string ignored;
        // When no output is wanted it goes to a discarded string; env adds variables for the child
        // only.
        return RunProgram(args, out ? out : &ignored, "", true, env);
    }
    TempDir Work, Mine;
    std::unique_ptr<TFtpServer> Server;
    std::string Base;
};

TEST_P(FtpDriveCli, TreeGoesUpAndComesBackByteForByteActiveAndPassive) {
    MakeTree(Mine.file("tree"), 200);
    const auto original = TreeOf(Mine.file("tree"));
    std::string out;
    ASSERT_EQ(Cli({"put", "-r", Mine.file("tree"), Base + "/"}, &out), 0) << out;
    EXPECT_EQ(TreeOf(Server->FilesDir + "/tree"), original);

    // Only the download passes --active, so the upload and the download use different
    // data-connection settings.
    ASSERT_EQ(Cli({"get", "-r", "--active", Base + "/tree", Mine.file("back")}, &out), 0) << out;
    EXPECT_EQ(TreeOf(Mine.file("back/tree")), original);

    // mirror: LOCALDIR becomes the copy; a second run finds everything there.
    ASSERT_EQ(Cli({"mirror", Base + "/tree", Mine.file("copy")}, &out), 0) << out;
    EXPECT_EQ(TreeOf(Mine.file("copy")), original);
    // The local copy of one file gets a different length, so the second mirror has to restore it
    // for the trees to match again.
    WriteFile(Mine.file("copy/a/f1.bin"), "changed length");
    ASSERT_EQ(Cli({"mirror", "-v", Base + "/tree", Mine.file("copy")}, &out), 0) << out;
    EXPECT_EQ(TreeOf(Mine.file("copy")), original);
    EXPECT_NE(out.find("长度相同跳过文件"), std::string::npos) << out;

    // mirror -R: the remote folder becomes a copy of the local one.
    ASSERT_EQ(Cli({"mirror", "-R", Mine.file("tree"), Base + "/second"}, &out), 0) << out;
    EXPECT_EQ(TreeOf(Server->FilesDir + "/second"), original);

    ASSERT_EQ(Cli({"rm", "-r", Base + "/second"}, &out), 0) << out;
    EXPECT_FALSE(fs::exists(Server->FilesDir + "/second"));
    // The recursive delete of "second" must leave the first uploaded tree, including a folder name
    // with a blank, in place.
    EXPECT_TRUE(fs::exists(Server->FilesDir + "/tree/a/b c"));
}

TEST_P(FtpDriveCli, ExistingTargetChoices) {
    const std::string data = PatternBytes(30000, 3);
    WriteFile(Server->FilesDir + "/f.bin", data);
    // Each row gives the choice, the local f.bin before the run, the f.bin expected afterwards and
    // any extra file that must hold the server's data. For example, rename keeps "old" and saves
    // the download as f1.bin.
    struct Row {
        const char* choice;
        std::string local;       // before
        std::string expected;    // after, in f.bin
        const char* extraFile;   // a renamed copy, or nullptr
    } rows[] = {
        {"skip", "old", "old", nullptr},
        {"overwrite", "old content that is long", data, nullptr},
        {"resume", data.substr(0, 1000), data, nullptr},
        {"rename", "old", "old", "f1.bin"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.choice);
        TempDir d;
        WriteFile(d.file("f.bin"), r.local);
        std::string out;
        // The target is the folder d.path(), so the download meets the existing d/f.bin.
        ASSERT_EQ(Cli({"get", "--existing", r.choice, Base + "/f.bin", d.path()}, &out), 0) << out;
        EXPECT_TRUE(ReadFile(d.file("f.bin")) == r.expected);
        if (r.extraFile) {
            EXPECT_TRUE(ReadFile(d.file(r.extraFile)) == data);
        }
    }
    // Uploads: resume appends the rest, skip leaves the server's file. (vsftpd lets no
    // anonymous user write over a file.)
    if (GetParam() == "vsftpd") return;
    WriteFile(Mine.file("u.bin"), data);
    // The server starts with a 5000-byte prefix: skip must leave it at 5000 bytes, and resume must
    // add the remaining 25000.
    WriteFile(Server->FilesDir + "/u.bin", data.substr(0, 5000));
    std::string out;
    ASSERT_EQ(Cli({"put", "--existing", "skip", Mine.file("u.bin"), Base + "/"}, &out), 0) << out;
    EXPECT_EQ(ReadFile(Server->FilesDir + "/u.bin").size(), 5000u);
    ASSERT_EQ(Cli({"put", "-v", "--existing", "resume", Mine.file("u.bin"), Base + "/"}, &out), 0) << out;
    EXPECT_TRUE(ReadFile(Server->FilesDir + "/u.bin") == data) << ReadFile(Server->FilesDir + "/u.bin").size() << out;
    // An unknown choice is a usage error.
    EXPECT_EQ(Cli({"put", "--existing", "sometimes", Mine.file("u.bin"), Base + "/"}, &out), 2);
}

TEST_P(FtpDriveCli, RemoteFileCommands) {
    WriteFile(Server->FilesDir + "/note.txt", "hello\n");
    std::string out;
    ASSERT_EQ(Cli({"cat", Base + "/note.txt"}, &out), 0) << out;
    EXPECT_NE(out.find("hello\n"), std::string::npos);
    ASSERT_EQ(Cli({"mkdir", Base + "/made"}, &out), 0) << out;
    EXPECT_TRUE(fs::is_directory(Server->FilesDir + "/made"));
    ASSERT_EQ(Cli({"mv", Base + "/note.txt", "renamed.txt"}, &out), 0) << out;
    EXPECT_TRUE(fs::exists(Server->FilesDir + "/renamed.txt"));
    // 8 is no octal digit and -1 is negative; both are rejected with exit code 2.
    EXPECT_EQ(Cli({"chmod", "8", Base + "/renamed.txt"}, &out), 2);
    EXPECT_EQ(Cli({"chmod", "-1", Base + "/renamed.txt"}, &out), 2);
    // The effect of chmod is checked on pyftpdlib only.
    if (GetParam() == "pyftpdlib") {
        ASSERT_EQ(Cli({"chmod", "600", Base + "/renamed.txt"}, &out), 0) << out;
        struct stat st;
        ASSERT_EQ(::stat((Server->FilesDir + "/renamed.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    ASSERT_EQ(Cli({"rm", Base + "/renamed.txt"}, &out), 0) << out;
    EXPECT_FALSE(fs::exists(Server->FilesDir + "/renamed.txt"));
    // Deleting a file that is already gone fails with exit code 1, and the server's 550 reply is
    // printed.
    EXPECT_EQ(Cli({"rm", Base + "/renamed.txt"}, &out), 1);
    EXPECT_NE(out.find("550"), std::string::npos) << out;

    // edit: the editor (a script, run without a shell) changes the private copy, which
    // goes back; a copy the editor leaves alone is not sent.
    if (GetParam() == "vsftpd") return;  // no anonymous overwrite there
    WriteFile(Server->FilesDir + "/doc.txt", "one\n");
    WriteFile(Mine.file("editor.sh"), "#!/bin/sh\necho two >> \"$1\"\n");
    // The scripts are run without a shell, so they need their own execute bit.
    fs::permissions(Mine.file("editor.sh"), fs::perms::owner_all);
    // VISUAL names the editor, and TMPDIR puts the private copy under Mine, where the check below
    // looks for leftovers.
    ASSERT_EQ(Cli({"edit", Base + "/doc.txt"}, &out, {"VISUAL=" + Mine.file("editor.sh"), "TMPDIR=" + Mine.path()}), 0)
        << out;
    EXPECT_EQ(ReadFile(Server->FilesDir + "/doc.txt"), "one\ntwo\n");
    WriteFile(Mine.file("noop.sh"), "#!/bin/sh\nexit 0\n");
    fs::permissions(Mine.file("noop.sh"), fs::perms::owner_all);
    ASSERT_EQ(Cli({"edit", "-v", Base + "/doc.txt"}, &out, {"VISUAL=" + Mine.file("noop.sh"), "TMPDIR=" + Mine.path()}),
              0)
        << out;
    // The no-op editor leaves the copy as it was, so the verbose output must show no upload.
    EXPECT_EQ(out.find("STOR"), std::string::npos) << out;
    // Nothing is left in the temporary folder.
    for (const auto& e : fs::directory_iterator(Mine.path()))
        EXPECT_EQ(e.path().filename().string().rfind("tarvolin-", 0), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpDriveCli, testing::Values("vsftpd", "pyftpdlib"));

// What real servers will not do, from pyftpd.py's fault switches.
TEST(FtpDriveFaults, FailedCwdStopsTheTreeDeleteThere) {
    TempDir work;
    // The switch names the folder that the server refuses to enter, as the expectations below
    // show.
    auto server = StartPyftpdlib(work.path(), {}, {"PYFTPD_FAIL_CWD=locked"});
    if (!server) GTEST_SKIP() << "pyftpdlib is not available";
    const std::string root = server->FilesDir + "/doomed";
    for (const char* d : {"/a", "/locked/inner", "/z"}) fs::create_directories(root + d);
    for (const char* f : {"/a/1", "/locked/2", "/locked/inner/3", "/z/4", "/5"}) WriteFile(root + f, "x");
    WriteFile(server->FilesDir + "/sibling", "keep");
    std::string out;
    // One folder that cannot be entered makes the whole command exit with 1, yet every other part
    // of the tree is still deleted.
    EXPECT_EQ(RunProgram({TQ_CLI_PATH, "ftp", "rm", "-r", "--user", server->User, "--password", server->Password,
                          "ftp://127.0.0.1:" + std::to_string(server->Port) + "/doomed"},
                         &out, "", true),
              1);
    // The folder that could not be entered keeps all of its content; the rest went;
    // nothing outside the tree was touched.
    EXPECT_TRUE(fs::exists(root + "/locked/2")) << out;
    EXPECT_TRUE(fs::exists(root + "/locked/inner/3")) << out;
    EXPECT_FALSE(fs::exists(root + "/a")) << out;
    EXPECT_FALSE(fs::exists(root + "/z")) << out;
    EXPECT_FALSE(fs::exists(root + "/5")) << out;
    EXPECT_EQ(ReadFile(server->FilesDir + "/sibling"), "keep");
}

TEST(FtpDriveFaults, HostileListedNamesNeverLeaveTheTarget) {
    TempDir work, mine;
    // The three extra listing lines name a parent-folder escape, a name with a slash and a name
    // with an ESC control byte; none of them exists on disk.
    const std::string extra =
        "-rw-r--r--   1 ftp ftp 4 Jan  1  2020 ../escape\n"
        "-rw-r--r--   1 ftp ftp 4 Jan  1  2020 a/b\n"
        "-rw-r--r--   1 ftp ftp 4 Jan  1  2020 ctl\x1b[31m";
    auto server = StartPyftpdlib(work.path(), {}, {"PYFTPD_EXTRA_LIST=" + extra});
    if (!server) GTEST_SKIP() << "pyftpdlib is not available";
    fs::create_directories(server->FilesDir + "/t");
    WriteFile(server->FilesDir + "/t/good.bin", "good");
    std::string out;
    EXPECT_EQ(RunProgram({TQ_CLI_PATH, "ftp", "get", "-r", "--user", server->User, "--password", server->Password,
                          "ftp://127.0.0.1:" + std::to_string(server->Port) + "/t", mine.file("in")},
                         &out, "", true),
              1);
    // The genuine file still arrives even though the command exits with 1.
    EXPECT_EQ(ReadFile(mine.file("in/t/good.bin")), "good") << out;
    EXPECT_FALSE(fs::exists(mine.file("in/escape"))) << out;
    EXPECT_FALSE(fs::exists(mine.file("escape"))) << out;
    EXPECT_FALSE(fs::exists(mine.file("in/t/a"))) << out;
    // The name with a control character was asked for (and refused by the server) but
    // never named a local file with the control byte in it.
    for (const auto& e : fs::recursive_directory_iterator(mine.path()))
        EXPECT_EQ(e.path().string().find('\x1b'), std::string::npos) << e.path();
}

TEST(FtpDriveFaults, ATransferWithoutItsFinalReplyFails) {
    TempDir work, mine;
    // The switch withholds the final transfer reply for silent.bin; with --timeout 2 the get must
    // give up and exit with 1.
    auto server = StartPyftpdlib(work.path(), {}, {"PYFTPD_NO_226=silent.bin"});
    if (!server) GTEST_SKIP() << "pyftpdlib is not available";
    WriteFile(server->FilesDir + "/silent.bin", PatternBytes(1000, 1));
    std::string out;
    EXPECT_EQ(RunProgram({TQ_CLI_PATH, "ftp", "get", "--timeout", "2", "--user", server->User, "--password",
                          server->Password, "ftp://127.0.0.1:" + std::to_string(server->Port) + "/silent.bin",
                          mine.file("s.bin")},
                         &out, "", true),
              1)
        << out;
}

TEST(FtpDriveSiteToSite, FromVsftpdToPyftpdlib) {
    TempDir w1, w2;
    // The source is reached without credentials in its URL, and the destination carries its user
    // and password in its URL.
    auto from = StartVsftpd(w1.path());
    auto to = StartPyftpdlib(w2.path());
    if (!from || !to) GTEST_SKIP() << "vsftpd or pyftpdlib is not available";
    const std::string data = PatternBytes(300000, 7);
    WriteFile(from->FilesDir + "/big.bin", data);
    std::string enc = to->Password;
    // Only blanks are escaped, as %20, so that the password fits in the URL.
    for (size_t p; (p = enc.find(' ')) != std::string::npos;) enc.replace(p, 1, "%20");
    std::string out;
    ASSERT_EQ(RunProgram({TQ_CLI_PATH, "ftp", "site2site", "-v",
                          "ftp://127.0.0.1:" + std::to_string(from->Port) + from->RemoteDir + "/big.bin",
                          "ftp://" + to->User + ":" + enc + "@127.0.0.1:" + std::to_string(to->Port) + "/copy.bin"},
                         &out, "", true),
              0)
        << out;
    const std::string copy = ReadFile(to->FilesDir + "/copy.bin");
    // The size is compared first, so that a short copy shows up in the message before the byte
    // comparison.
    EXPECT_EQ(copy.size(), data.size()) << out;
    EXPECT_TRUE(copy == data) << out;
}

} // namespace
} // namespace tq::test
