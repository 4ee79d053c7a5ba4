/*
 * Compares a local folder tree with what the site's listing cache or upload records know of the
 * remote tree, and builds a tree of sync commands. CompareSiteFolders loads the chosen cache index
 * once, fills a CompDiskPathAndSaveDataInfo context and calls CompareDirs on the root. CompareDirs
 * reads one local folder and the cached remote entries, matches them by upper-case name and turns
 * each pair or lone entry into a command through MakeSyncItem. It hangs transfers under the
 * folder's item and deletions under the context's DeleteParent, then recurses into local folders
 * whose item is an upload. Remote folders without a current cache entry are collected into the
 * result, and empty folders marked PruneIfEmpty are removed at the end.
 */
#include "ftp/NewComp.h"

#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "ftp/FtpMange.h"
#include "ftp/FtpParse.h"
#include "ftp/ListCache.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unistd.h>

namespace tq {

// Display name of a condition code: codes 0 to 7 index the table, and any other code gives an
// empty string.
std::string ConditionName(int32_t code) {
    static constexpr const char* kNames[8] = {" ", "大于", "小于", "不同", "相同", "大于等于", "小于等于", "不比较"};
    return code >= 0 && code <= 7 ? kNames[code] : "";
}

// Keeps a pointer to site, so site must outlive settings for as long as CompareFilter is used; the
// filters are loaded once here.
void LoadSiteFilters(TExCompBuffer& settings, const TFTPMangeData& site) {
    settings.FilterSite = &site;
    settings.Filters = LoadFilters(site);
}

// With no site loaded (FilterSite null) every name passes; otherwise localSide is passed on to
// PassesFilter.
bool CompareFilter(const TExCompBuffer& settings, const std::string& name, bool isDir, bool localSide) {
    if (!settings.FilterSite) return true;
    return PassesFilter(settings.Filters, name, isDir, localSide);
}

// Three-way comparison: 1 when a is larger, -1 when smaller, 0 when equal.
int CompareSizes(int64_t a, int64_t b) {
    return a > b ? 1 : (a < b ? -1 : 0);
}

// Checks the fields against the Gregorian calendar; a date that fails here makes any date
// condition fail in MatchCriteria.
bool IsValidFileDate(const TQNFileData& e) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (e.Year < 1 || e.Year > 9999 || e.Month < 1 || e.Month > 12 || e.Day < 1) return false;
    // Gregorian leap rule: 2024 and 2000 are leap years and 1900 is not, so 29 February 1900 is
    // refused.
    const bool leap = (e.Year % 4 == 0 && e.Year % 100 != 0) || e.Year % 400 == 0;
    const int days = kDays[e.Month - 1] + (e.Month == 2 && leap ? 1 : 0);
    return e.Day <= days && e.Hour < 24 && e.Minute < 60 && e.Second < 60 && e.MilliSecond < 1000;
}

// Three-way comparison of the fields only; it does not check validity, which MatchCriteria does
// before calling it.
int CompareFileDates(const TQNFileData& a, const TQNFileData& b) {
    // Field by field from the year down orders valid dates as their date-times do.
    const auto key = [](const TQNFileData& e) {
        return std::tie(e.Year, e.Month, e.Day, e.Hour, e.Minute, e.Second, e.MilliSecond);
    };
    if (key(a) > key(b)) return 1;
    if (key(a) < key(b)) return -1;
    return 0;
}

namespace {

// Whether comparison result r (-1, 0, 1) is one the code accepts.
bool CodeAccepts(int32_t code, int r) {
    // The code is a bit set of Greater, Smaller and Equal; NotCompared accepts every result.
    if (code == CompCond::NotCompared) return true;
    // Example: r = 0 picks Equal, so a code holding Greater and Equal accepts it, while Greater
    // alone does not.
    const int32_t bit = r > 0 ? CompCond::Greater : (r < 0 ? CompCond::Smaller : CompCond::Equal);
    return (code & bit) != 0;
}

// Names match by their upper case (letters a to z only).
std::string MatchKey(const std::string& name) {
    return UpperCase(name);
}

// The remote folder's entries and what is known of them.
enum class TRemoteSide { Current, Stale, Unknown };

} // namespace

