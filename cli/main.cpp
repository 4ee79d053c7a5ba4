// tarvolin-cli: the headless front end over the download and FTP engine.

#include "cli/Commands.h"
#include "foundation/TextUtils.h"
#include "foundation/Version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

namespace {

using namespace tq::cli;

// One row of the command table: the word matched against the first non-global argument, the
// handler called with the words after it, and the line shown in the usage text.
struct Command {
    const char* name;
    int (*run)(const CliContext&, const Args&);
    const char* usage;
};

// The order here is the order of the usage list. Lookup is a linear scan by exact name, so for a
// repeated name only the first entry would ever run.
constexpr Command kCommands[] = {
    {"options", CmdOptions, "options [NAME [VALUE]]    list, show or set a setting (options --help)"},
    {"list", CmdList, "list                      show the category tree and its jobs"},
    {"get", CmdGet, "get URL... [OPTIONS]      download now and wait for the end (get --help)"},
    {"add", CmdAdd, "add URL... [OPTIONS]      add jobs that wait for run (add --help)"},
    {"run", CmdRun, "run                       run the waiting jobs until none waits or runs"},
    {"start", CmdStart, "start ID...               let jobs start at the next run"},
    {"stop", CmdStop, "stop ID...                keep jobs stopped at the next run"},
    {"parse-listing", CmdParseListing,
     "parse-listing [--type N | --syst TEXT]   parse LIST output from standard input"},
    {"ftp", CmdFtp, "ftp ls|get|put ...        talk to an FTP server (ftp --help)"},
    {"site", CmdSite, "site list|show|add|edit|remove|mkdir|import ...   the site manager's sites (site --help)"},
    {"queue", CmdQueue, "queue add|list|run|stop|remove|clear ...   the FTP transfer queue (queue --help)"},
    {"sync", CmdSync, "sync [SITE...] [--dry-run]   the one-key synchronisation of the checked sites (sync --help)"},
    {"compare", CmdCompare,
     "compare SITE [OPTIONS]    what a comparison with the site's cache would queue (compare --help)"},
};

void PrintUsage(std::FILE* out) {
    std::fprintf(out, "usage: tarvolin-cli [--registry FILE] [--data DIR] COMMAND [ARGS]\n"
                      "       tarvolin-cli --help | --version\n\ncommands:\n");
    for (const Command& c : kCommands) std::fprintf(out, "  %s\n", c.usage);
}

} // namespace

int main(int argc, char** argv) {
    CliContext ctx;
    int i = 1;
    // Global options are read only before the command word. The first word that is none of them
    // ends the loop and becomes the command, so "--data" after it goes to the command instead.
    for (; i < argc; ++i) {
        std::string_view a = argv[i];
        // Both flags take the next word as their value. Given twice, the later value wins.
        if ((a == "--registry" || a == "--data") && i + 1 < argc) {
            (a == "--registry" ? ctx.registry : ctx.dataDir) = argv[++i];
        } else if (a == "--registry" || a == "--data") {
            std::fprintf(stderr, "tarvolin-cli: %s needs a value\n", argv[i]);
            return kExitUsage;
        } else if (a == "-h" || a == "--help") {
            PrintUsage(stdout);
            return kExitOk;
        } else if (a == "--version") {
            std::printf("tarvolin-cli %s\n", tq::kProgramVersion);
            return kExitOk;
        } else {
            break;
        }
    }
    // No command word after the globals, as in "tarvolin-cli --data DIR" alone, is a usage error,
    // with the usage printed on stderr.
    if (i >= argc) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    // Every engine part finds the registry through this variable.
    if (!ctx.registry.empty()) setenv("TARVOLIN_REGISTRY", ctx.registry.c_str(), 1);

    std::string_view name = argv[i];
    // Args holds only the words after the command name.
    Args args(argv + i + 1, argv + argc);
    for (const Command& c : kCommands) {
        if (name != c.name) continue;
        // The boundary of every command: what the engine could not read or write (a full
        // disk, a registry that cannot be written) ends the command with its cause.
        try {
            return c.run(ctx, args);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tarvolin-cli %s: %s\n", c.name, tq::PrintableText(e.what()).c_str());
        } catch (...) {
            std::fprintf(stderr, "tarvolin-cli %s: failed for an unknown reason\n", c.name);
        }
        // Reached only when the handler threw. A normal return leaves with the handler's own exit
        // code.
        return kExitFailed;
    }
    // No table entry matched, and the word is reported as typed.
    std::fprintf(stderr, "tarvolin-cli: unknown command \"%s\"\n", argv[i]);
    PrintUsage(stderr);
    return kExitUsage;
}
