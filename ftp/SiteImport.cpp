/*
 * Reads an old dBase site table through TDbfTable and copies its live records into the site store
 * below a new import folder, then saves the tree. One field list per layout decides both which
 * version a table is (SiteTableVersionOf) and whether an import may start. In the 2.82 layout a
 * row with I0 = 1 is a folder carrying its old ID in I1 and its old parent in I2. A map from each
 * added folder to that old ID lets later rows find their parent. RetireSiteTable then keeps a .bak
 * copy and deletes the table, but only when it lies in the work directory.
 */
#include "ftp/SiteImport.h"

#include <climits>
#include <functional>
#include <cstdlib>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "foundation/Encoding.h"
#include "foundation/PathUtils.h"
#include "foundation/Scramble.h"
#include "foundation/TextUtils.h"
#include "store/DbfReader.h"
#include "store/QNRecordFile.h"

namespace tq {

namespace {

// Every field the 1.7 layout reads, its deletion flag included; one missing field means the table
// is not 1.7.
const std::vector<std::string> kFields17 = {"_DEL_FLAG", "WkDaName",   "ServerName", "UserName",
                                            "ServeDt",   "ServerType", "DfDiskPath", "DfFtpPath",
                                            "DefFtpPort"};
// The 2.82 fields read: b0 is the deletion flag, I0 = 1 marks a folder row, I1 is a folder's old
// ID and I2 a row's old parent ID.
const std::vector<std::string> kFields282 = {"b0", "b1", "b2", "b3", "b4", "S0", "S2",
                                             "S3", "I0", "I1", "I2", "I3", "I37"};

// The first field of the list the table lacks, or empty.
std::string MissingField(const TDbfTable& t, const std::vector<std::string>& fields) {
    for (const std::string& f : fields)
        if (!t.HasField(f)) return f;
    return {};
}

std::string TextOf(const TDbfTable& t, size_t r, const char* field) {
    return ServerTextToUtf8(t.Text(r, field).value_or(""));
}

int32_t IntOf(const TDbfTable& t, size_t r, const char* field) {
    // A value the table does not give reads as 0, and so does one outside int32: 3000000000
    // becomes 0, not a wrapped negative.
    const int64_t v = t.Integer(r, field).value_or(0);
    return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
}

// The port as stored, or the site default when the table left it blank.
std::string PortOf(const TDbfTable& t, size_t r, const char* field) {
    const std::string port = Trim(TextOf(t, r, field));
    // A blank or all-space field takes the port of a freshly made site record.
    return port.empty() ? NewFTPMangeData()->Port : port;
}

std::string DirOf(const std::string& path) {
    // "/a/b.dbf" gives "/a", "b.dbf" gives "." and "/b.dbf" gives "/".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RealPathOf(const std::string& path) {
    char buf[PATH_MAX];
    // A path realpath cannot resolve, such as one that does not exist, is compared as given.
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

} // namespace

std::optional<std::string> FindSiteTable(const std::string& dir, TSiteTableVersion version) {
    // Both names are upper-cased, so "workjob.DBF" matches kTable282File; the first match in
    // listing order wins.
    const std::string wanted = UpperCase(version == TSiteTableVersion::V17 ? kTable17File : kTable282File);
    std::vector<std::string> files;
    ListFilesInDir(dir, files);
    for (const std::string& f : files)
        if (UpperCase(f) == wanted) return JoinLocalPath(dir, f);
    return std::nullopt;
}

std::optional<TSiteTableVersion> SiteTableVersionOf(const std::string& tableFile, std::string& error) {
    TDbfTable t;
    if (!t.Open(tableFile, error)) return std::nullopt;
    // 1.7 is tried first, so a table holding both field lists counts as 1.7.
    if (MissingField(t, kFields17).empty()) return TSiteTableVersion::V17;
    if (MissingField(t, kFields282).empty()) return TSiteTableVersion::V282;
    error = "\"" + tableFile + "\" is neither a 1.7 nor a 2.82 site table";
    return std::nullopt;
}

TSiteImportResult ImportSiteTable(TFtpMangeSave& store, const std::string& tableFile,
                                  TSiteTableVersion version) {
    TSiteImportResult result;
    TDbfTable t;
    if (!t.Open(tableFile, result.Error)) return result;
    const bool v17 = version == TSiteTableVersion::V17;
    const std::string missing = MissingField(t, v17 ? kFields17 : kFields282);
    if (!missing.empty()) {
        result.Error = "Field '" + missing + "' not found in \"" + tableFile + "\"";
        return result;
    }
    // The "1.0" layout has no ALCLC and no AUSUP: its passwords are always kept.
    const bool hasAusup = v17 && t.HasField("ALCLC");
    if (hasAusup && !t.HasField("AUSUP")) {
        result.Error = "Field 'AUSUP' not found in \"" + tableFile + "\"";
        return result;
    }
    std::vector<size_t> records;
    // A record is skipped when dBase marks it deleted or its flag field is 1; any other flag
    // value, 0 included, keeps it.
    for (size_t r = 0; r < t.RecordCount(); ++r)
        if (!t.IsDeleted(r) && IntOf(t, r, v17 ? "_DEL_FLAG" : "b0") != 1) records.push_back(r);

    TQNIndexData* root = store.Root();
    if (!root) {
        result.Error = "the site store has no root folder";
        return result;
    }
    // Every field check has passed before this first change to the store; a failed add leaves
    // Error with the store's message.
    result.Folder = store.AddFolder(*root, v17 ? kImport17Folder : kImport282Folder);
    if (!result.Folder) {
        result.Error = store.LastMessage();
        return result;
    }
    // Imported folders with their old IDs, looked up in tree order below the import folder.
    std::unordered_map<const TQNIndexData*, int32_t> oldIDs;
    // Depth-first search below the import folder for a folder this import added with the given old
    // ID. An ID not yet added, such as a parent whose row comes later in the table, puts the row
    // straight into the import folder.
    auto folderWithOldID = [&](int32_t oldID) {
        TQNIndexData* found = nullptr;
        std::function<void(TQNTreeNode&)> walk = [&](TQNTreeNode& n) {
            for (auto& child : n.Children) {
                // Stopping at the first hit makes the first folder in tree order win among
                // duplicate old IDs.
                if (found) return;
                auto it = oldIDs.find(child->Data.get());
                if (it != oldIDs.end() && it->second == oldID) found = child->Data.get();
                else walk(*child);
            }
        };
        walk(*result.Folder->Node);
        return found ? found : result.Folder;
    };

    // Set before the loop; the first failed add clears it and stops the loop.
    result.Ok = true;
    for (size_t r : records) {
        if (!v17 && IntOf(t, r, "I0") == 1) {
            TQNIndexData* parent = folderWithOldID(IntOf(t, r, "I2"));
            TQNIndexData* folder = store.AddFolder(*parent, TextOf(t, r, "S0"));
            if (!folder) {
                result.Ok = false;
                break;
            }
            // Recorded after the add, so only rows after this one can name the folder through I1.
            oldIDs[folder] = IntOf(t, r, "I1");
            ++result.Folders;
            continue;
        }
        auto site = NewFTPMangeData();
        TQNIndexData* parent = result.Folder;
        if (v17) {
            site->SiteName = TextOf(t, r, "WkDaName");
            site->ServerName = TextOf(t, r, "ServerName");
            site->UserName = TextOf(t, r, "UserName");
            // The password is unscrambled from the raw field bytes and not converted through
            // ServerTextToUtf8 as the other texts are.
            site->PassWord = UnscrambleText(t.Text(r, "ServeDt").value_or(""));
            if (hasAusup && IntOf(t, r, "AUSUP") == 0) site->PassWord.clear();
            site->Port = PortOf(t, r, "DefFtpPort");
            site->LocalPath = TextOf(t, r, "DfDiskPath");
            site->RemotePath = TextOf(t, r, "DfFtpPath");
            SetSiteOption(*site, SiteOpt::ServerType, IntOf(t, r, "ServerType"));
        } else {
            site->SiteName = TextOf(t, r, "S0");
            site->ServerName = TextOf(t, r, "b3");
            site->UserName = TextOf(t, r, "b1");
            site->PassWord = UnscrambleText(t.Text(r, "b2").value_or(""));
            site->Port = PortOf(t, r, "b4");
            site->LocalPath = TextOf(t, r, "S2");
            site->RemotePath = TextOf(t, r, "S3");
            SetSiteOption(*site, SiteOpt::UseDirBuffer, IntOf(t, r, "I37"));
            SetSiteOption(*site, SiteOpt::ServerType, IntOf(t, r, "I3"));
            // A 2.82 site goes under the imported folder whose old ID is its I2, else into the
            // import folder.
            parent = folderWithOldID(IntOf(t, r, "I2"));
        }
        if (!store.AddSite(*parent, std::move(site))) {
            result.Ok = false;
            break;
        }
        ++result.Sites;
    }
    // The folders and sites counted so far stay added; only the message explains where the import
    // stopped.
    if (!result.Ok) result.Error = store.LastMessage();
    // What was added stays, also when a write stopped the import.
    try {
        // Runs after a failure too, so a partial import is saved; an exception here turns the
        // result into a failure carrying its text.
        store.SaveTree();
    } catch (const std::exception& e) {
        result.Ok = false;
        result.Error = e.what();
    }
    return result;
}

bool RetireSiteTable(const std::string& tableFile, const std::string& workDir) {
    // Both directories are resolved and upper-cased, so a table reached through a link or typed in
    // another case still counts as in workDir.
    if (UpperCase(RealPathOf(DirOf(tableFile))) != UpperCase(RealPathOf(workDir))) return false;
    try {
        // The backup is written before the table is removed; if reading or writing throws, the
        // table stays and the result is false.
        ReplaceFileAtomically(tableFile + ".bak", ReadWholeFile(tableFile));
    } catch (const std::exception&) {
        return false;
    }
    return ::unlink(tableFile.c_str()) == 0;
}

} // namespace tq
