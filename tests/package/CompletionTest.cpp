// Shell completion as the shells run it: the bash function called with the words of a
// command line, and zsh's completion system driven on a pseudo-terminal. Candidates
// come from a store of the test's own (sites, jobs, queue items) read by the built
// tarvolin-cli; the commands and options offered are checked against its --help.

#include "platform/DesktopEntries.h"
#include "tests/package/HelpText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tq::test {
namespace {

namespace fs = std::filesystem;

using Words = std::vector<std::string>;
using Set = std::set<std::string>;

std::string CompletionFile(const char* path) { return std::string(TQ_BINARY_DIR) + "/share/" + path; }

Set Lines(const std::string& text) {
    Set out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.insert(line);
    return out;
}

bool Contains(const Set& have, const Set& want) {
    return std::includes(have.begin(), have.end(), want.begin(), want.end());
}

std::string Show(const Set& s) {
    std::string out;
    for (const std::string& x : s) out += "[" + x + "] ";
    return out;
}

class CompletionTest : public ::testing::Test {
protected:
    // One store for the whole suite: two sites (one with a blank in its caption) and a
    // folder with a third, two waiting jobs, two queue items.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        fs::create_directories(dir_->file("home"));
        fs::create_directories(dir_->file("dl"));
        WriteFile(dir_->file("dl-note.txt"), "x");
        const std::string data = Data();
        std::string out;
        const auto cli = [&](Words args) {
            Words argv{TQ_CLI_PATH, "--data", data};
            argv.insert(argv.end(), args.begin(), args.end());
            ASSERT_EQ(RunProgram(argv, &out, "", true, Env()), 0) << out;
        };
        cli({"site", "add", "--name", "My Site", "ftp://127.0.0.1:2121/pub"});
        cli({"site", "mkdir", "Work stuff"});
        cli({"site", "add", "--name", "Deep", "--folder", "Work stuff", "ftp://u@127.0.0.1/x"});
        for (const char* url : {"http://127.0.0.1:9/a.bin", "http://127.0.0.1:9/b.bin"}) {
            cli({"add", url, "-d", dir_->file("dl")});
            jobs_.insert(out.substr(1, out.find(']') - 1));
        }
        cli({"queue", "add", "--get", "ftp://127.0.0.1:9/x.bin", dir_->file("dl")});
        cli({"queue", "add", "--put", dir_->file("dl-note.txt"), "ftp://127.0.0.1:9/up/"});
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string Data() { return dir_->file("data"); }
    // The built tarvolin-cli first on PATH, as an installed one would be.
    static std::vector<std::string> Env() {
        const char* path = std::getenv("PATH");
        return {"PATH=" + fs::path(TQ_CLI_PATH).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin"),
                "HOME=" + dir_->file("home"), "TARVOLIN_REGISTRY=" + dir_->file("registry.db"),
                "XDG_CONFIG_HOME=" + dir_->file("home/config"), "XDG_DATA_HOME=" + dir_->file("home/share")};
    }

    // The bash function on the words, the last one being completed. With line, the
    // words are those bash made of it (split at ":" and "=" too) and bash-completion's
    // helpers are loaded first, as in an interactive shell.
    static Set Bash(const Words& words, const std::string& line = "") {
        const std::string loader = line.empty() ? "" : "source /usr/share/bash-completion/bash_completion && ";
        Words argv{"bash", "--norc", "--noprofile", "-c",
                   loader + "source \"$0\" && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && " +
                       (line.empty() ? "COMP_LINE=\"$*\"" : "COMP_LINE=\"$TQ_LINE\"") +
                       " && COMP_POINT=${#COMP_LINE} && _tarvolin && printf '%s\\n' \"${COMPREPLY[@]}\"",
                   CompletionFile("bash-completion/completions/tarvolin-cli")};
        argv.insert(argv.end(), words.begin(), words.end());
        std::vector<std::string> env = Env();
        env.push_back("TQ_LINE=" + line);
        std::string out;
        EXPECT_EQ(RunProgram(argv, &out, "", true, env), 0) << out;
        return Lines(out);
    }
    // What Tab offers after line in zsh; backslashes of quoting removed.
    static Set Zsh(const std::string& line) {
        std::string out;
        EXPECT_EQ(RunProgram({"zsh", "-f", std::string(TQ_SOURCE_DIR) + "/tests/package/zsh_complete.zsh",
                              CompletionFile("zsh/vendor-completions"), line},
                             &out, "", true, Env()),
                  0)
            << out;
        out.erase(std::remove(out.begin(), out.end(), '\\'), out.end());
        return Lines(out);
    }

