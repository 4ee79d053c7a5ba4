/*
 * Turns folder comparisons into transfer-queue jobs. BuildCompareJob runs CompareSiteFolders
 * outside the queue lock, then takes all queue locks and copies the result tree under a new
 * top-level group row. BuildOneKeyJob feeds it fixed per-site settings and no ask handler.
 * BuildMirrorJob duplicates a finished main job for a mirror site. Each builder sets Building
 * before adding children and clears it before UpdateRow.
 */
#include "ftp/SyncJobs.h"

#include "foundation/PathUtils.h"

namespace tq {

namespace {

// Depth-first: each added queue item becomes the parent of that child's own children, so the queue
// tree keeps the comparison tree's shape. Every Cmd is moved out, so the comparison nodes'
// commands must not be used afterwards.
void AddNodes(TFTPUOLDrive& queue, TQNUOLCmddo& parent, TSyncItem& node, const TFTPMangeData& site) {
    for (auto& child : node.Children) {
        TQNUOLCmddo* added = queue.AddCommandItem(&parent, std::move(child->Cmd), site);
        AddNodes(queue, *added, *child, site);
    }
}

} // namespace

TQNUOLCmddo* BuildCompareJob(TFTPUOLDrive& queue, const TExCompBuffer& settings, const TFTPMangeData& site,
                             const std::string& siteFolder, bool oneKey, const TCompareAskHandler& ask,
                             std::vector<std::string>* unknown, std::vector<std::string>* stale) {
    const std::string name = site.SiteName + (oneKey ? kOneKeyJobSuffix : kCompareJobSuffix);
    TCompareResult result = CompareSiteFolders(settings, site, siteFolder, name, ask);
    // The folder lists are copied before the lock is taken, so the queue stays locked only while
    // rows are added.
    if (unknown) *unknown = result.UnknownRemoteDirs;
    if (stale) *stale = result.StaleRemoteDirs;
    TFTPUOLDrive::TAllLocks locked(queue);

    TQNUOLCmddo* job = queue.AddCommandItem(nullptr, std::move(result.Root->Cmd), site);
    job->IsGroup = true;
    job->Building = true;
    job->Cmd().Expanded = 2;
    AddNodes(queue, *job, *result.Root, site);
    // A job that received no items is marked fFTPUOLNOFILE instead of staying an empty group.
    if (job->Children.empty()) job->Cmd().ItemKind = fFTPUOLNOFILE;
    job->Building = false;
    queue.UpdateRow(*job);
    return job;
}

TExCompBuffer OneKeySettings(const TFTPMangeData& site) {
    TExCompBuffer s;
    s.AskWhenBothChanged = false;
    s.DeleteOption = 0;
    s.LengthCondition = GetSiteOption(site, SiteOpt::LenCompare);
    s.DateCondition = GetSiteOption(site, SiteOpt::DateCompare);
    s.CombineMode = GetSiteOption(site, SiteOpt::CompareMode);
    s.CompareSource = CompSource::UploadRecords;
    s.LocalDir = site.LocalPath;
    // An empty remote path means the server's root.
    s.RemoteDir = site.RemotePath.empty() ? "/" : site.RemotePath;
    s.SyncDirection = SyncDir::Upload;
    s.AutoListServer = false;
    s.AskBeforeDelete = false;
    LoadSiteFilters(s, site);
    return s;
}

TQNUOLCmddo* BuildOneKeyJob(TFTPUOLDrive& queue, const TFTPMangeData& site, const std::string& siteFolder) {
    // Never asks: a question counts as cancelled.
    return BuildCompareJob(queue, OneKeySettings(site), site, siteFolder, true, {});
}

TQNUOLCmddo* BuildMirrorJob(TFTPUOLDrive& queue, const TQNUOLCmddo& mainJob, const TFTPMangeData& mirror) {
    TFTPUOLDrive::TAllLocks locked(queue);
    auto root = TFTPUOLDrive::NewItem();
    *root->ItemCommand = mainJob.Cmd();
    root->Cmd().SourceEntry.FileName = mirror.SiteName + kOneKeyJobSuffix;
    CopyFTPMangeData(mirror, root->ItemSite, false);
    root->IsGroup = mainJob.IsGroup;
    root->NoExistCheck = mainJob.NoExistCheck;
    root->Building = true;
    TQNUOLCmddo* job = queue.AddTopItem(std::move(root));
    // The subtree is copied only after AddTopItem, so the copies attach to the queued row and
    // carry the mirror's site.
    queue.CopySubtreeForSite(mainJob, *job, mirror);
    if (job->Children.empty()) job->Cmd().ItemKind = fFTPUOLNOFILE;
    job->Building = false;
    queue.UpdateRow(*job);
    return job;
}

// An unchecked main site drops its mirrors too. A checked main with no checked mirrors still
// yields a run. For example, main A (checked) with mirrors B (checked) and C (not), plus main D
// (not), gives one run: {A, [B]}.
std::vector<TOneKeyRun> CheckedOneKeySites(const std::vector<TOneKeySite>& list) {
    std::vector<TOneKeyRun> runs;
    for (const TOneKeySite& main : list) {
        if (!main.Checked) continue;
        TOneKeyRun run;
        run.MainID = main.SiteID;
        for (const TOneKeySite& m : main.Mirrors)
            if (m.Checked) run.MirrorIDs.push_back(m.SiteID);
        runs.push_back(run);
    }
    return runs;
}

} // namespace tq
