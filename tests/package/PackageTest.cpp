// The Debian package scripts/package.sh made, read with dpkg-deb (nothing is
// installed): its version and computed dependencies, every file an installation needs
// in its place, and its tarvolin-cli runnable. Skipped when no package was made
// (scripts/test.sh --package makes one first).

#include "foundation/Version.h"
#include "platform/DesktopEntries.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace tq::test {
namespace {

namespace fs = std::filesystem;

// Runs argv with its output captured and returns that output. A non-zero exit is recorded as a
// failure, but the text is still returned, so the checks that follow report as well. The message
// reads argv[1], so every call passes at least two arguments.
std::string Output(const std::vector<std::string>& argv) {
    std::string out;
    EXPECT_EQ(RunProgram(argv, &out, "", true), 0) << argv[0] << " " << argv[1] << ": " << out;
    return out;
}

// Drops only trailing newlines and blanks: "x \n" becomes "x", while leading whitespace stays.
// This lets a tool's one-line answer be compared with a plain string.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

TEST(PackageTest, PackageHoldsWhatAnInstallationNeeds) {
    const char* path = std::getenv("PATH");
    // With no dpkg-deb there is nothing to read the package with, so the test is skipped rather
    // than failed.
    if (FindOnPath("dpkg-deb", path ? path : "").empty()) GTEST_SKIP() << "dpkg-deb is not installed";
    const std::string arch = Trimmed(Output({"dpkg", "--print-architecture"}));
    // The file name is tarvolin_V_A.deb: V is kProgramVersion and A is the architecture dpkg
    // prints. A package made for another version or architecture is not looked at.
    const std::string deb = std::string(TQ_SOURCE_DIR) + "/build/package/tarvolin_" + kProgramVersion + "_" + arch + ".deb";
    if (!fs::exists(deb)) GTEST_SKIP() << "no package at " << deb << " (scripts/package.sh makes it)";

    EXPECT_EQ(Trimmed(Output({"dpkg-deb", "-f", deb, "Package"})), "tarvolin");
    EXPECT_EQ(Trimmed(Output({"dpkg-deb", "-f", deb, "Version"})), kProgramVersion);
    // The libraries the programs link, found by dpkg-shlibdeps, and the plug-in it cannot see.
    const std::string depends = Output({"dpkg-deb", "-f", deb, "Depends"});
    // These are substring checks, so an entry that carries a version constraint or sits in an
    // alternative still counts.
    for (const char* lib : {"libqt6widgets6", "libqt6dbus6", "libssl3", "libsqlite3-0", "libstdc++6", "libqt6svg6"})
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " in " << depends;

    std::set<std::string> files;
    std::istringstream listing(Output({"dpkg-deb", "-c", deb}));
    for (std::string line; std::getline(listing, line);) {
        // In the tar-style listing of dpkg-deb -c, the owner/group column starts at character 11,
        // after the ten-character mode and one blank. Any other owner changes what is found there.
        EXPECT_EQ(line.find("root/root"), 11u) << "not owned by root: " << line;
        // Lines without " ./" carry no path and are passed over.
        const size_t at = line.find(" ./");
        if (at == std::string::npos) continue;
        // Starting one character past the blank keeps the leading slash, so "./usr/bin/x" is
        // stored as "/usr/bin/x", the form of the list below.
        std::string name = line.substr(at + 2);
        // A symbolic link is listed as "name -> target"; only its own name is kept.
        if (const size_t arrow = name.find(" -> "); arrow != std::string::npos) name.resize(arrow);
        files.insert(name);
        // No path may lie under /usr/local.
        EXPECT_EQ(name.rfind("/usr/local", 0), std::string::npos) << name;
    }
    for (const char* file : {"/usr/bin/tarvolin", "/usr/bin/tarvolin-cli", "/usr/bin/tarvolin-native-host",
                             "/usr/share/applications/tarvolin.desktop",
                             "/usr/share/icons/hicolor/scalable/apps/tarvolin.svg",
                             "/usr/share/icons/hicolor/48x48/apps/tarvolin.png",
                             "/usr/share/metainfo/org.tarvolin.Tarvolin.metainfo.xml",
                             "/usr/share/man/man1/tarvolin.1.gz", "/usr/share/man/man1/tarvolin-cli.1.gz",
                             "/usr/share/man/man1/tarvolin-native-host.1.gz",
                             "/usr/share/bash-completion/completions/tarvolin",
                             "/usr/share/bash-completion/completions/tarvolin-cli",
                             "/usr/share/zsh/vendor-completions/_tarvolin",
                             "/etc/chromium/native-messaging-hosts/org.tarvolin.host.json",
                             "/usr/lib/mozilla/native-messaging-hosts/org.tarvolin.host.json",
                             "/usr/share/tarvolin/browser/chromium/manifest.json",
                             "/usr/share/tarvolin/browser/chromium/background.js",
                             "/usr/share/tarvolin/browser/firefox/manifest.json",
                             "/usr/share/doc/tarvolin/help.html", "/usr/share/doc/tarvolin/README.md",
                             "/usr/share/doc/tarvolin/copyright"})
        EXPECT_TRUE(files.count(file)) << file << " is not in the package";

    // The programs as installed: the version, and the host named by the manifests.
    TempDir root;
    // The package is only unpacked into the temporary folder, so the programs below run from there
    // without being installed.
    Output({"dpkg-deb", "-x", deb, root.path()});
    EXPECT_EQ(Output({root.file("usr/bin/tarvolin-cli"), "--version"}), std::string("tarvolin-cli ") + kProgramVersion + "\n");
    EXPECT_EQ(Output({root.file("usr/bin/tarvolin"), "--version"}), std::string("tarvolin ") + kProgramVersion + "\n");
    // Chromium's manifest is linked from /etc, so removing the package leaves nothing there.
    EXPECT_EQ(fs::read_symlink(root.file("etc/chromium/native-messaging-hosts/org.tarvolin.host.json")),
              "/usr/share/tarvolin/native-messaging/org.tarvolin.host.json");
    // The manifest Chromium reaches through the link, and Firefox's own copy, must both name the
    // host at its installed path.
    for (const char* manifest : {"usr/share/tarvolin/native-messaging/org.tarvolin.host.json",
                                 "usr/lib/mozilla/native-messaging-hosts/org.tarvolin.host.json"})
        EXPECT_NE(ReadFile(root.file(manifest)).find("\"path\": \"/usr/bin/tarvolin-native-host\""), std::string::npos)
            << manifest;
    // The metainfo must carry a release entry for the current version.
    const std::string metainfo = ReadFile(root.file("usr/share/metainfo/org.tarvolin.Tarvolin.metainfo.xml"));
    EXPECT_NE(metainfo.find(std::string("<release version=\"") + kProgramVersion + "\""), std::string::npos);
}

} // namespace
} // namespace tq::test