// Decides whether a local/remote pair differs enough to sync. A date condition also needs both
// dates valid. CombineMode 1 needs both conditions, 0 either one, and any other mode rejects the
// pair. With mode 0 and the date not compared, datePasses stays true, so every pair passes
// whatever its sizes.
bool MatchCriteria(const TQNFileData& local, const TQNFileData& remote, const TCompareCriteria& criteria) {
    bool datePasses = true;
    if (criteria.DateCondition != CompCond::NotCompared)
        datePasses = IsValidFileDate(local) && IsValidFileDate(remote) &&
                     CodeAccepts(criteria.DateCondition, CompareFileDates(local, remote));
    const bool lengthPasses =
        CodeAccepts(criteria.LengthCondition, CompareSizes(local.FileSize, remote.FileSize));
    switch (criteria.CombineMode) {
    case 1: return datePasses && lengthPasses;
    case 0: return datePasses || lengthPasses;
    default: return false;
    }
}

// SourceEntry becomes a copy of source; target supplies TargetDir and TargetName, and when it is
// null the callers set them.
std::unique_ptr<TQNCmdDo> NewSyncCommand(uint8_t kind, const TQNFileData* target, const TQNFileData& source) {
    auto cmd = NewCmd(FtpCmd::End);
    CopyFileData(source, cmd->SourceEntry);
    // DateTime is assigned explicitly, so the command carries source's DateTime whatever
    // CopyFileData copies.
    cmd->SourceEntry.DateTime = source.DateTime;
    if (target) {
        cmd->TargetDir = target->Dir;
        cmd->TargetName = target->FileName;
    }
    cmd->ItemKind = kind;
    return cmd;
}

namespace {

// Folder and name of a local path (at the last "/").
void SplitLocalPath(const std::string& path, std::string& dir, std::string& name) {
    // Examples: "/a/b.txt" gives "/a" and "b.txt", "/x" gives "/" and "x", "x" gives an empty
    // folder and "x", and "a/" gives an empty name.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir.clear();
        name = path;
        return;
    }
    dir = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
}

// Turns a pair found on both sides into a transfer. With a fixed direction the existing target is
// simply overwritten. In both-ways mode, or when AskWhenBothChanged forces the question, the ask
// handler decides direction and action; preset tells it the configured direction (2 for upload, 3
// for download, 1 otherwise).
std::unique_ptr<TQNCmdDo> MakeBothSides(const TQNFileData& local, const TQNFileData& remote,
                                        CompDiskPathAndSaveDataInfo& ctx, uint8_t direction) {
    uint8_t d = direction;
    int32_t preset = 1;
    if (ctx.AskWhenBothChanged && d != SyncDir::Both) {
        preset = d == SyncDir::Upload ? 2 : 3;
        d = SyncDir::Both;
    }
    // Reached only when the question is not forced: the existing target is overwritten without
    // asking.
    if (d == SyncDir::Upload || d == SyncDir::Download) {
        auto cmd = d == SyncDir::Upload ? NewSyncCommand(SyncKind::Upload, &remote, local)
                                        : NewSyncCommand(SyncKind::Download, &local, remote);
        cmd->ExistCheck = kAnswerOverwriteExisting;
        return cmd;
    }
    TCompareAnswer answer;
    // No handler, or a handler that returns false, skips the pair.
    if (!ctx.AskHandler || !ctx.AskHandler(&local, &remote, false, preset, answer)) return nullptr;
    const bool upload = answer.Direction == kAskDirectionUpload;
    if (!upload && answer.Direction != kAskDirectionDownload) return nullptr;
    // An upload targets the remote entry's place, and a download targets the local entry's place.
    auto cmd = upload ? NewSyncCommand(SyncKind::Upload, &remote, local)
                      : NewSyncCommand(SyncKind::Download, &local, remote);
    switch (answer.Action) {
    case kAnswerOverwriteExisting:
        cmd->ExistCheck = kAnswerOverwriteExisting;
        return cmd;
    case kAnswerRenameExisting: {
        // The new path is split with the rules of the side being written: remote rules for an
        // upload, local rules for a download.
        std::string dir, name;
        if (upload)
            SplitRemotePath(answer.NewPath, dir, name);
        else
            SplitLocalPath(answer.NewPath, dir, name);
        // A rename without a new name would write over the file after all.
        if (name.empty()) return nullptr;
        cmd->ExistCheck = kAnswerRenameExisting;
        cmd->TargetDir = dir;
        cmd->TargetName = name;
        return cmd;
    }
    case kAnswerResumeExisting:
        cmd->ExistCheck = kAnswerResumeExisting;
        // Resuming starts at the size of the file being continued: the remote copy for an upload,
        // the local copy for a download.
        cmd->RestartOffset = upload ? remote.FileSize : local.FileSize;
        return cmd;
    default:  // 5 skip, or an answer this code does not know
        return nullptr;
    }
}

