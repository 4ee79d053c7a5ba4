// tarvolin-cli compare: what a comparison of a local folder with a stored site's cached
// listings (or upload records) would queue. Nothing is transferred or deleted, and no
// question is put to anyone: a question counts as cancelled and is reported as such.

#include "cli/Commands.h"
#include "cli/SiteLookup.h"

#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "ftp/FtpMange.h"
#include "ftp/ListCache.h"
#include "ftp/NewComp.h"
#include "store/TQNCustomDataSaveTree.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tq::cli {

namespace {

// Printed alone on stdout for a lone --help or -h, and appended to every parse error so the caller
// sees the full option list on stderr.
constexpr const char* kUsage =
    "usage: tarvolin-cli compare SITE [OPTIONS]\n"
    "Compares a local folder with the site's cached listings (or upload records) and\n"
    "prints what would be queued; nothing is transferred or deleted.\n"
    "SITE: an ID or a caption.\n"
    "OPTIONS (defaults: the site's own compare settings):\n"
    "  --local DIR            the local folder (default: the site's local directory)\n"
    "  --remote DIR           the remote folder (default: the site's remote directory)\n"
    "  --direction up|down|both\n"
    "                         up: the server is brought up to the local folder;\n"
    "                         down: the local folder up to the server; both: each side\n"
    "                         gets what it lacks\n"
    "  --source cache|records the cached listings (default) or the upload records\n"
    "                         (records only with --direction up)\n"
    "  --length CODE          size condition 0..7: sum of 1 greater, 2 smaller,\n"
    "  --date CODE            4 equal (local against remote); 7 not compared\n"
    "  --mode either|both     a pair differs when either condition holds, or both\n"
    "  --delete               superfluous files are deleted (asked first when the\n"
    "                         site's SyncDeleteAsk is set; here every question counts\n"
    "                         as cancelled)\n"
    "Output: the settings, then one line per item (上传, 下载, 删除服务器, 删除本地)\n"
    "with its local path, remote path and size, indented under its folder; 未知 and\n"
    "过期 name remote folders without a current listing (nothing is deleted there, and\n"
    "nothing is downloaded where none is cached); 取消 the questions left unanswered;\n"
    "无新文件 when nothing differs.\n"
    "Exit codes: 0 done (also with differences), 1 the store or a folder cannot be read,\n"
    "2 usage errors and unknown sites.\n";

// Writes the message to stderr and returns kExitUsage, which CmdCompare passes straight back as
// the command's exit code.
int Usage(const std::string& message) {
    std::fprintf(stderr, "tarvolin-cli compare: %s\n", message.c_str());
    return kExitUsage;
}

// Same as Usage, but returns kExitFailed for folders or working data that cannot be read.
int Failed(const std::string& message) {
    std::fprintf(stderr, "tarvolin-cli compare: %s\n", message.c_str());
    return kExitFailed;
}

// Parsed command line: each optional left empty means CmdCompare falls back to the site's stored
// setting or to a fixed default; deleteFiles has no stored counterpart and is off unless --delete
// is given.
struct TCompareArgs {
    std::string site;
    std::optional<std::string> local, remote;
    std::optional<uint8_t> direction, source;
    std::optional<int32_t> length, date, mode;
    bool deleteFiles = false;
};

// Accepts exactly one digit 0..7, so "5" gives 5 while "8", "07" or "" give nullopt.
std::optional<int32_t> ConditionOf(const std::string& text) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '7') return std::nullopt;
    return text[0] - '0';
}

// Walks the words once; a word starting with "--" other than --delete always consumes the next
// word as its value, even if that word itself starts with "--". A repeated option keeps its last
// value. Parsing stops at the first error.
bool ParseArgs(const Args& args, TCompareArgs& a, std::string& error) {
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--delete") {
            a.deleteFiles = true;
            continue;
        }
        // Anything not starting with "--", including "-h" among other words or a lone "-", is
        // collected as a positional word.
        if (w.size() < 2 || w.compare(0, 2, "--") != 0) {
            words.push_back(w);
            continue;
        }
        // An option as the last word has no value to take.
        if (i + 1 >= args.size()) {
            error = w + " needs a value";
            return false;
        }
        const std::string& v = args[++i];
        if (w == "--local") {
            a.local = v;
        } else if (w == "--remote") {
            a.remote = v;
        } else if (w == "--direction") {
            if (v == "up") a.direction = SyncDir::Upload;
            else if (v == "down") a.direction = SyncDir::Download;
            else if (v == "both") a.direction = SyncDir::Both;
            else error = "--direction takes up, down or both";
        } else if (w == "--source") {
            if (v == "cache") a.source = CompSource::ListCache;
            else if (v == "records") a.source = CompSource::UploadRecords;
            else error = "--source takes cache or records";
        } else if (w == "--length" || w == "--date") {
            // On a bad code the empty optional is still stored, but the error set here makes the
            // check below return false before it matters.
            const std::optional<int32_t> code = ConditionOf(v);
            if (!code) error = w + " takes a code from 0 to 7";
            (w == "--length" ? a.length : a.date) = code;
        } else if (w == "--mode") {
            if (v == "either") a.mode = 0;
            else if (v == "both") a.mode = 1;
            else error = "--mode takes either or both";
        } else {
            error = "unknown option " + w;
        }
        // The first bad value ends parsing, so later words are never looked at.
        if (!error.empty()) return false;
    }
    // Exactly one positional word is the SITE; none or several are a usage error.
    if (words.size() != 1) {
        error = "compare takes one SITE";
        return false;
    }
    a.site = words[0];
    return true;
}

