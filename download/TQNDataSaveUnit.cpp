/*
 * Keeps the download store on disk: a category tree whose categories own data and index record
 * files, the running list of jobs in JobList, a file with that list's order, and a text history of
 * URLs. OpenStore drives start-up. It opens or creates the tree, makes sure one category is marked
 * running, opens that category's record files, loads its jobs and reorders them from the saved
 * order. Running jobs are then patched in place by SaveJobProgress, removed by RemoveJob and moved
 * by MoveJobInList, and SaveJobOrder keeps the result. History lines read URL "*" class "|" date
 * and are split at the last star. PackDownloadStore opens a store of its own and packs each
 * category that still has a data file.
 */
#include "download/TQNDataSaveUnit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "foundation/AtomicFile.h"
#include "foundation/IniFile.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"

namespace tq {

// ---- download store ----

const std::vector<TDefaultCategory>& DefaultCategories() {
    // Built once, on the first call. The order matters: AddDefaultTree adds the entries in this
    // sequence, so the parent of each child is already in the tree when FindClass looks it up.
    // EnsureActiveClass takes entry 0 as the running category.
    static const std::vector<TDefaultCategory> kDefaults = {
        {kRunningClassID, "正在下载", "ZlDownload", 0},
        {kDoneClassID, "下载完成", "ZlDownloaded", 0},
        {-1, "我的软件", "ZlDownloadedSoftWare", kDoneClassID},
        {-1, "我的MP3", "ZlDownloadedMp3", kDoneClassID},
        {-1, "我的游戏", "ZlDownloadedGame", kDoneClassID},
        {kDeletedClassID, "已经删除", "ZLdele", 0},
    };
    return kDefaults;
}

TQNDataSaveTree::TQNDataSaveTree() : TQNCustomDataSaveTree(TStoreKind::Download) {}

bool TQNDataSaveTree::Open(const std::string& treeFileName, const std::string& storeDir) {
    // Cleared so that opening another store does not keep the previous store's jobs.
    JobList.clear();
    return TQNCustomDataSaveTree::Open(treeFileName, storeDir);
}

int TQNDataSaveTree::ImageForRecord(const TQNIndexData& rec) const {
    if (rec.ID == kRunningClassID) return 1;
    if (rec.ID == kDeletedClassID) return 2;
    return 0;
}

void TQNDataSaveTree::AddDefaultTree(const std::string& savePath) {
    for (const TDefaultCategory& c : DefaultCategories()) {
        auto rec = NewIndexData();
        rec->Caption = c.Caption;
        rec->FileBase = c.FileBase;
        rec->SavePath = savePath;
        // Only the running category starts out marked, so ActiveClass finds exactly that one in a
        // fresh tree.
        rec->ActiveClass = c.ID == kRunningClassID ? 1 : 0;
        // ParentID 0 means top level and gives a null parent.
        TQNIndexData* parent = c.ParentID ? FindClass(c.ParentID) : nullptr;
        TQNCustomDataSaveTree::AddNode(parent, std::move(rec), c.ID, true);
    }
}

TQNIndexData* TQNDataSaveTree::FindClass(int32_t id) const {
    // Tree() is not const, but the lookup only reads the tree.
    TQNTreeNode* n = const_cast<TQNDataSaveTree*>(this)->Tree().FindByID(id);
    return n ? n->Data.get() : nullptr;
}

TQNIndexData* TQNDataSaveTree::ActiveClass() const {
    TQNIndexData* found = nullptr;
    const_cast<TQNDataSaveTree*>(this)->Tree().ForEach([&](TQNTreeNode& n) {
        // ForEach cannot stop early, so the found check keeps the first marked category in walk
        // order; any later marked category is ignored.
        if (!found && n.Data && n.Data->IsClass && n.Data->ActiveClass == 1) found = n.Data.get();
    });
    return found;
}

bool TQNDataSaveTree::EnsureActiveClass(const std::string& savePath) {
    // A category is already marked, so nothing changes and nothing is saved.
    if (ActiveClass()) return false;
    if (TQNIndexData* existing = FindClass(kRunningClassID)) {
        // The existing category is only marked again; its files are left as they are.
        existing->ActiveClass = 1;
    } else {
        auto rec = NewIndexData();
        rec->ID = kRunningClassID;
        rec->IsClass = 1;
        rec->ActiveClass = 1;
        rec->Caption = DefaultCategories()[0].Caption;
        rec->FileBase = DefaultCategories()[0].FileBase;
        rec->SavePath = savePath;
        // The raw pointer is taken before the move, because rec is empty after it.
        TQNIndexData* r = rec.get();
        // Added at top level; ImageForRecord gives this ID image 1.
        Tree().Add(nullptr, std::move(rec), ImageForRecord(*r), 0);
        EnsureClassFiles(*r);
    }
    // Saved so that the new mark is still there on the next start.
    SaveTree();
    return true;
}

TQNIndexData* TQNDataSaveTree::OpenStore(const std::string& storeDir,
                                         const std::string& defaultSavePath) {
    ForceDirectories(storeDir, 0700);
    // A true result is taken as a new store: the tree is emptied and filled with the default
    // categories, then saved.
    const bool isNew = Open(JoinLocalPath(storeDir, kDownloadTreeFile), storeDir);
    if (isNew) {
        Tree().Clear();
        AddDefaultTree(defaultSavePath);
        SaveTree();
    } else if (!LoadTree()) {
        // The load error is reported but start-up goes on, and EnsureActiveClass then restores a
        // running category if the load left none.
        Report(kMsgLoadError);
    }
    EnsureActiveClass(defaultSavePath);
    TQNIndexData* active = OpenActiveClass();
    // The saved order is applied only when the running category opened. Otherwise JobList stays
    // empty after the clear in Open.
    if (active) ApplyJobOrder(LoadJobOrder());
    return active;
}

TQNIndexData* TQNDataSaveTree::AddNode(TQNIndexData* parent, TJobData& job, int64_t id,
                                       TQNZoleftpFileStream* dataFile,
                                       TQNZoleftpFileStream* indexFile) {
    // Returns null without writing anything when the parent is not a category or the job lacks its
    // index or data part.
    if (!parent || parent->IsClass == 0 || !job.Index || !job.Data) return nullptr;
    LinkJobData(job);
    TQNIndexData& r = *job.Index;
    r.ParentID = parent->ID;
    // -1 takes the next free node ID; any other id is narrowed to 32 bits.
    r.ID = id == -1 ? static_cast<int32_t>(NextNodeID()) : static_cast<int32_t>(id);
    r.IsClass = 0;
    // The job shares the parent's FileBase, so its records go to the parent's files.
    r.FileBase = parent->FileBase;
    if (parent->ActiveClass == 1) {
        // In the running category the JobID equals the node ID, and it is the start of the EXD
        // number search and the key in the order file.
        job.Data->JobID = r.ID;
        // A job that already has an EXD number gets RUNDATACANUSE 0 written into its file. A new
        // job gets a fresh file that already holds that key, and ExdWriteInt is also tried when no
        // file could be made.
        if (job.Data->ExdNumber != 0 || !CreateRunningExd(*job.Data, StoreDir()))
            ExdWriteInt(*job.Data, StoreDir(), "RUNDATACANUSE", 0);
        // When the caller passes no data file, the running category's open DataFile is used.
        AddJobRecords(r, dataFile ? dataFile : parent->DataFile.get(), indexFile);
    } else {
        AddJobRecords(r, dataFile, indexFile);
    }
    return &r;
}

bool CreateRunningExd(TDLMangeData& d, const std::string& storeDir) {
    static constexpr char kText[] = "[DEFAULT]\nVER=3\n\n[Data]\nRUNDATACANUSE=0\n";
    // The search starts at the JobID, and NextFreeFileNumber may move n forward before each try.
    int n = d.JobID;
    for (int attempt = 0; attempt < 100; ++attempt, ++n) {
        NextFreeFileNumber(storeDir, n, "EXD");
        const std::string name = ExdFileName(storeDir, n);
        // O_EXCL makes the open fail when the name got taken after the free-number check. EEXIST
        // moves on to the next number; any other error ends the search with false. There are at
        // most 100 tries.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // The length leaves out the terminating NUL.
        const ssize_t want = static_cast<ssize_t>(sizeof kText - 1);
        const bool ok = ::write(fd, kText, sizeof kText - 1) == want;
        ::close(fd);
        // After a short write the file is removed, so no half-written EXD remains.
        if (!ok) {
            ::unlink(name.c_str());
            return false;
        }
        // The number is stored only after the file is complete.
        d.ExdNumber = n;
        return true;
    }
    return false;
}

void TQNDataSaveTree::LoadClassJobs(const TQNIndexData& category,
                                    std::vector<std::unique_ptr<TQNIndexData>>& indexList,
                                    TJobList& jobs) {
    // Holds a stream opened here when the category has none open; it is closed when the method
    // returns.
    std::unique_ptr<TQNZoleftpFileStream> own;
    TQNZoleftpFileStream* data = category.DataFile.get();
    if (!data) {
        const std::string name = DataFileName(category.FileBase);
        // Without a data file the method returns early: jobs is unchanged and indexList keeps its
        // entries.
        if (!FileExists(name)) return;
        own = std::make_unique<TQNZoleftpFileStream>(name, TQNFileMode::fmOpenRead);
        data = own.get();
    }
    jobs.reserve(jobs.size() + indexList.size());
    for (auto& entry : indexList) {
        auto job = std::make_unique<TJobData>();
        // The index entry moves into the job. When its data record cannot be read, the job and the
        // entry are both dropped.
        job->Index = std::move(entry);
        job->Data = NewDLMangeData();
        LinkJobData(*job);
        if (!ReadDataRecord(*job->Index, *data)) continue;
        // The displayed progress starts at the stored done size.
        job->Data->DisplayDone = job->Data->DoneSize;
        jobs.push_back(std::move(job));
    }
    // Only the empty moved-from pointers are left, so the list is cleared.
    indexList.clear();
}

bool TQNDataSaveTree::LoadClassJobList(const TQNIndexData& category, TJobList& jobs) {
    // Checked before the index is read, so a category without data gives false and leaves jobs
    // untouched.
    if (!FileExists(DataFileName(category.FileBase))) return false;
    std::vector<std::unique_ptr<TQNIndexData>> list;
    LoadIndexRecords(category, list, false);
    LoadClassJobs(category, list, jobs);
    return true;
}

TQNIndexData* TQNDataSaveTree::OpenActiveClass() {
    TQNIndexData* active = ActiveClass();
    if (!active) {
        // No marked category: the error is reported and null returned, and nothing is opened.
        Report(kMsgLoadError);
        return nullptr;
    }
    const std::string dataName = DataFileName(active->FileBase);
    const std::string indexName = IndexFileName(active->FileBase);
    try {
        // A missing data file is made again, so that progress saves have a file.
        EnsureClassFiles(*active);
        active->DataFile = std::make_unique<TQNZoleftpFileStream>(dataName, TQNFileMode::fmOpenReadWrite);
    } catch (const std::exception& e) {
        LogCaught("无法打开正在下载类别的记录文件", e);
        Report(kMsgLoadError);
        return nullptr;
    }
    std::vector<std::unique_ptr<TQNIndexData>> list;
    int64_t validEnd = 0;
    // validEnd receives the end of the last whole index entry; the result is taken as the number
    // of deleted entries.
    const int deleted = LoadIndexRecords(*active, list, false, &validEnd);
    try {
        // Bytes after the last whole entry would hide every entry appended after them.
        TQNZoleftpFileStream index(indexName, TQNFileMode::fmOpenReadWrite);
        // Truncates only when validEnd lies past the file header and the file is longer. For
        // example, a header of 16 bytes, validEnd 96 and a size of 100 drop the last 4 bytes.
        if (validEnd >= kRecordFileHeaderSize && index.Size() > validEnd) {
            index.SetPosition(validEnd);
            index.Truncate();
        }
    } catch (const std::exception& e) {
        LogCaught("无法截去索引文件末尾不完整的记录", e);
    }
    LoadClassJobs(*active, list, JobList);
    // With no live job left and more than 50 deleted entries, both files are remade empty.
    // DataFile is released first so the stream is closed before its file is unlinked.
    if (JobList.empty() && deleted > 50) {
        try {
            active->DataFile.reset();
            ::unlink(dataName.c_str());
            ::unlink(indexName.c_str());
            EnsureClassFiles(*active);
            active->DataFile = std::make_unique<TQNZoleftpFileStream>(dataName, TQNFileMode::fmOpenReadWrite);
        } catch (const std::exception& e) {
            LogCaught("无法重建正在下载类别的记录文件", e);
            Report(kMsgLoadError);
        }
    }
    // Jobs added after the last tree save carry IDs the saved NextID does not know.
    for (const auto& job : JobList)
        if (job->Index->ID >= static_cast<int32_t>(NextID) &&
            job->Index->ID < static_cast<int32_t>(kLastNodeID))
            NextID = static_cast<uint32_t>(job->Index->ID) + 1;
    return active;
}

bool TQNDataSaveTree::SaveJobProgress(TJobData& job, TQNZoleftpFileStream& dataFile) {
    if (!job.Data) return false;
    // Items 8 to 32: sizes, state, flags and the two high words in one write.
    const std::string numbers =
        StreamBytes([&](TQNStream& s) { WriteDLMangeData(*job.Data, s, true); });
    // The write is refused unless the whole fixed numeric part of the record lies inside the file.
    if (!FixedPartInside(dataFile, job.Data->DataPos, kDLNumericSize)) return false;
    // Writes only the slice from the file size offset up to the end of the 4-byte high word of the
    // done size. With offsets F and H that is H + 4 - F bytes, so the rest of the record is never
    // rewritten.
    return PatchAt(dataFile, job.Data->DataPos + kDLFileSizeOffset,
                   numbers.substr(kDLFileSizeOffset, kDLDoneSizeHighOffset + 4 - kDLFileSizeOffset));
}

bool TQNDataSaveTree::RemoveJob(TJobData& job, TQNZoleftpFileStream& dataFile) {
    if (!job.Index || !job.Data) return false;
    // Removes the job's EXD file, when it has one, before its records are marked.
    if (job.Data->ExdNumber != 0) ::unlink(ExdFileName(StoreDir(), job.Data->ExdNumber).c_str());
    // Only a job whose low state byte is 3 and that has a block file name gets that file removed.
    if ((job.Data->State & 0xFF) == 3 && !job.Data->BlockFileName.empty()) {
        // The map always lies in the store folder; a stored name never reaches outside it.
        ::unlink(SafeJoinLocalPath(StoreDir(), job.Data->BlockFileName).c_str());
    }
    try {
        // The index file is opened for each call. Any exception here gives false, after the side
        // files above are already gone.
        auto index = OpenRecordFile(IndexFileName(job.Index->FileBase));
        return DeleteJobRecords(*job.Index, *index, dataFile);
    } catch (const std::exception& e) {
        LogCaught("无法把任务记录标为删除", e);
        return false;
    }
}

// Unlike RemoveJob, this leaves the EXD and block files in place and opens both record files
// itself.
bool TQNDataSaveTree::RemoveJobFromClass(TJobData& job) {
    if (!job.Index || !job.Data) return false;
    try {
        auto index = OpenRecordFile(IndexFileName(job.Index->FileBase));
        auto data = OpenRecordFile(DataFileName(job.Index->FileBase));
        // The data part takes the index entry's own ID and parent ID before the records are
        // marked.
        job.Data->SetOwnerIDs(job.Index->ID, job.Index->ParentID);
        return DeleteJobRecords(*job.Index, *index, *data);
    } catch (const std::exception& e) {
        LogCaught("无法把任务记录标为删除", e);
        return false;
    }
}

bool TQNDataSaveTree::SaveJobOrder() {
    try {
        // The whole file is replaced in one step. It holds only the JobIDs, as integers, in
        // JobList order.
        ReplaceFileAtomically(JoinLocalPath(StoreDir(), kJobOrderFile), StreamBytes([this](TQNStream& s) {
            for (const auto& job : JobList) StreamWriteInteger(s, job->Data->JobID);
        }));
        return true;
    } catch (const std::exception& e) {
        // Only the order is lost: a job the file does not name is listed after the others.
        LogCaught("无法保存任务顺序", e);
        return false;
    }
}

std::vector<int32_t> TQNDataSaveTree::LoadJobOrder() {
    std::vector<int32_t> order;
    const std::string name = JoinLocalPath(StoreDir(), kJobOrderFile);
    // A missing file gives an empty order, so ApplyJobOrder keeps the load order.
    if (!FileExists(name)) return order;
    try {
        TQNTMemoryStream m(ReadWholeFile(name));
        int32_t id = 0;
        while (StreamReadInteger(m, id)) order.push_back(id);
    } catch (const std::exception& e) {
        LogCaught("无法读取任务顺序", e);
    }
    return order;
}

void TQNDataSaveTree::ApplyJobOrder(const std::vector<int32_t>& order) {
    // Entries moved out of old become null, and the last loop skips those.
    TJobList old = std::move(JobList);
    JobList.clear();
    JobList.reserve(old.size());
    // Index of the first remaining entry per JobID, so that long lists stay fast.
    std::unordered_map<int32_t, std::vector<size_t>> byID;
    // A JobID can occur more than once, so each ID keeps all its positions. For example, old IDs
    // [5,7,5] with order [5,9,5,5] give old[0], skip 9, give old[2], skip the third 5, then append
    // 7, which makes [5,5,7].
    for (size_t i = 0; i < old.size(); ++i) byID[old[i]->Data->JobID].push_back(i);
    std::unordered_map<int32_t, size_t> used;
    for (int32_t id : order) {
        auto it = byID.find(id);
        if (it == byID.end()) continue;
        // Counts how many entries of this ID were already taken.
        size_t& next = used[id];
        if (next >= it->second.size()) continue;
        JobList.push_back(std::move(old[it->second[next++]]));
    }
    for (auto& job : old)
        if (job) JobList.push_back(std::move(job));
}

void TQNDataSaveTree::MoveJobInList(TJobData* job, int mode, int target) {
    const int n = static_cast<int>(JobList.size());
    int from = -1;
    // If the pointer is listed twice, the last position is the one used.
    for (int i = 0; i < n; ++i)
        if (JobList[i].get() == job) from = i;
    if (from < 0) return;
    int to;
    switch (mode) {
    case 0:
    // Modes 0 and 1 move to an absolute position. n is at least 1 here, so the clamp range is
    // valid. Mode 2 moves up one, mode 3 moves down one, and any other mode changes nothing.
    case 1: to = std::clamp(target, 0, n - 1); break;
    case 2: to = std::max(from - 1, 0); break;
    case 3: to = std::min(from + 1, n - 1); break;
    default: return;
    }
    if (to == from) return;
    // The entry is erased before it is inserted, so to is its final index. Moving A of ABCD to 2
    // gives BCAD.
    auto entry = std::move(JobList[from]);
    JobList.erase(JobList.begin() + from);
    JobList.insert(JobList.begin() + to, std::move(entry));
}

bool TQNDataSaveTree::IsUrlInJobList(const std::string& address) const {
    // Both sides are lower-cased, so letter case never decides a match.
    const std::string wanted = LowerCase(address);
    for (const auto& job : JobList)
        if (job->Data && LowerCase(JobAddress(job->Data->URL, job->Data->Port)) == wanted) return true;
    return false;
}

// ---- URL history ----

std::string TQNDataSaveTree::UrlHistoryFileName() const {
    return JoinLocalPath(StoreDir(), kUrlHistoryFile);
}

std::string UrlHistoryDateNow() {
    time_t now = ::time(nullptr);
    struct tm t {};
    ::localtime_r(&now, &t);
    char buf[64];
    // No zero padding: five past nine prints as "9:5".
    std::snprintf(buf, sizeof buf, "%d-%d-%d %d:%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min);
    return buf;
}

bool SplitUrlHistoryLine(const std::string& line, std::string& classText, std::string& date) {
    // URLs may hold "*" themselves: the class text follows the last one.
    const size_t star = line.rfind('*');
    if (star == std::string::npos) return false;
    // For example, "u*Soft|d" gives class "Soft" and date "d". With no bar after the star, the
    // rest is the class and the date is empty.
    const size_t bar = line.find('|', star + 1);
    classText = line.substr(star + 1, bar == std::string::npos ? std::string::npos : bar - star - 1);
    date = bar == std::string::npos ? std::string() : line.substr(bar + 1);
    return true;
}

bool TQNDataSaveTree::CheckUrlHistory(const std::string& url, std::string& classText,
                                      const std::string* date, bool add) {
    // An empty URL is never matched and never added.
    if (url.empty()) return false;
    try {
        const std::string name = UrlHistoryFileName();
        std::string text = FileExists(name) ? ReadWholeFile(name) : std::string();
        // The whole URL part of a line must match: a substring test took a new URL for a
        // duplicate of any longer one that contains it ("a.zip" of "a.zip2").
        const std::string needle = LowerCase(url);
        for (const std::string& line : SplitTextLines(text, true)) {
            // A line without a star compares as a whole.
            const size_t star = line.rfind('*');
            if (LowerCase(line.substr(0, star)) != needle) continue;
            std::string dateText;
            // The first matching line wins. Its class overwrites classText, and true is returned
            // even when add was asked.
            SplitUrlHistoryLine(line, classText, dateText);
            return true;
        }
        // Added only when no line matched; the call still returns false.
        if (add) {
            // One appended line; the rest of the history is not rewritten.
            std::string line = url + "*" + classText + "|" + (date ? *date : UrlHistoryDateNow());
            // A CRLF is put first when the file ends in an unended line, so the new line stays
            // separate.
            if (!text.empty() && text.back() != '\n') line.insert(0, "\r\n");
            line += "\r\n";
            // The write result is ignored, so a failed append looks the same to the caller as an
            // added line.
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ssize_t w = ::write(fd, line.data(), line.size());
                (void)w;
                ::close(fd);
            }
        }
        return false;
    } catch (const std::exception& e) {
        LogCaught("无法读写下载网址记录", e);
        return false;
    }
}

std::string TQNDataSaveTree::RemoveUrlHistory(const std::string& url) {
    try {
        const std::string name = UrlHistoryFileName();
        if (!FileExists(name)) return {};
        std::vector<std::string> lines = SplitTextLines(ReadWholeFile(name), true);
        for (size_t i = 0; i < lines.size(); ++i) {
            const size_t star = lines[i].rfind('*');
            // Unlike CheckUrlHistory, the comparison is case-sensitive. Only the first matching
            // line is removed, and the file is rewritten with CRLF endings.
            if (lines[i].substr(0, star) != url) continue;
            std::string removed = lines[i];
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            std::string text;
            for (const std::string& l : lines) text += l + "\r\n";
            ReplaceFileAtomically(name, text);
            return removed;
        }
    } catch (const std::exception& e) {
        LogCaught("无法改写下载网址记录", e);
    }
    return {};
}

std::unordered_map<std::string, std::string> TQNDataSaveTree::UrlHistoryClasses() {
    std::unordered_map<std::string, std::string> classes;
    try {
        const std::string name = UrlHistoryFileName();
        if (!FileExists(name)) return classes;
        for (const std::string& line : SplitTextLines(ReadWholeFile(name), true)) {
            const size_t star = line.rfind('*');
            std::string classText, date;
            SplitUrlHistoryLine(line, classText, date);
            // emplace keeps the first line of a URL, which matches CheckUrlHistory.
            classes.emplace(LowerCase(line.substr(0, star)), std::move(classText));
        }
    } catch (const std::exception& e) {
        LogCaught("无法读取下载网址记录", e);
    }
    return classes;
}

void TQNDataSaveTree::AppendUrlHistory(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    try {
        const std::string name = UrlHistoryFileName();
        std::string text;
        if (FileExists(name)) {
            // Only the last byte matters: a line must not be glued to an unended one.
            TQNZoleftpFileStream f(name, TQNFileMode::fmOpenRead);
            char last = '\n';
            // Reads only the last byte. When it is not a newline, a CRLF goes first.
            if (f.Size() > 0 && StreamSeek(f, f.Size() - 1) && f.Read(&last, 1) == 1 && last != '\n')
                text = "\r\n";
        }
        for (const std::string& l : lines) text += l + "\r\n";
        // All lines go out in one appending write, and its result is ignored.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        ssize_t w = ::write(fd, text.data(), text.size());
        (void)w;
        ::close(fd);
    } catch (const std::exception& e) {
        LogCaught("无法改写下载网址记录", e);
    }
}

std::vector<std::string> TQNDataSaveTree::RefileUrlHistory(
    const std::vector<std::pair<std::string, std::string>>& moves) {
    std::vector<std::string> removed(moves.size());
    if (moves.empty()) return removed;
    try {
        const std::string name = UrlHistoryFileName();
        std::vector<std::string> lines =
            FileExists(name) ? SplitTextLines(ReadWholeFile(name), true) : std::vector<std::string>();
        // Where each URL part first occurs: exact, and in lower case.
        std::unordered_map<std::string, size_t> exact;
        std::unordered_map<std::string, size_t> lower;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string url = lines[i].substr(0, lines[i].rfind('*'));
            // exact keeps the first line index per URL part, and lower counts the lines per
            // lower-cased URL.
            exact.emplace(url, i);
            lower[LowerCase(url)] += 1;
        }
        std::vector<bool> gone(lines.size(), false);
        std::vector<std::string> added;
        for (size_t m = 0; m < moves.size(); ++m) {
            const auto& [url, classText] = moves[m];
            std::string date;
            auto it = exact.find(url);
            if (it != exact.end()) {
                // The first exact line is removed, and its date is kept for the line added again.
                removed[m] = lines[it->second];
                gone[it->second] = true;
                exact.erase(it);
                --lower[LowerCase(url)];
                std::string oldClass;
                SplitUrlHistoryLine(removed[m], oldClass, date);
            }
            // The line is not added again when no class text is given or a line of the URL in any
            // case still counts. For example, with "A*x|d" and "a*y|e", the move ("a","z") removes
            // the second line, lower["a"] drops from 2 to 1, and nothing is added.
            if (classText.empty() || lower[LowerCase(url)] > 0) continue;
            added.push_back(url + "*" + classText + "|" + (date.empty() ? UrlHistoryDateNow() : date));
            // Counted so that a later move of the same URL does not add a second line.
            ++lower[LowerCase(url)];
        }
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i)
            if (!gone[i]) text += lines[i] + "\r\n";
        for (const std::string& l : added) text += l + "\r\n";
        // All changes are written in one rewrite, with kept lines first and added lines after.
        ReplaceFileAtomically(name, text);
    } catch (const std::exception& e) {
        LogCaught("无法改写下载网址记录", e);
    }
    return removed;
}

