/*
 * Checks the per-user desktop entries: where their folder lies, how an entry's text quotes the
 * program path, and how TDesktopEntries writes, replaces and removes its two files and calls
 * helper commands. The fixture gives TDesktopEntries a temporary folder and a runner that records
 * each argument list and returns 0. No real helper starts, and runs shows which were asked for and
 * in what order. SavedEnv restores the variables the path test changes. The last test runs the
 * real FindOnPath and RunDesktopTool against a script on a temporary PATH.
 */
#include "platform/DesktopEntries.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "foundation/PathUtils.h"
#include "tests/support/TestSupport.h"

namespace tq {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Puts one environment variable back when the test ends.
class SavedEnv {
public:
    // Remembers the value at construction, or that there was none. The destructor then sets it
    // back or unsets it. Only the pointer is kept, so name must outlive the object, as the string
    // literals used here do.
    explicit SavedEnv(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) value_ = v;
    }
    ~SavedEnv() {
        if (value_) setenv(name_, value_->c_str(), 1);
        else unsetenv(name_);
    }
private:
    const char* name_;
    std::optional<std::string> value_;
};

// The entries' folder and the helpers started, all inside a temporary folder.
class DesktopEntriesTest : public ::testing::Test {
protected:
    TempDir t;
    std::vector<std::vector<std::string>> runs;
    // Members are built in declaration order, so t and runs already exist when this constructor
    // runs. The lambda appends each argument list the object would run and reports exit code 0.
    TDesktopEntries entries{"/opt/tarvolin/bin/tarvolin", t.file("apps"), [this](const std::vector<std::string>& a) {
                                runs.push_back(a);
                                return 0;
                            }};
};

TEST(DesktopEntryPaths, ApplicationsFolderFollowsXdgDataHome) {
    SavedEnv data("XDG_DATA_HOME"), home("HOME");
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_EQ(UserApplicationsDir(), "/tmp/xdg-data/applications");
    // A relative XDG_DATA_HOME is treated like an unset one: the folder falls back to
    // HOME/.local/share/applications.
    setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
    EXPECT_EQ(UserApplicationsDir(), "/home/someone/.local/share/applications");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(UserApplicationsDir(), "/home/someone/.local/share/applications");
}

TEST(DesktopEntryText, ExecArgumentsAreQuotedAsTheFormatWants) {
    struct Case {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"/usr/bin/tarvolin", "/usr/bin/tarvolin"},
        {"/opt/My Apps/tarvolin", "\"/opt/My Apps/tarvolin\""},
        {"/opt/a$b`c\"d\\e/t", "\"/opt/a\\$b\\`c\\\"d\\\\e/t\""},
        {"/opt/100%/t", "/opt/100%%/t"},
        {"/opt/x;rm -rf ~/t", "\"/opt/x;rm -rf ~/t\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(QuoteExecArg(c.arg), c.quoted) << c.arg;

    // Tracing the backslash: quoting turns tar\volin into tar\\volin, and the file's string
    // escaping doubles each of those again. The result is four backslashes in the file, written as
    // eight in the C++ literal.
    const std::string links = DesktopEntryText(TDesktopEntry::Links, "/opt/My Apps/tar\\volin");
    // The file's own escaping doubles the backslash of the quoting once more.
    EXPECT_NE(links.find("\nExec=\"/opt/My Apps/tar\\\\\\\\volin\" --add-url %u\n"), std::string::npos) << links;
    EXPECT_NE(links.find("\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/ftp;\n"),
              std::string::npos);
    EXPECT_NE(links.find("\nNoDisplay=true\n"), std::string::npos);
    EXPECT_EQ(links.rfind("[Desktop Entry]\n", 0), 0u);

    // A path without blanks or special characters stays unquoted, and the upload entry takes files
    // through %F where the links entry takes one URL through %u.
    const std::string upload = DesktopEntryText(TDesktopEntry::Upload, "/usr/bin/tarvolin");
    EXPECT_NE(upload.find("\nExec=/usr/bin/tarvolin --upload %F\n"), std::string::npos) << upload;
    EXPECT_NE(upload.find("\nMimeType=application/octet-stream;\n"), std::string::npos);
    EXPECT_NE(upload.find("\nNoDisplay=true\n"), std::string::npos);

    // A path that would break the file, or be searched for on PATH, gives no entry.
    for (const char* bad : {"", "tarvolin", "/opt/t\nExec=/bin/evil", "/opt/t\r"})
        EXPECT_EQ(DesktopEntryText(TDesktopEntry::Links, bad), "") << bad;
}

TEST_F(DesktopEntriesTest, RegisterWritesOurFilesAndRefreshesTheCache) {
    std::string error;
    ASSERT_TRUE(entries.Register(TDesktopEntry::Links, &error)) << error;
    ASSERT_TRUE(entries.Register(TDesktopEntry::Upload, &error)) << error;
    const std::string links = t.file("apps/tarvolin-links.desktop");
    EXPECT_EQ(entries.EntryPath(TDesktopEntry::Links), links);
    EXPECT_EQ(ReadFile(links), DesktopEntryText(TDesktopEntry::Links, "/opt/tarvolin/bin/tarvolin"));
    struct stat st {};
    ASSERT_EQ(stat(links.c_str(), &st), 0);
    // The entry is written 0644 inside a folder created 0700.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(stat(t.file("apps").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::vector<std::string> refresh{"update-desktop-database", t.file("apps")};
    // Each Register refreshes the cache once, so two registrations give two identical runs.
    EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{refresh, refresh}));

    // Registering again replaces the file whole; nothing else is left in the folder.
    ASSERT_TRUE(entries.Register(TDesktopEntry::Links));
    // The links and upload files are the only two entries: registering again left no temporary or
    // backup file behind.
    std::vector<std::string> names;
    ListFilesInDir(t.file("apps"), names);
    EXPECT_EQ(names.size(), 2u);
}