    static std::unique_ptr<TempDir> dir_;
    static Set jobs_;
};

std::unique_ptr<TempDir> CompletionTest::dir_;
Set CompletionTest::jobs_;

TEST_F(CompletionTest, BashOffersEveryCommandAndEachCommandsOptions) {
    const std::string main = Help({TQ_CLI_PATH, "--help"});
    const std::vector<std::string> commands = CliCommands(main);
    ASSERT_GE(commands.size(), 13u);
    EXPECT_EQ(Bash({"tarvolin-cli", ""}), Set(commands.begin(), commands.end()));
    EXPECT_EQ(Bash({"tarvolin-cli", "--data", Data(), "s"}), (Set{"start", "stop", "site", "sync"}));
    // The options before the command: those of the usage lines above the commands.
    const Set global = Options(main.substr(0, main.find("commands:")));
    EXPECT_TRUE(Contains(Bash({"tarvolin-cli", "-"}), global)) << Show(global);
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const Set want = Options(Help({TQ_CLI_PATH, command, "--help"}));
        const Set have = Bash({"tarvolin-cli", command, "-"});
        EXPECT_TRUE(Contains(have, want)) << "offered: " << Show(have) << "\nin --help: " << Show(want);
    }
}

TEST_F(CompletionTest, BashOffersTheStoresSitesJobsQueueItemsAndSettings) {
    const std::string data = Data();
    struct Case {
        Words words;
        Set expected;
    };
    const Case cases[] = {
        {{"site", "show", ""}, {"My\\ Site", "Deep"}},
        {{"site", "show", "M"}, {"My\\ Site"}},
        // A blank typed escaped or quoted.
        {{"site", "show", "My\\ S"}, {"My\\ Site"}},
        {{"site", "show", "\"My S"}, {"My\\ Site"}},
        {{"site", "remove", ""}, {"My\\ Site", "Deep", "Work\\ stuff", "FTP服务器"}},
        {{"site", "add", "--folder", ""}, {"Work\\ stuff", "FTP服务器"}},
        {{"ftp", "--site", ""}, {"My\\ Site", "Deep"}},
        {{"compare", ""}, {"My\\ Site", "Deep"}},
        {{"compare", "Deep", "--direction", ""}, {"up", "down", "both"}},
        {{"sync", "--dry-run", "D"}, {"Deep"}},
        {{"start", ""}, jobs_},
        {{"stop", *jobs_.begin(), ""}, jobs_},
        {{"queue", "stop", ""}, {"1", "2"}},
        {{"queue", "run", "--existing", ""}, {"skip", "overwrite", "resume", "rename", "ask"}},
        {{"queue", ""}, {"add", "list", "run", "stop", "remove", "clear"}},
        {{"site", "e"}, {"edit"}},
        {{"ftp", "m"}, {"mirror", "mkdir", "mv"}},
        {{"options", "MaxCan"}, {"MaxCanRunJob"}},
        {{"options", "AutoFtp/"}, {"AutoFtp/Day", "AutoFtp/Begin", "AutoFtp/BeginTIme", "AutoFtp/End", "AutoFtp/EndTime"}},
        {{"get", "--proxy", "so"}, {"socks4://", "socks5://"}},
        {{"parse-listing", "--type", "2"}, {"2", "20", "21", "22", "23", "24"}},
    };
    for (const Case& c : cases) {
        Words words{"tarvolin-cli", "--data", data};
        words.insert(words.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(c.words.front() + " ... [" + c.words.back() + "]");
        EXPECT_EQ(Bash(words), c.expected);
    }

    // The store is the one the typed --data names: another has no sites.
    EXPECT_EQ(Bash({"tarvolin-cli", "--data", dir_->file("empty"), "site", "show", ""}), Set{});
    // Without --data the default working folder is read ($XDG_DATA_HOME/tarvolin).
    EXPECT_EQ(Bash({"tarvolin-cli", "site", "show", ""}), Set{});
}

TEST_F(CompletionTest, BashCompletesLocalNamesWhereACommandTakesThem) {
    const std::string prefix = dir_->file("dl");
    // Folders only after -d; files and folders for a local path of ftp get.
    EXPECT_EQ(Bash({"tarvolin-cli", "get", "-d", prefix}), Set{prefix});
    EXPECT_EQ(Bash({"tarvolin-cli", "ftp", "get", "ftp://h/x", prefix}), (Set{prefix, prefix + "-note.txt"}));
    EXPECT_EQ(Bash({"tarvolin-cli", "--registry", prefix}), (Set{prefix, prefix + "-note.txt"}));
    // A URL is not a local name.
    EXPECT_EQ(Bash({"tarvolin-cli", "ftp", "get", "ftp://h/x"}), Set{});
}

TEST_F(CompletionTest, BashWithItsCompletionPackageKeepsUrlsWhole) {
    if (!fs::exists("/usr/share/bash-completion/bash_completion"))
        GTEST_SKIP() << "bash-completion is not installed: completion was tried without its helpers only";
    // bash splits the URL at ":"; the helpers join it again, so the local name after it
    // is still the command's second argument.
    const std::string prefix = dir_->file("dl");
    EXPECT_EQ(Bash({"tarvolin-cli", "ftp", "get", "ftp", ":", "//h/x", prefix}, "tarvolin-cli ftp get ftp://h/x " + prefix),
              (Set{prefix, prefix + "-note.txt"}));
    const std::string data = Data();
    EXPECT_EQ(Bash({"tarvolin-cli", "--data", data, "site", "show", "My\\ S"},
                   "tarvolin-cli --data " + data + " site show My\\ S"),
              Set{"My\\ Site"});
    // A proxy's scheme: the part after ":" is what readline puts in.
    EXPECT_EQ(Bash({"tarvolin-cli", "get", "--proxy", "socks5", ":"}, "tarvolin-cli get --proxy socks5:"), Set{"//"});
}

TEST_F(CompletionTest, BashCompletesTheWindowsCommands) {
    EXPECT_EQ(Bash({"tarvolin", ""}), Options(Help({TQ_TARVOLIN_PATH, "--help"})));
    EXPECT_EQ(Bash({"tarvolin", "--li"}), Set{"--links"});
    EXPECT_EQ(Bash({"tarvolin", "--links", ""}), (Set{"2", "4"}));
    const std::string prefix = dir_->file("dl-");
    EXPECT_EQ(Bash({"tarvolin", "--links", "2", prefix}), Set{prefix + "note.txt"});
    EXPECT_EQ(Bash({"tarvolin", "--upload", dir_->file("dl-note.txt"), prefix}), Set{prefix + "note.txt"});
    EXPECT_EQ(Bash({"tarvolin", "/DLL"}), Set{"/DLLCALL"});
}

TEST_F(CompletionTest, ZshOffersTheSameThroughItsCompletionSystem) {
    const char* path = std::getenv("PATH");
    if (FindOnPath("zsh", path ? path : "").empty()) GTEST_SKIP() << "zsh is not installed: its completion was not run";
    const std::string data = Data();
    const std::string main = Help({TQ_CLI_PATH, "--help"});
    const std::vector<std::string> commands = CliCommands(main);
    EXPECT_EQ(Zsh("tarvolin-cli "), Set(commands.begin(), commands.end()));
    EXPECT_EQ(Zsh("tarvolin-cli --data " + data + " site show "), (Set{"My Site", "Deep"}));
    EXPECT_EQ(Zsh("tarvolin-cli --data " + data + " start "), jobs_);
    EXPECT_EQ(Zsh("tarvolin-cli --data " + data + " queue remove "), (Set{"1", "2"}));
    EXPECT_EQ(Zsh("tarvolin-cli queue run --existing re"), (Set{"resume", "rename"}));
    EXPECT_EQ(Zsh("tarvolin --li"), Set{"--links"});
    // Local names: folders only after -d.
    EXPECT_EQ(Zsh("tarvolin-cli get -d " + dir_->file("dl")), Set{"dl"});
    EXPECT_EQ(Zsh("tarvolin-cli ftp get ftp://h/x " + dir_->file("dl")), (Set{"dl", "dl-note.txt"}));
}

} // namespace
} // namespace tq::test
