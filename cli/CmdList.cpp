// tarvolin-cli list: the category tree of the download store and the jobs filed in
// each category, or one category's. Read-only: nothing is created or repaired.

#include "cli/Commands.h"
#include "cli/JobSession.h"
#include "cli/ProgressView.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "download/TQNDataSaveUnit.h"
#include "foundation/PathUtils.h"

namespace tq::cli {

namespace {

// Prints the download store's category tree and the jobs of each category, or of one category
// given by ID. The tree file is opened only if it exists. A missing or empty tree prints the
// default categories a new store would get. Each category's job list is loaded separately, and the
// running list is reordered by its saved job order. Jobs on the wait list are shown as waiting.
// Load failures are reported but the listing continues, and they make the exit code 1.
constexpr const char* kUsage =
    "usage: tarvolin-cli list [ID]\n"
    "Shows the category tree of the download store: for each category its ID, caption,\n"
    "save folder, number of jobs and of completed ones, then its jobs: ID, state, size,\n"
    "bytes done, file name, URL and percent. With ID, only that category (201: the\n"
    "running list, in its order). Nothing is changed.\n"
    "Exit codes: 0 done, 1 the store could not be read whole, 2 usage errors and\n"
    "unknown categories.\n";

// A category ID as typed: digits only, within the ID range.
bool ReadClassID(const std::string& text, int32_t& id) {
    // More than 9 digits is refused, so id * 10 cannot overflow int32. Zero is refused because an
    // ID of 0 means "every category" to the caller.
    if (text.empty() || text.size() > 9) return false;
    id = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        id = id * 10 + (c - '0');
    }
    return id > 0;
}

// Tenths of a percent as text, or empty while the length is unknown.
std::string PercentText(int64_t done, int64_t size) {
    if (size <= 0) return {};
    // done is clamped to size, so the result never exceeds 100%. For example, done 1234 of size
    // 5000 gives 246 tenths, printed as "24.6%".
    const int64_t tenths = std::min(done, size) * 1000 / size;
    return "  " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

void PrintDefaultTree() {
    uint32_t next = kFirstNodeID;
    for (const TDefaultCategory& c : DefaultCategories()) {
        // Defaults with ID -1 take consecutive IDs from kFirstNodeID, in list order. Any nonzero
        // ParentID gets one level of indent.
        const int32_t id = c.ID == -1 ? static_cast<int32_t>(next++) : c.ID;
        std::printf("%s[%d] %s\n", c.ParentID ? "  " : "", id, c.Caption);
    }
}

} // namespace

int CmdList(const CliContext& ctx, const Args& args) {
    int32_t only = 0;
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        // Only the first argument may be a category ID. Anything else, such as the second argument
        // of "list 5 6", is a usage error.
        if (i == 0 && ReadClassID(args[0], only)) continue;
        std::fprintf(stderr, "tarvolin-cli list: unexpected argument \"%s\"\n%s", args[i].c_str(), kUsage);
        return kExitUsage;
    }
    const std::string workDir = WorkDirOf(ctx);
    const std::string storeDir = JoinLocalPath(workDir, kDownloadDirName);
    const std::string treeFile = JoinLocalPath(storeDir, kDownloadTreeFile);

    TQNDataSaveTree store;
    bool loaded = false;
    if (FileExists(treeFile)) {
        store.Open(treeFile, storeDir);  // the file exists: nothing is written
        loaded = store.LoadTree();
        // A damaged file that still gave part of the tree is listed anyway, and the !loaded test
        // at the end turns the exit code to 1.
        if (!loaded && !store.Tree().Empty())
            std::fprintf(stderr, "tarvolin-cli list: %s (%s is damaged; showing what could be read)\n",
                         kMsgLoadError, treeFile.c_str());
    }
    // Also reached when the tree file is missing, since then nothing was loaded.
    if (store.Tree().Empty()) {
        std::printf("No download store in %s yet. A new store starts with these categories:\n",
                    storeDir.c_str());
        PrintDefaultTree();
        return kExitOk;
    }

    // Stopped jobs that the next "run" starts are shown as waiting.
    const std::vector<int32_t> waiting = ReadWaitList(workDir);
    int failures = 0;
    std::vector<TQNTreeNode*> nodes;
    store.Tree().ForEach([&](TQNTreeNode& n) {
        if (only == 0 || n.Data->ID == only) nodes.push_back(&n);
    });
    if (only != 0 && nodes.empty()) {
        std::fprintf(stderr, "tarvolin-cli list: no category %d\n", only);
        return kExitUsage;
    }
    for (TQNTreeNode* node : nodes) {
        const TQNIndexData& c = *node->Data;
        int depth = 0;
        // Each ancestor adds two spaces of indent.
        for (TQNTreeNode* p = node->Parent; p; p = p->Parent) ++depth;
        const std::string indent(static_cast<size_t>(depth) * 2, ' ');

        TJobList jobs;
        bool ok = true;
        // An exception while loading is treated like a failed load, so the other categories are
        // still listed.
        try {
            ok = store.LoadClassJobList(c, jobs);
        } catch (const std::exception&) {
            ok = false;
        }
        if (c.ActiveClass == 1) {
            // The running list in the order the user arranged it.
            store.JobList = std::move(jobs);
            store.ApplyJobOrder(store.LoadJobOrder());
            jobs = std::move(store.JobList);
        }
        int done = 0;
        // Jobs whose state has 3 in its low byte are counted as done.
        for (const auto& j : jobs) done += (j->Data->State & 0xFF) == 3;
        std::printf("%s[%d] %s%s  save: %s  jobs: %zu  done: %d\n", indent.c_str(), c.ID,
                    c.Caption.c_str(), c.ActiveClass == 1 ? " (running)" : "",
                    c.SavePath.c_str(), jobs.size(), done);
        if (!ok) {
            std::printf("%s    Error:Load%sdata!\n", indent.c_str(), c.FileBase.c_str());
            ++failures;
        }
        for (const auto& j : jobs) {
            const TDLMangeData& d = *j->Data;
            // Only running-list jobs whose state has 2 in its low byte, and whose ID is on the
            // wait list, are shown as waiting.
            const bool waits = c.ActiveClass == 1 && (d.State & 0xFF) == 2 &&
                               std::find(waiting.begin(), waiting.end(), j->Index->ID) != waiting.end();
            std::printf("%s    %d  %-9s  size %lld  done %lld  %s  %s%s\n", indent.c_str(),
                        j->Index->ID, waits ? "waiting" : StateWord(d.State),
                        static_cast<long long>(d.FileSize), static_cast<long long>(d.DoneSize),
                        d.FileName.c_str(), d.URL.c_str(), PercentText(d.DoneSize, d.FileSize).c_str());
        }
    }
    // The exit code is 1 if any category failed to load or the tree itself was not read whole.
    return failures || !loaded ? kExitFailed : kExitOk;
}

} // namespace tq::cli