// ---- packing and backups ----

bool PackDownloadStore(const std::string& workDir, std::string* message) {
    const std::string dir = JoinLocalPath(workDir, kDownloadDirName);
    const std::string treeFile = JoinLocalPath(dir, kDownloadTreeFile);
    // A store that is not there counts as packed.
    if (!DirExists(dir) || !FileExists(treeFile)) return true;
    try {
        TQNDataSaveTree store;
        store.Open(treeFile, dir);
        // The throw reaches the catch below, which sets the message.
        if (!store.LoadTree()) throw std::runtime_error("tree");
        std::vector<TQNIndexData*> categories;
        // The categories are gathered first and then packed one at a time.
        store.Tree().ForEach([&](TQNTreeNode& n) {
            if (n.Data && n.Data->IsClass) categories.push_back(n.Data.get());
        });
        for (TQNIndexData* c : categories) {
            TJobList jobs;
            // A category whose data file is gone keeps its files as they are.
            if (!store.LoadClassJobList(*c, jobs)) continue;
            std::vector<TQNIndexData*> entries;
            // The pointers stay valid while jobs, which owns the entries, lives in this loop pass.
            for (auto& j : jobs) entries.push_back(j->Index.get());
            store.PackClass(*c, entries);
        }
        return true;
    } catch (const std::exception&) {
        if (message) *message = kMsgPackError;
        return false;
    }
}

} // namespace tq