// A slot holding a condition code; anything else counts as the dialog's default.
int32_t SlotCondition(const TFTPMangeData& site, int slot, int32_t fallback) {
    // Values below 0 or above 7 are replaced by the fallback, so a stored 9 behaves like no
    // setting.
    const int32_t v = GetSiteOption(site, slot);
    return v >= 0 && v <= 7 ? v : fallback;
}

// Any value other than Upload or Download is shown as the two-way direction.
const char* DirectionName(uint8_t d) {
    return d == SyncDir::Upload ? "服务器与本地同步" : d == SyncDir::Download ? "本地与服务器同步" : "两端同步";
}

const char* KindName(uint8_t kind) {
    switch (kind) {
    case SyncKind::Upload: return "上传";
    case SyncKind::Download: return "下载";
    case SyncKind::RemoteDelete: return "删除服务器";
    case SyncKind::LocalDelete: return "删除本地";
    case SyncKind::BothWays: return "两端同步";
    default: return "?";
    }
}

// Echoes the effective settings after defaults are applied, so the output shows what the
// comparison actually used rather than what was typed.
void PrintSettings(const TExCompBuffer& s) {
    std::printf("磁盘目录: %s\n服务器目录: %s\n", PrintableText(s.LocalDir).c_str(),
                PrintableText(s.RemoteDir).c_str());
    std::printf("比较方式: %s  比较对象: %s  比较条件: 文件长度%s  %s  文件日期%s  删除文件: %s  "
                "删除多余文件时提问: %s\n",
                DirectionName(s.SyncDirection),
                s.CompareSource == CompSource::UploadRecords ? "上传记录文件" : "服务器目录缓存",
                ConditionName(s.LengthCondition).c_str(), s.CombineMode == 1 ? "并且" : "或者",
                ConditionName(s.DateCondition).c_str(), s.DeleteOption ? "自动删除文件" : "从不删除任何文件",
                s.AskBeforeDelete ? "是" : "否");
}

// Local and remote path of a node. A folder that was compared holds its local folder as
// source whatever kind the comparison gave it; otherwise the kind says which side the
// source entry is on.
void NodePaths(const TQNCmdDo& c, std::string& local, std::string& remote) {
    // An empty FileName means the entry is a folder, whose path is Dir alone.
    const std::string source = c.SourceEntry.FileName.empty()
                                   ? c.SourceEntry.Dir
                                   : JoinLocalPath(c.SourceEntry.Dir, c.SourceEntry.FileName);
    const std::string target = c.TargetName.empty() ? c.TargetDir : JoinRemotePath(c.TargetDir, c.TargetName);
    local = remote = "-";
    // Upload items and compared folders pair the source path with the target; downloads and remote
    // deletions rebuild the remote path from the source entry, and local deletions fill in only
    // the local side, leaving the other as "-".
    if (c.ListingFlag == 1 || c.ItemKind == SyncKind::Upload) {
        local = source;
        remote = target;
    } else if (c.ItemKind == SyncKind::Download) {
        remote = JoinRemotePath(c.SourceEntry.Dir, c.SourceEntry.FileName);
        local = c.TargetName.empty() ? c.TargetDir : JoinLocalPath(c.TargetDir, c.TargetName);
    } else if (c.ItemKind == SyncKind::RemoteDelete) {
        remote = JoinRemotePath(c.SourceEntry.Dir, c.SourceEntry.FileName);
    } else {
        local = source;
    }
}

// Prints only the children of node, never node itself, recursing depth first; "%*s" with an empty
// string pads depth*2 spaces, so a grandchild of the root (depth 1) is indented 2 spaces.
void PrintItems(const TSyncItem& node, int depth) {
    for (const auto& child : node.Children) {
        const TQNCmdDo& c = *child->Cmd;
        std::string local, remote;
        NodePaths(c, local, remote);
        // Folders show a word instead of a byte count.
        const std::string size = c.SourceEntry.IsDir ? "目录" : std::to_string(c.SourceEntry.FileSize);
        std::printf("%*s%s  %s  %s  %s\n", depth * 2, "", KindName(c.ItemKind), PrintableText(local).c_str(),
                    PrintableText(remote).c_str(), size.c_str());
        PrintItems(*child, depth + 1);
    }
}

} // namespace

