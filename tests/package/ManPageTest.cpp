// The manual pages against the programs' own help: every command, subcommand, option
// and value a --help text names has its place in the page, and every long option of a
// page is one the program still has. The pages must also format without a warning.

#include "foundation/Version.h"
#include "platform/DesktopEntries.h"
#include "tests/package/HelpText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tq::test {
namespace {

std::string ManPage(const std::string& name) { return ReadFile(std::string(TQ_SOURCE_DIR) + "/docs/man/" + name); }

// The page's text with comments dropped and the font and dash escapes read.
std::string PlainText(const std::string& troff) {
    std::istringstream in(troff);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.rfind(".\\\"", 0) == 0) continue;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '\\' || i + 1 >= line.size()) {
                out += line[i];
                continue;
            }
            const char c = line[++i];
            if (c == '-') out += '-';
            else if (c == 'e') out += '\\';
            else if (c == 'f' && i + 1 < line.size()) ++i;  // \fB \fI \fR \fP
            else if (c != '&') out += c;
        }
        out += '\n';
    }
    return out;
}

// One line as troff sets it: a font macro's arguments (quoted ones may hold blanks)
// joined with blanks for .B and .I, directly for the alternating ones (.BR, .BI, ...).
std::string SetLine(const std::string& line) {
    if (line.empty() || line[0] != '.') return line;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return {};
    const std::string macro = line.substr(1, blank - 1);
    std::vector<std::string> args;
    std::string arg;
    bool quoted = false, any = false;
    for (size_t i = blank + 1; i <= line.size(); ++i) {
        const char c = i < line.size() ? line[i] : ' ';
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any || !arg.empty()) args.push_back(arg);
            arg.clear();
            any = false;
        } else {
            arg += c;
        }
    }
    std::string out;
    for (const std::string& a : args) out += (out.empty() || macro.size() == 2 ? "" : " ") + a;
    return out;
}

// The entries of the page: the line that follows each .TP, as it is set.
std::vector<std::string> Entries(const std::string& plain) {
    std::istringstream in(plain);
    std::vector<std::string> tags;
    std::string line;
    bool next = false;
    while (std::getline(in, line)) {
        if (next) tags.push_back(SetLine(line));
        next = line == ".TP";
    }
    return tags;
}

bool HasWord(const std::string& text, const std::string& word) {
    const auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool before = at == 0 || !part(text[at - 1]);
        const bool after = at + word.size() >= text.size() || !part(text[at + word.size()]);
        if (before && after) return true;
    }
    return false;
}

bool HasEntry(const std::vector<std::string>& entries, const std::string& start) {
    for (const std::string& e : entries)
        if (e == start || e.rfind(start + " ", 0) == 0) return true;
    return false;
}