// The delete question (or its fixed answer); true: delete.
bool ConfirmDelete(const TQNFileData* local, const TQNFileData* remote, CompDiskPathAndSaveDataInfo& ctx) {
    // Preset 0 and the true flag mark this as the delete question; no handler, or a call that
    // returns false, means keep.
    TCompareAnswer answer;
    if (!ctx.AskHandler || !ctx.AskHandler(local, remote, true, 0, answer)) return false;
    return answer.Action == kAnswerDelete;
}

} // namespace

// Builds the command for one entry, where null means the entry is absent on that side. A lone
// local entry is uploaded into remoteDir below its OtherDir, or deleted in download direction. A
// lone remote entry is downloaded into localDir unless the direction is upload, where it may be
// deleted. Every deletion needs DeleteOption and remoteKnown, so a stale or unknown remote folder
// deletes nothing.
std::unique_ptr<TQNCmdDo> MakeSyncItem(const TQNFileData* local, const TQNFileData* remote,
                                       CompDiskPathAndSaveDataInfo& ctx, uint8_t direction,
                                       bool remoteKnown, const std::string& remoteDir,
                                       const std::string& localDir) {
    if (local && remote) {
        auto cmd = MakeBothSides(*local, *remote, ctx, direction);
        // An upload record knows the name only in upper case; the file on the server
        // carries the local name, so that is the one to write over.
        if (cmd && ctx.CompareSource == CompSource::UploadRecords && cmd->ItemKind == SyncKind::Upload &&
            cmd->ExistCheck != kAnswerRenameExisting)
            cmd->TargetName = local->FileName;
        return cmd;
    }
    if (local) {
        if (direction == SyncDir::Upload || direction == SyncDir::Both) {
            auto cmd = NewSyncCommand(SyncKind::Upload, nullptr, *local);
            // OtherDir may hold backslashes; they become slashes before it is joined below
            // remoteDir.
            cmd->TargetDir = JoinRemotePath(remoteDir, ReplaceChar('\\', '/', local->OtherDir));
            cmd->TargetName = local->FileName;
            cmd->ExistCheck = kAnswerOverwriteExisting;
            return cmd;
        }
        // Download direction: the local entry is superfluous only when the remote folder
        // is known to lack it.
        if (direction != SyncDir::Download || !ctx.DeleteOption || !remoteKnown) return nullptr;
        // With AskBeforeDelete the handler must answer delete; without it the local entry is
        // deleted unasked.
        if (ctx.AskBeforeDelete && !ConfirmDelete(local, nullptr, ctx)) return nullptr;
        auto cmd = NewSyncCommand(SyncKind::LocalDelete, nullptr, *local);
        cmd->ExistCheck = kExistCheckDelete;
        return cmd;
    }
    // Both sides null: nothing to do.
    if (!remote) return nullptr;
    if (direction == SyncDir::Upload) {
        // Without the question the server's files stay: deleting them unasked is not
        // something the settings say plainly enough.
        if (!ctx.DeleteOption || !ctx.AskBeforeDelete || !remoteKnown) return nullptr;
        if (!ConfirmDelete(nullptr, remote, ctx)) return nullptr;
        auto cmd = NewSyncCommand(SyncKind::RemoteDelete, nullptr, *remote);
        cmd->ExistCheck = kExistCheckDelete;
        return cmd;
    }
    // Any direction other than upload, such as download or both ways, copies the lone remote entry
    // down.
    auto cmd = NewSyncCommand(SyncKind::Download, nullptr, *remote);
    cmd->TargetDir = localDir;
    // The name comes from the server: it becomes a local name only in its safe form.
    cmd->TargetName = SanitizeFileName(remote->FileName);
    cmd->ExistCheck = kAnswerOverwriteExisting;
    // A fresh download starts at offset 0.
    cmd->RestartOffset = 0;
    return cmd;
}

