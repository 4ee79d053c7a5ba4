/*
 * Carries out category commands on the download store's tree: listing, creating, moving, deleting
 * and re-pointing categories, reading their statistics, and importing disk files as completed
 * jobs. Categories are found by ID through FindClass, and the commands that change the tree call
 * SaveTree once their changes succeed. Folder import walks the disk with lstat in name order,
 * adding regular files as completed jobs and subfolders as new subcategories. ChangeClassDir
 * recurses into subcategories before MoveClassFiles copies its own jobs' files and repacks them
 * under store lock 3.
 */
#include "ui/ClassCommands.h"

#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace tq {

namespace {

// Deeper folders than this are not imported: a loop of bind mounts must end somewhere.
constexpr int kMaxImportDepth = 64;

bool IsUserClass(const TQNIndexData* c) {
    return c && c->IsClass && c->ID >= 10000;
}

// Trailing slashes are dropped first, but a lone "/" is kept. So "/a/b/" gives "b", "/" gives "/",
// and a path without a slash comes back whole.
std::string LastPathElement(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The entries of a folder without "." and "..", in name order, with their lstat data.
struct TEntry {
    std::string Name;
    struct stat St {};
};

// A folder that cannot be opened gives an empty list, and an entry whose lstat fails is left out.
// Sorting by name makes the import order independent of readdir order.
std::vector<TEntry> ListEntries(const std::string& dir) {
    std::vector<TEntry> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        TEntry entry;
        entry.Name = name;
        if (::lstat(JoinLocalPath(dir, name).c_str(), &entry.St) != 0) continue;
        out.push_back(std::move(entry));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const TEntry& a, const TEntry& b) { return a.Name < b.Name; });
    return out;
}

// The category's job, done and byte counters grow only after AddNode succeeds. A false return or
// an exception from it leaves them untouched.
bool AddCompletedJob(TQNDataSaveTree& store, TQNIndexData& category, const std::string& dir,
                     const std::string& name, int64_t size) {
    auto job = NewJobData();
    TDLMangeData& d = *job->Data;
    d.SavePath = dir;
    d.FileName = name;
    d.FileSize = size;
    d.DoneSize = size;
    d.State = kJobCompleted;
    try {
        if (!store.AddNode(&category, *job, -1, nullptr)) return false;
    } catch (const std::exception&) {
        return false;
    }
    ++category.JobCount;
    ++category.DoneCount;
    category.DoneBytes += size;
    return true;
}

// A level's files are added before its subfolders are entered. A folder at depth kMaxImportDepth
// still gets its files but no subcategories, and a subfolder whose category cannot be made is
// skipped with everything below it.
int ImportLevel(TQNDataSaveTree& store, TQNIndexData& category, const std::string& dir, int depth) {
    const std::vector<TEntry> entries = ListEntries(dir);
    int added = 0;
    for (const TEntry& e : entries)
        if (S_ISREG(e.St.st_mode) && AddCompletedJob(store, category, dir, e.Name, e.St.st_size)) ++added;
    if (depth >= kMaxImportDepth) return added;
    for (const TEntry& e : entries) {
        if (!S_ISDIR(e.St.st_mode)) continue;  // lstat: a link to a folder is not one
        const std::string sub = JoinLocalPath(dir, e.Name);
        TQNIndexData* child = NewCategory(store, category.ID, e.Name, sub);
        if (child) added += ImportLevel(store, *child, sub, depth + 1);
    }
    return added;
}

