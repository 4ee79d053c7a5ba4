#pragma once
// Reading the programs' --help texts: the options and commands they name. The manual
// pages and the shell completion are checked against them.

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tq::test {

// Options as a help text writes them: -x or --long after a blank, a bracket, a bar or a
// comma (or at the start); the old switches of tarvolin (/DLLCALL).
inline std::set<std::string> Options(const std::string& help) {
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::set<std::string> out;
    for (size_t i = 0; i < help.size(); ++i) {
        const char before = i == 0 ? ' ' : help[i - 1];
        if (std::string(" \t\n[(|,").find(before) == std::string::npos) continue;
        size_t j = i;
        if (help[i] == '/') {
            while (j + 1 < help.size() && upper(help[j + 1])) ++j;
            if (j - i >= 2) out.insert(help.substr(i, j - i + 1));
            continue;
        }
        if (help[i] != '-') continue;
        j = i + 1;
        if (j < help.size() && help[j] == '-') ++j;
        if (j >= help.size() || !alpha(help[j])) continue;
        while (j < help.size() && (alpha(help[j]) || digit(help[j]) || help[j] == '-')) ++j;
        out.insert(help.substr(i, j - i));
    }
    return out;
}

// True when word is [a-z][a-z0-9-]* (dashes allowed when dashes is set).
inline bool LowerWord(const std::string& word, bool dashes) {
    if (word.empty() || word[0] < 'a' || word[0] > 'z') return false;
    for (char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (dashes && c == '-'))) return false;
    return true;
}

// The commands of "tarvolin-cli --help": the first word of each line under "commands:".
inline std::vector<std::string> CliCommands(const std::string& help) {
    std::vector<std::string> out;
    std::istringstream in(help);
    std::string line;
    bool inList = false;
    while (std::getline(in, line)) {
        if (line == "commands:") inList = true;
        else if (inList && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ' && line[2] != '-')
            out.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return out;
}

// A program's help text (exit code 0 expected).
inline std::string Help(const std::vector<std::string>& argv) {
    std::string out;
    EXPECT_EQ(RunProgram(argv, &out), 0) << argv.back();
    return out;
}

} // namespace tq::test