// Compares one local folder with its remote counterpart and hangs the resulting items under
// parent, then recurses. ctx is shared by the whole recursion: the direction and ask settings, the
// cache index and the two lists of remote folders that lacked a current cache entry.
void CompareDirs(const std::string& localDir, const std::string& remoteDir, const std::string& relDir,
                 TSyncItem& parent, CompDiskPathAndSaveDataInfo& ctx) {
    // In upload-record mode these settings are overwritten in ctx, so they hold for every later
    // folder and for the caller as well.
    if (ctx.CompareSource == CompSource::UploadRecords) {
        ctx.SyncDirection = SyncDir::Upload;
        ctx.AskBeforeDelete = true;
    }
    const TExCompBuffer* settings = ctx.FilterSettings;

    // A local folder that cannot be read is not an empty one: it must not make the
    // server's files look superfluous.
    const bool localKnown = access(localDir.c_str(), R_OK | X_OK) == 0 && DirExists(localDir);
    TQNFileDataList localDirs, localFiles;
    const TScanFilter localFilter = [settings](const std::string& name, bool isDir) {
        return !settings || CompareFilter(*settings, name, isDir, true) ? 1 : 0;
    };
    ScanLocalTree(localDir, localDirs, localFiles, 0, relDir, localFilter, false);

    TQNFileDataList remote;
    const TDirBuffFilter remoteFilter = [settings](const std::string& name, bool isDir) {
        return !settings || CompareFilter(*settings, name, isDir, false);
    };
    // Without an index every lookup fails, so every remote folder counts as unknown.
    static const TQNDirBuffList kNoIndex;
    const TQNDirBuffList& index = ctx.CacheIndex ? *ctx.CacheIndex : kNoIndex;
    TRemoteSide side = TRemoteSide::Unknown;
    if (ctx.CompareSource == CompSource::UploadRecords) {
        // No records for the folder means nothing was uploaded there: a known state.
        LoadUploadRecords(remoteDir, ctx.CacheFolder, index, remoteFilter, remote);
        side = TRemoteSide::Current;
    } else {
        // The listing is read with the rules of the site's server type.
        const int32_t type = ctx.ContextSite ? GetSiteOption(*ctx.ContextSite, SiteOpt::ServerType) : 0;
        // A server type outside the known range falls back to auto-detection.
        const uint8_t serverType = type >= 0 && type < kFtpServerTypeCount ? static_cast<uint8_t>(type)
                                                                          : static_cast<uint8_t>(ftpstAutoDetect);
        // The listing comes from the first entry even when it is stale; an entry found by
        // FindDirBuff makes the folder current, otherwise it counts as stale.
        if (LoadCachedListing(remoteDir, ctx.CacheFolder, index, remoteFilter, serverType, remote)) {
            side = FindDirBuff(remoteDir, index) ? TRemoteSide::Current : TRemoteSide::Stale;
        } else {
            // The list is emptied, so a failed load leaves the folder with no remote entries.
            FreeFileDataList(remote);
        }
        // These lists end up in the result's UnknownRemoteDirs and StaleRemoteDirs.
        if (side == TRemoteSide::Unknown) ctx.UnknownRemoteDirs.push_back(remoteDir);
        if (side == TRemoteSide::Stale) ctx.StaleRemoteDirs.push_back(remoteDir);
    }
    const bool remoteKnown = side == TRemoteSide::Current;

    // Matching by name: the first unmatched remote entry of equal key wins.
    std::unordered_map<std::string, std::vector<size_t>> byKey;
    byKey.reserve(remote.size());
    // Indices are pushed from the highest down, so back() is the lowest. Example: remote "a.TXT"
    // at 2 and "A.txt" at 5 give key "A.TXT" the list [5, 2]; the first local "A.txt" takes 2, the
    // next one takes 5, and a third finds none.
    for (size_t i = remote.size(); i-- > 0;) byKey[MatchKey(remote[i]->FileName)].push_back(i);
    std::vector<bool> matched(remote.size(), false);
    const auto takeMatch = [&](const TQNFileData& local) -> const TQNFileData* {
        auto it = byKey.find(MatchKey(local.FileName));
        if (it == byKey.end() || it->second.empty()) return nullptr;
        const size_t i = it->second.back();  // lowest index: stored in reverse
        it->second.pop_back();
        matched[i] = true;
        return remote[i].get();
    };

    std::vector<std::unique_ptr<TQNCmdDo>> made;
    std::vector<size_t> descend;  // indices into made

    // Files are matched before folders, so a file takes a same-key remote entry first, whether
    // that entry is a file or a folder.
    for (const auto& file : localFiles) {
        const TQNFileData* match = takeMatch(*file);
        std::unique_ptr<TQNCmdDo> cmd;
        if (match) {
            // A matched pair that fails the criteria gets no item, so the file is treated as
            // equal.
            if (MatchCriteria(*file, *match, ctx.Criteria))
                cmd = MakeSyncItem(file.get(), match, ctx, ctx.SyncDirection, remoteKnown, remoteDir, localDir);
        } else {
            cmd = MakeSyncItem(file.get(), nullptr, ctx, ctx.SyncDirection, remoteKnown, remoteDir, localDir);
        }
        if (cmd) made.push_back(std::move(cmd));
    }
    for (const auto& folder : localDirs) {
        const TQNFileData* match = takeMatch(*folder);
        if (match) {
            // A folder on both sides is always entered; it goes again if nothing in it differs.
            auto cmd = MakeSyncItem(folder.get(), nullptr, ctx, SyncDir::Upload, remoteKnown, remoteDir, localDir);
            if (!cmd) continue;
            cmd->Expanded = 2;
            cmd->PruneIfEmpty = true;
            descend.push_back(made.size());
            made.push_back(std::move(cmd));
            continue;
        }
        auto cmd = MakeSyncItem(folder.get(), nullptr, ctx, ctx.SyncDirection, remoteKnown, remoteDir, localDir);
        if (!cmd) continue;
        // Only upload items are descended into; a local folder that is to be deleted is not.
        if (cmd->ItemKind == SyncKind::Upload) descend.push_back(made.size());
        if (ctx.CompareSource == CompSource::UploadRecords) cmd->PruneIfEmpty = true;
        made.push_back(std::move(cmd));
    }
    // Remote-only entries are considered only with the listing cache, so in upload-record mode
    // remote entries never cause downloads or remote deletions.
    if (ctx.CompareSource == CompSource::ListCache) {
        for (size_t i = 0; i < remote.size(); ++i) {
            if (matched[i]) continue;
            // A remote entry counts as superfluous only when the local folder was readable and the
            // remote listing is current.
            auto cmd = MakeSyncItem(nullptr, remote[i].get(), ctx, ctx.SyncDirection, remoteKnown && localKnown,
                                    remoteDir, localDir);
            if (cmd) made.push_back(std::move(cmd));
        }
    }

    // The folder's content is decided here: a worker that creates it queues nothing more.
    parent.Cmd->ItemState = 3;
    parent.Cmd->ListingFlag = 1;
    // The parent's kind follows the direction: upload, download or both ways.
    const uint8_t code = ctx.SyncDirection == SyncDir::Upload     ? SyncKind::Upload
                         : ctx.SyncDirection == SyncDir::Download ? SyncKind::Download
                                                                  : SyncKind::BothWays;
    parent.Cmd->ItemKind = code;

    std::vector<TSyncItem*> descendItems;
    std::vector<TSyncItem*> madeItems(made.size(), nullptr);
    TSyncItem& deleteParent = ctx.DeleteParent ? *ctx.DeleteParent : parent;
    std::vector<std::unique_ptr<TSyncItem>> deletes;
    // Each item is marked OffsetPreset. Transfers go under parent, and deletions go under
    // DeleteParent (the root in CompareSiteFolders), so they gather in one place.
    for (size_t i = 0; i < made.size(); ++i) {
        made[i]->OffsetPreset = true;
        auto item = std::make_unique<TSyncItem>();
        const bool transfer = made[i]->ItemKind == SyncKind::Upload || made[i]->ItemKind == SyncKind::Download;
        item->Cmd = std::move(made[i]);
        // The raw pointer stays valid after the unique_ptr is moved into a Children vector,
        // because the TSyncItem itself does not move; the descent below relies on it.
        madeItems[i] = item.get();
        if (transfer)
            parent.Children.push_back(std::move(item));
        else
            deletes.push_back(std::move(item));
    }
    for (auto& item : deletes) deleteParent.Children.push_back(std::move(item));

    // Recursion runs after all items are attached, with relDir empty, into the local and remote
    // folders of the same name.
    for (size_t i : descend) {
        TSyncItem& folder = *madeItems[i];
        const std::string name = folder.Cmd->SourceEntry.FileName;
        CompareDirs(JoinLocalPath(localDir, name), JoinRemotePath(remoteDir, name), "", folder, ctx);
    }
}