// Values as a help text lists them: a|b|c of lower-case words (skip|overwrite|...).
std::set<std::string> Values(const std::string& help) {
    std::set<std::string> out;
    const auto inRun = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '|'; };
    for (size_t i = 0; i < help.size();) {
        if (!inRun(help[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < help.size() && inRun(help[j])) ++j;
        const std::string run = help.substr(i, j - i);
        i = j;
        if (run.find('|') == std::string::npos) continue;
        std::vector<std::string> parts;
        std::istringstream vs(run);
        for (std::string v; std::getline(vs, v, '|');) parts.push_back(v);
        bool all = parts.size() >= 2;
        for (const std::string& v : parts) all = all && LowerWord(v, false);
        if (all) out.insert(parts.begin(), parts.end());
    }
    return out;
}

// The subcommands of one command's help, "ftp ls", "site list", ...: the word right
// after "tarvolin-cli CMD " in the usage lines ("usage: tarvolin-cli CMD SUB ..." and
// the lines under it that start with "tarvolin-cli"), and each word after " | ".
std::set<std::string> Subcommands(const std::string& help, const std::string& command) {
    std::set<std::string> subs;
    std::istringstream in(help);
    std::string line;
    const std::string lead = "tarvolin-cli " + command + " ";
    while (std::getline(in, line)) {
        const size_t at = line.find(lead);
        if (at == std::string::npos || line.find_first_not_of(' ', line.rfind("usage:", 0) == 0 ? 6 : 0) != at) continue;
        const std::string rest = line.substr(at + lead.size());
        // A description after the usage starts after blanks: no subcommand there.
        bool candidate = !rest.empty() && rest[0] != ' ';
        std::istringstream words(rest);
        std::string w;
        while (words >> w) {
            if (w == "|") {
                candidate = true;
                continue;
            }
            if (candidate && LowerWord(w, true)) subs.insert(command + " " + w);
            candidate = false;
        }
    }
    return subs;
}

TEST(ManPageTest, CliPageHasEveryCommandSubcommandAndOption) {
    const std::string page = PlainText(ManPage("tarvolin-cli.1"));
    const std::vector<std::string> entries = Entries(page);
    const std::string main = Help({TQ_CLI_PATH, "--help"});
    const std::vector<std::string> commands = CliCommands(main);
    ASSERT_GE(commands.size(), 13u) << main;

    std::set<std::string> helpOptions = Options(main);
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(HasEntry(entries, command)) << "no entry for the command " << command;
        const std::string help = Help({TQ_CLI_PATH, command, "--help"});
        EXPECT_NE(help.find("usage: tarvolin-cli " + command), std::string::npos) << help;
        for (const std::string& sub : Subcommands(help, command))
            EXPECT_TRUE(HasEntry(entries, sub)) << "no entry for " << sub;
        for (const std::string& value : Values(help)) EXPECT_TRUE(HasWord(page, value)) << "the value " << value;
        for (const std::string& option : Options(help)) {
            EXPECT_TRUE(HasWord(page, option)) << "the option " << option;
            helpOptions.insert(option);
        }
    }
    // Nothing the programs no longer know.
    for (const std::string& option : Options(page))
        if (option.rfind("--", 0) == 0) {
            EXPECT_TRUE(helpOptions.count(option)) << option << " is in no --help text";
        }
    // The subcommands the usage lines gave: the checks above saw them.
    EXPECT_TRUE(HasEntry(entries, "ftp site2site"));
    EXPECT_TRUE(HasEntry(entries, "queue clear"));
}

TEST(ManPageTest, WindowPageHasEveryCommandAndOption) {
    const std::string page = PlainText(ManPage("tarvolin.1"));
    const std::vector<std::string> entries = Entries(page);
    const std::string help = Help({TQ_TARVOLIN_PATH, "--help"});
    const std::set<std::string> options = Options(help);
    for (const char* expected : {"--add-url", "--links", "--upload", "--version", "/DLLCALL"})
        EXPECT_TRUE(options.count(expected)) << expected << " not read from\n" << help;
    for (const std::string& option : options) {
        EXPECT_TRUE(HasWord(page, option)) << "the option " << option;
        // Commands and switches have entries of their own.
        if (option != "-h" && option != "--referer") {
            EXPECT_TRUE(HasEntry(entries, option) || HasEntry(entries, "-h, " + option)) << "no entry for " << option;
        }
    }
    for (const std::string& option : Options(page))
        if (option.rfind("--", 0) == 0) {
            EXPECT_TRUE(options.count(option)) << option << " is not in tarvolin --help";
        }

    EXPECT_EQ(Help({TQ_TARVOLIN_PATH, "--version"}), std::string("tarvolin ") + kProgramVersion + "\n");
    EXPECT_EQ(Help({TQ_CLI_PATH, "--version"}), std::string("tarvolin-cli ") + kProgramVersion + "\n");
}

TEST(ManPageTest, PagesHaveTheirSectionsAndFormatWithoutWarnings) {
    for (const char* name : {"tarvolin.1", "tarvolin-cli.1", "tarvolin-native-host.1"}) {
        SCOPED_TRACE(name);
        const std::string page = ManPage(name);
        for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH EXIT STATUS",
                                    ".SH ENVIRONMENT", ".SH SEE ALSO"})
            EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos) << section;
        if (std::string(name) != "tarvolin-native-host.1") {
            EXPECT_NE(page.find("\n.SH FILES\n"), std::string::npos);
        }
        if (FindOnPath("groff", std::getenv("PATH") ? std::getenv("PATH") : "").empty())
            GTEST_SKIP() << "groff is not installed: the pages were not formatted";
        // As man formats them for a terminal, every warning on.
        std::string out;
        const int rc = RunProgram({"groff", "-man", "-ww", "-z", "-Tutf8", "-K", "utf8",
                                   std::string(TQ_SOURCE_DIR) + "/docs/man/" + name}, &out, "", true);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(out, "") << "groff warns";
    }
}

} // namespace
} // namespace tq::test