// Resolves the site, merges command-line options over the site's compare settings, runs the
// comparison with a handler that cancels every question, then prints settings, unknown and stale
// remote folders, cancelled questions and the item tree.
int CmdCompare(const CliContext& ctx, const Args& args) {
    // Help is recognised only as the sole argument; elsewhere --help takes the next word as a
    // value and then fails as an unknown option.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    TCompareArgs a;
    std::string error;
    if (!ParseArgs(args, a, error)) return Usage(error + "\n" + kUsage);

    TFTPMangeData site;
    std::string workDir;
    int exitCode = kExitOk;
    // LoadStoredSite sets exitCode itself when the site cannot be found or the store read.
    if (!LoadStoredSite(ctx, a.site, site, workDir, exitCode)) return exitCode;

    TExCompBuffer s;
    // The default 3 is 1 greater plus 2 smaller, so any size difference counts.
    s.LengthCondition = a.length.value_or(SlotCondition(site, SiteOpt::LenCompare, 3));
    s.DateCondition = a.date.value_or(SlotCondition(site, SiteOpt::DateCompare, CompCond::NotCompared));
    // Only a stored 1 selects "both"; every other stored value means "either".
    s.CombineMode = a.mode.value_or(GetSiteOption(site, SiteOpt::CompareMode) == 1 ? 1 : 0);
    const int32_t mode = GetSiteOption(site, SiteOpt::SyncMode);
    // A stored SyncMode outside 0..2 falls back to upload.
    s.SyncDirection = a.direction ? *a.direction : static_cast<uint8_t>(mode >= 0 && mode <= 2 ? mode : int32_t{SyncDir::Upload});
    s.CompareSource = a.source.value_or(CompSource::ListCache);
    // Upload records only say what went up: they cannot drive a download.
    if (s.CompareSource == CompSource::UploadRecords && s.SyncDirection != SyncDir::Upload)
        return Usage("--source records needs --direction up");
    s.DeleteOption = a.deleteFiles ? 1 : 0;
    // Never deleting leaves nothing to ask about.
    s.AskBeforeDelete = a.deleteFiles && GetSiteOption(site, SiteOpt::SyncDeleteAsk) != 0;
    // With upload records the question flag is forced on regardless of --delete or the site
    // setting.
    if (s.CompareSource == CompSource::UploadRecords) s.AskBeforeDelete = true;  // as the comparison does
    s.LocalDir = a.local.value_or(site.LocalPath);
    s.RemoteDir = a.remote.value_or(site.RemotePath);
    // An empty remote directory means the server root.
    if (s.RemoteDir.empty()) s.RemoteDir = "/";
    if (s.LocalDir.empty()) return Usage("the site has no local directory: give --local DIR");
    LoadSiteFilters(s, site);

    // An unreadable local folder would only make the server's side look superfluous.
    if (!DirExists(s.LocalDir) || access(s.LocalDir.c_str(), R_OK | X_OK) != 0)
        return Failed("cannot read the local folder " + PrintableText(s.LocalDir));
    // The site's cache folder is looked up under the working directory's data folder; without it
    // there are no listings to compare against.
    const std::optional<std::string> siteFolder = SiteCacheFolder(JoinLocalPath(workDir, kFtpDataDirName), site);
    if (!siteFolder) return Failed("the site has no usable working folder");

    std::vector<std::string> cancelled;
    // Each question is logged as one line and answered false, which counts as cancelled; the
    // lambda holds cancelled by reference, so it must not outlive this function.
    const TCompareAskHandler ask = [&cancelled](const TQNFileData* local, const TQNFileData* remote,
                                                bool deleteQuestion, int32_t, TCompareAnswer&) {
        std::string line = deleteQuestion ? "删除" : "上传或下载";
        line += "  " + (local ? PrintableText(JoinLocalPath(local->Dir, local->FileName)) : std::string("-"));
        line += "  " + (remote ? PrintableText(JoinRemotePath(remote->Dir, remote->FileName)) : std::string("-"));
        cancelled.push_back(std::move(line));
        return false;
    };
    // Runs the comparison; the handler is invoked during this call, so cancelled is complete once
    // it returns.
    const TCompareResult result = CompareSiteFolders(s, site, *siteFolder, site.SiteName, ask);

    // Settings first, then folder notices and cancelled questions, then the items, so the notices
    // precede the tree they affect.
    PrintSettings(s);
    for (const std::string& dir : result.UnknownRemoteDirs) std::printf("未知  %s\n", PrintableText(dir).c_str());
    for (const std::string& dir : result.StaleRemoteDirs) std::printf("过期  %s\n", PrintableText(dir).c_str());
    for (const std::string& line : cancelled) std::printf("取消  %s\n", line.c_str());
    // A root marked NoNewFiles replaces the item list with a single line.
    if (result.Root->Cmd->ItemKind == SyncKind::NoNewFiles) std::printf("无新文件\n");
    else PrintItems(*result.Root, 0);
    std::fflush(stdout);
    // Differences do not change the exit code; only parse, lookup and read failures do.
    return kExitOk;
}

} // namespace tq::cli