namespace {

// Prunes below item; true when item itself is to go.
bool PruneBelow(TSyncItem& item) {
    // Post-order: children are pruned first, so a folder that holds only prunable empty folders
    // becomes empty and goes too.
    auto& c = item.Children;
    c.erase(std::remove_if(c.begin(), c.end(), [](const std::unique_ptr<TSyncItem>& child) {
                return PruneBelow(*child);
            }),
            c.end());
    // Only folder items marked PruneIfEmpty are removed; other empty items stay.
    return item.Children.empty() && item.Cmd && item.Cmd->PruneIfEmpty && item.Cmd->SourceEntry.IsDir;
}

} // namespace

// The root itself is never removed, only its descendants.
void PruneEmptyFolders(TSyncItem& root) {
    auto& c = root.Children;
    c.erase(std::remove_if(c.begin(), c.end(),
                           [](const std::unique_ptr<TSyncItem>& child) { return PruneBelow(*child); }),
            c.end());
}

// Builds the whole comparison for one site. The cache index is read once here and not reloaded
// during the walk. ctx points at index, settings and site, which all live until the walk ends. The
// root item is an upload of the local root, shown as jobName, into RemoteDir, and it also collects
// every deletion.
TCompareResult CompareSiteFolders(const TExCompBuffer& settings, const TFTPMangeData& site,
                                  const std::string& siteFolder, const std::string& jobName,
                                  const TCompareAskHandler& ask) {
    TQNDirBuffList index;
    CompDiskPathAndSaveDataInfo ctx;
    ctx.ContextSite = &site;
    ctx.CacheFolder = settings.CompareSource == CompSource::UploadRecords ? UploadRecordFolder(siteFolder)
                                                                          : ListCacheFolder(siteFolder);
    LoadDirBuffIndex(DirBuffIndexFile(ctx.CacheFolder), index);
    ctx.CacheIndex = &index;
    ctx.FilterSettings = &settings;
    ctx.Criteria = {settings.LengthCondition, settings.DateCondition, settings.CombineMode};
    ctx.CompareSource = settings.CompareSource;
    ctx.SyncDirection = settings.SyncDirection;
    ctx.AskBeforeDelete = settings.AskBeforeDelete;
    // Only the low byte of DeleteOption counts.
    ctx.DeleteOption = (settings.DeleteOption & 0xFF) != 0;
    ctx.AskWhenBothChanged = settings.AskWhenBothChanged;
    ctx.AskHandler = ask;

    TCompareResult result;
    result.Root = std::make_unique<TSyncItem>();
    TQNFileData rootEntry;
    rootEntry.IsDir = true;
    rootEntry.Dir = settings.LocalDir;
    rootEntry.FileName = jobName;
    result.Root->Cmd = NewSyncCommand(SyncKind::Upload, nullptr, rootEntry);
    result.Root->Cmd->TargetDir = settings.RemoteDir;
    result.Root->Cmd->Expanded = 2;
    ctx.DeleteParent = result.Root.get();

    CompareDirs(settings.LocalDir, settings.RemoteDir, "", *result.Root, ctx);
    PruneEmptyFolders(*result.Root);
    // CompareDirs gave the root a direction kind; when nothing is left after pruning it becomes
    // NoNewFiles.
    if (result.Root->Children.empty()) result.Root->Cmd->ItemKind = SyncKind::NoNewFiles;
    result.UnknownRemoteDirs = std::move(ctx.UnknownRemoteDirs);
    result.StaleRemoteDirs = std::move(ctx.StaleRemoteDirs);
    return result;
}

} // namespace tq