TEST_F(DesktopEntriesTest, UnregisterRemovesOnlyOurFile) {
    ASSERT_TRUE(ForceDirectories(t.file("apps")));
    WriteFile(t.file("apps/other.desktop"), "[Desktop Entry]\n");
    ASSERT_TRUE(entries.Register(TDesktopEntry::Upload));
    ASSERT_TRUE(entries.Register(TDesktopEntry::Links));
    // Only what Unregister runs is counted from here on.
    runs.clear();
    EXPECT_TRUE(entries.Unregister(TDesktopEntry::Upload));
    EXPECT_FALSE(entries.Registered(TDesktopEntry::Upload));
    EXPECT_TRUE(entries.Registered(TDesktopEntry::Links));
    EXPECT_TRUE(FileExists(t.file("apps/other.desktop")));
    // One cache refresh for the one file removed.
    EXPECT_EQ(runs.size(), 1u);
    // Not there: nothing to do, and nothing run.
    EXPECT_TRUE(entries.Unregister(TDesktopEntry::Upload));
    // A second Unregister of an absent entry succeeds without running anything.
    EXPECT_EQ(runs.size(), 1u);
    // A folder of that name is not ours.
    ASSERT_TRUE(ForceDirectories(t.file("apps/tarvolin-upload.desktop/inner")));
    std::string error;
    EXPECT_FALSE(entries.Unregister(TDesktopEntry::Upload, &error));
    EXPECT_NE(error.find("tarvolin-upload.desktop"), std::string::npos);
    EXPECT_TRUE(DirExists(t.file("apps/tarvolin-upload.desktop/inner")));
}

TEST_F(DesktopEntriesTest, DefaultDownloaderSetsTheSchemeHandlers) {
    ASSERT_TRUE(entries.MakeDefaultDownloader());
    EXPECT_TRUE(entries.Registered(TDesktopEntry::Links));
    // The first run is the cache refresh from registering the links entry; the second makes it the
    // default for the three schemes.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1], (std::vector<std::string>{"xdg-mime", "default", "tarvolin-links.desktop",
                                                  "x-scheme-handler/http", "x-scheme-handler/https",
                                                  "x-scheme-handler/ftp"}));
    // A missing helper (-1) changes nothing about the entry.
    TDesktopEntries noTools("/usr/bin/tarvolin", t.file("apps2"), [](const std::vector<std::string>&) { return -1; });
    // A runner that reports -1 for every helper still gives success, and the entry stays
    // registered.
    EXPECT_TRUE(noTools.MakeDefaultDownloader());
    EXPECT_TRUE(noTools.Registered(TDesktopEntry::Links));
}

TEST_F(DesktopEntriesTest, AnUnwritableFolderOrPathIsAFailureWithItsReason) {
    WriteFile(t.file("file"), "x");
    // The folder path runs through a regular file, so it cannot be created. The empty runner is
    // never reached because Register fails first.
    TDesktopEntries blocked("/usr/bin/tarvolin", t.file("file/apps"), {});
    std::string error;
    EXPECT_FALSE(blocked.Register(TDesktopEntry::Links, &error));
    // The error is the folder path followed by the system's text for ENOTDIR.
    EXPECT_EQ(error, t.file("file/apps") + ": Not a directory");
    TDesktopEntries relative("bin/tarvolin", t.file("apps"), {});
    // A relative program path is refused before the folder is created, which the next line
    // confirms.
    EXPECT_FALSE(relative.Register(TDesktopEntry::Links, &error));
    EXPECT_FALSE(DirExists(t.file("apps")));
}

TEST(DesktopTools, HelpersAreFoundOnPathAndGetTheirArgumentsUnchanged) {
    TempDir t;
    const std::string bin = t.file("bin");
    ASSERT_TRUE(ForceDirectories(bin));
    // A stand-in helper that writes its arguments, one per line, next to itself.
    WriteFile(bin + "/update-desktop-database",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + t.file("args") + "\"\nexit 3\n");
    chmod((bin + "/update-desktop-database").c_str(), 0755);
    WriteFile(bin + "/not-executable", "#!/bin/sh\n");

    // The relative PATH entry is skipped, and the absolute one finds the script.
    EXPECT_EQ(FindOnPath("update-desktop-database", "relative:" + bin), bin + "/update-desktop-database");
    // A file without execute permission is not reported as found.
    EXPECT_EQ(FindOnPath("not-executable", bin), "");
    EXPECT_EQ(FindOnPath("update-desktop-database", "relative:/nonexistent"), "");

    SavedEnv path("PATH");
    setenv("PATH", bin.c_str(), 1);
    // The script's exit code 3 comes back unchanged.
    EXPECT_EQ(RunDesktopTool({"update-desktop-database", "/a b/$HOME;x", "*"}), 3);
    // The arguments reach the script exactly as given, with no shell expanding $HOME, ; or *.
    EXPECT_EQ(ReadFile(t.file("args")), "/a b/$HOME;x\n*\n");
    // Only the script's folder is on PATH, so xdg-mime is not found and the result is -1.
    EXPECT_EQ(RunDesktopTool({"xdg-mime", "default"}), -1);  // not installed here
}

} // namespace
} // namespace tq
