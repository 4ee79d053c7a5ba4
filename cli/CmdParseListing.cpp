// parse-listing: reads LIST output on standard input and prints one tab-separated line
// per entry: server type, directory flag, size, date and time, link target, name.
// Control characters in the texts are shown as "?" (tabs as spaces).

#include "cli/Commands.h"
#include "foundation/TextUtils.h"
#include "ftp/FtpParse.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

namespace tq::cli {

namespace {

// Printed to standard output for -h or --help, and after every usage error. The range it names
// must match the check in ReadType.
constexpr const char* kUsage =
    "usage: tarvolin-cli parse-listing [--type N | --syst TEXT]\n"
    "  --type N     server type 0 to 24\n"
    "  --syst TEXT  choose the type from a SYST reply, e.g. \"215 UNIX Type: L8\"\n"
    "Reads LIST output on standard input and prints one tab-separated line per entry:\n"
    "server type, directory flag, size, date and time, link target, name. Unreadable\n"
    "lines are counted on standard error.\n";

// The reason and the detail are printed with nothing between them, so a reason that takes a detail
// ends in a space. The full usage text follows, and the exit code is always kExitUsage.
int Usage(const char* why, const std::string& what = "") {
    std::fprintf(stderr, "tarvolin-cli parse-listing: %s%s\n%s", why, what.c_str(), kUsage);
    return kExitUsage;
}

// Accepts only one or two decimal digits below kFtpServerTypeCount, and writes type only on
// success. For example, "7" and "07" both give 7, "100" fails the length check, and "-1" or "+3"
// fail the digit check.
bool ReadType(const std::string& text, uint8_t& type) {
    if (text.empty() || text.size() > 2) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    // Two digits can reach 99, so this bound is what limits the value to the known server types.
    if (v >= kFtpServerTypeCount) return false;
    type = uint8_t(v);
    return true;
}

} // namespace

// The arguments are checked before any input is read. Without --type or --syst, type stays
// ftpstAutoDetect and goes unchanged to every LineToFileData call.
int CmdParseListing(const CliContext&, const Args& args) {
    uint8_t type = ftpstAutoDetect;
    bool typeGiven = false, systGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--type" || a == "--syst") {
            if (i + 1 >= args.size()) return Usage("missing value after ", a);
            // A second --type or --syst is refused even when it repeats the same option.
            if (typeGiven || systGiven) return Usage("give either --type or --syst, once", "");
            const std::string& v = args[++i];
            if (a == "--type") {
                if (!ReadType(v, type)) return Usage("--type needs a number from 0 to 24, not ", v);
                typeGiven = true;
            } else {
                // The whole SYST reply text goes to DetectServerType, with ftpstAutoDetect as its
                // second argument.
                type = DetectServerType(v, ftpstAutoDetect);
                systGiven = true;
            }
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else {
            return Usage("unknown argument ", a);
        }
    }

    // All of standard input is read before parsing, so nothing is printed until the input ends.
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    std::string_view rest = input;
    TQNFileData entry;
    std::string out;
    long unread = 0;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // When the last line has no newline, substr(0, npos) takes the rest of the input and the
        // loop ends after it.
        rest = nl == rest.npos ? std::string_view() : rest.substr(nl + 1);
        // One trailing CR is removed so that CRLF listings parse like LF ones.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines are skipped and are not counted as unread.
        if (line.empty()) continue;
        // Reset before each line so that no field of the previous entry leaks into one the parser
        // leaves unset.
        entry = TQNFileData{};
        // Each rejected line only raises the count; it does not stop the run or change the exit
        // code.
        if (!LineToFileData(line, entry, type)) {
            ++unread;
            continue;
        }
        // A link text such as "-> /usr/bin" becomes "/usr/bin": the arrow and the spaces after it
        // are dropped.
        std::string_view target = entry.LinkText;
        if (target.substr(0, 2) == "->") target.remove_prefix(2);
        while (!target.empty() && target.front() == ' ') target.remove_prefix(1);
        // The first column is the value of type at this point, after LineToFileData has run.
        out += std::to_string(type);
        out += '\t';
        out += entry.IsDir ? "d" : "-";
        out += '\t';
        out += std::to_string(entry.FileSize);
        out += '\t';
        // Names come from a server: no control character of theirs reaches the terminal
        // (and no tab splits a field).
        out += PrintableText(entry.DateText);
        out += '\t';
        out += PrintableText(target);
        out += '\t';
        out += PrintableText(entry.FileName);
        out += '\n';
    }
    // Every entry is written in one call once all lines are parsed.
    std::fwrite(out.data(), 1, out.size(), stdout);
    // The count of unreadable lines goes to standard error, and the exit code stays kExitOk.
    if (unread > 0)
        std::fprintf(stderr, "tarvolin-cli parse-listing: %ld line(s) not read as entries\n", unread);
    return kExitOk;
}

} // namespace tq::cli