// Returns false only when the folder cannot be made or PackClass throws. A job whose copy fails or
// throws keeps its old path and sets partialFailure, but it is still packed.
bool MoveClassFiles(TQNDataSaveTree& store, TQNIndexData& category, TJobList& jobs,
                    const std::string& dir, bool& partialFailure) {
    if (!DirExists(dir) && !ForceDirectories(dir)) return false;
    std::vector<TQNIndexData*> entries;
    for (auto& job : jobs) {
        if (!job->Data || !job->Index) continue;
        TDLMangeData& d = *job->Data;
        try {
            // The low byte of State picks the job's file: the finished file for a completed job,
            // the temporary file otherwise.
            const bool completed = (d.State & 0xFF) == kJobCompleted;
            std::string name = completed ? d.FileName : d.TempFileName;
            if (!name.empty() && d.SavePath != dir) {
                if (CopyFileToDir(d.SavePath, dir, name, true)) {
                    d.SavePath = dir;
                    (completed ? d.FileName : d.TempFileName) = name;
                } else {
                    partialFailure = true;
                }
            }
        } catch (const std::exception&) {
            partialFailure = true;
        }
        entries.push_back(job->Index.get());
    }
    // Lock 3 is held only while the records are repacked, not during the file copies.
    std::lock_guard<std::recursive_mutex> lock(store.LockObject(3));
    try {
        store.PackClass(category, entries);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

TClassItems ClassItemsOf(TQNDataSaveTree& store) {
    TClassItems items;
    store.Tree().ForEach([&](TQNTreeNode& n) {
        if (!n.Data || !n.Data->IsClass) return;
        TClassItem item;
        item.ID = n.Data->ID;
        item.ParentID = n.Parent && n.Parent->Data ? n.Parent->Data->ID : 0;
        for (const TQNTreeNode* p = n.Parent; p; p = p->Parent) ++item.Depth;
        item.ImageIndex = n.ImageIndex;
        item.Caption = n.Data->Caption;
        item.SavePath = n.Data->SavePath;
        items.push_back(std::move(item));
    });
    return items;
}

std::string NewClassFileBase(const std::string& storeDir) {
    std::string base = "ZLData";
    UniqueFileName(storeDir, base, "zli");
    return base;
}

TQNIndexData* NewCategory(TQNDataSaveTree& store, int32_t parentID, const std::string& caption,
                          const std::string& savePath) {
    TQNIndexData* parent = nullptr;
    if (parentID != 0) {
        parent = store.FindClass(parentID);
        if (!parent || !parent->IsClass) return nullptr;
    }
    auto rec = NewIndexData();
    rec->Caption = caption;
    rec->SavePath = savePath;
    rec->IsClass = 1;
    rec->FileBase = NewClassFileBase(store.StoreDir());
    TQNIndexData* added = nullptr;
    try {
        added = store.TQNCustomDataSaveTree::AddNode(parent, std::move(rec), -1, true);
        // The tree is saved only when the node was added. An exception from adding or saving
        // returns whatever was added so far, possibly null.
        if (added) store.SaveTree();
    } catch (const std::exception&) {
        return added;
    }
    return added;
}

TClassStats ClassStatsOf(TGloatData& g, int32_t classID) {
    TClassStats stats;
    TQNIndexData* c = g.Store().FindClass(classID);
    if (!c) return stats;
    // The root category sums the running snapshot instead of stored counters: every job adds to
    // Total, and completed ones add to Done and DoneBytes.
    if (c == g.RootNode()) {
        for (const TJobSnapshot& s : g.Snapshot(false)) {
            ++stats.Total;
            if (s.State == kJobCompleted) {
                ++stats.Done;
                stats.DoneBytes += s.DoneSize;
            }
        }
        return stats;
    }
    // Sums stored counters down the subtree. The starting category adds its counts but not to
    // SubCount, and a child that is not a category ends that branch.
    std::function<void(const TQNTreeNode&, bool)> add = [&](const TQNTreeNode& n, bool self) {
        if (!n.Data || !n.Data->IsClass) return;
        if (!self) ++stats.SubCount;
        stats.Total += n.Data->JobCount;
        stats.Done += n.Data->DoneCount;
        stats.DoneBytes += n.Data->DoneBytes;
        for (const auto& child : n.Children) add(*child, false);
    };
    if (c->Node) add(*c->Node, true);
    return stats;
}

bool MoveCategory(TQNDataSaveTree& store, int32_t classID, int32_t newParentID) {
    TQNIndexData* c = store.FindClass(classID);
    if (!IsUserClass(c) || !c->Node) return false;
    TQNTreeNode* parent = nullptr;
    if (newParentID != 0) {
        TQNIndexData* p = store.FindClass(newParentID);
        // Beyond non-categories, an active category or the running category is also refused as the
        // new parent.
        if (!p || !p->IsClass || !p->Node || p->ActiveClass == 1 || p->ID == kRunningClassID) return false;
        parent = p->Node;
    }
    // Slot 0 puts the node first under its new parent. ParentID changes only after the move
    // succeeded.
    if (!store.Tree().Move(c->Node, parent, 0)) return false;
    c->ParentID = newParentID;
    store.SaveTree();
    return true;
}

bool DeleteCategory(TGloatData& g, int32_t classID) {
    TQNDataSaveTree& store = g.Store();
    TQNIndexData* c = store.FindClass(classID);
    if (!IsUserClass(c) || !c->Node) return false;
    // The subtree's categories, deepest last; each one's jobs go to the deleted ones.
    std::vector<TQNIndexData*> doomed;
    std::function<void(TQNTreeNode&)> collect = [&](TQNTreeNode& n) {
        if (n.Data && n.Data->IsClass) doomed.push_back(n.Data.get());
        for (auto& child : n.Children) collect(*child);
    };
    collect(*c->Node);
    // Every category of the subtree is checked before any job moves, so a refusal leaves the store
    // unchanged.
    for (TQNIndexData* cat : doomed) {
        if (cat->ID == kDeletedClassID || cat->ActiveClass == 1) return false;
    }
    std::vector<std::string> files;
    for (TQNIndexData* cat : doomed) {
        TJobList jobs;
        store.LoadClassJobList(*cat, jobs);
        std::vector<int32_t> ids;
        for (auto& job : jobs)
            if (job->Data) ids.push_back(job->Data->JobID ? job->Data->JobID : job->Index->ID);
        if (!ids.empty()) g.MoveJobs(cat->ID, ids, kDeletedClassID);
        files.push_back(store.IndexFileName(cat->FileBase));
        files.push_back(store.DataFileName(cat->FileBase));
    }
    // The nodes are removed and the tree saved before the record files are unlinked. That way the
    // saved tree no longer lists categories whose files are gone.
    store.Tree().Remove(c->Node);
    store.SaveTree();
    // Their record files hold only deleted records now.
    for (const std::string& f : files) ::unlink(f.c_str());
    return true;
}

bool ChangeClassDir(TQNDataSaveTree& store, TQNIndexData& category, const std::string& dir,
                    bool moveFiles, bool changeSub, bool& partialFailure) {
    try {
        TJobList jobs;
        store.LoadClassJobList(category, jobs);
        // Child pointers are gathered first. Each child's directory becomes dir joined with the
        // last element of its own path, so "/old/Music/" under "/new" gives "/new/Music". Children
        // are handled before this category's files, and the first failing child stops the walk.
        if (category.Node) {
            std::vector<TQNIndexData*> children;
            for (auto& child : category.Node->Children)
                if (child->Data && child->Data->IsClass) children.push_back(child->Data.get());
            for (TQNIndexData* child : children) {
                const std::string sub = JoinLocalPath(dir, LastPathElement(child->SavePath));
                if (!ChangeClassDir(store, *child, sub, moveFiles, changeSub, partialFailure)) return false;
            }
        }
        if (moveFiles && !MoveClassFiles(store, category, jobs, dir, partialFailure)) return false;
        if (changeSub) category.SavePath = dir;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int ImportFolderJobs(TQNDataSaveTree& store, TQNIndexData& category, const std::string& dir) {
    const int added = ImportLevel(store, category, dir, 0);
    store.SaveTree();
    return added;
}

TQNIndexData* ImportFolderAsCategory(TQNDataSaveTree& store, const std::string& dir) {
    if (!DirExists(dir)) return nullptr;
    std::string name = LastPathElement(dir);
    // A last element of "/" (dir is the root folder) is replaced by the full path as the caption.
    if (name.empty() || name == "/") name = dir;
    TQNIndexData* c = NewCategory(store, 0, name, dir);
    if (!c) return nullptr;
    ImportFolderJobs(store, *c, dir);
    return c;
}

bool ImportFileJob(TQNDataSaveTree& store, TQNIndexData& category, const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a regular file is imported here, unlike in the folder
    // import.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const size_t slash = path.rfind('/');
    // Splitting examples: "file" gives "." and "file", "/file" gives "/" and "file", and "/a/b"
    // gives "/a" and "b".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!AddCompletedJob(store, category, dir, name, st.st_size)) return false;
    store.SaveTree();
    return true;
}

} // namespace tq
