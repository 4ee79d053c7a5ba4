#pragma once
// Import of the site tables of earlier versions into the site store: "WorkData.DBF"
// (version 1.7 and earlier, one site per record; without the field ALCLC the even
// older "1.0" layout, which keeps every password) and "WORKJOB.dbf" (versions 2.82 to
// 1.8, folders and sites). Both are read, never written; texts that are not UTF-8
// are read as GB18030 (the old tables hold GBK).

#include <optional>
#include <string>

#include "ftp/FtpMangeSave.h"

namespace tq {

enum class TSiteTableVersion { V17, V282 };

constexpr const char* kTable17File = "WorkData.DBF";
constexpr const char* kTable282File = "WORKJOB.dbf";
constexpr const char* kImport17Folder = "1.7及更低版本导入";
constexpr const char* kImport282Folder = "2.82版到1.8版本导入";
constexpr const char* kMsgNoTable282 = "没有找到2.82版到1.8版本数据库文件";
constexpr const char* kMsgNoTable17 = "没有找到1.7版及以前版本数据库文件";

// The table of that version in dir, its name compared without regard to case.
std::optional<std::string> FindSiteTable(const std::string& dir, TSiteTableVersion version);
// The version a table's fields say it is; nullopt for neither layout.
std::optional<TSiteTableVersion> SiteTableVersionOf(const std::string& tableFile, std::string& error);

struct TSiteImportResult {
    bool Ok = false;
    std::string Error;              // the table reader's message when not Ok
    TQNIndexData* Folder = nullptr; // the import folder under the root
    int Folders = 0;                // folders added below it
    int Sites = 0;
};

// Reads the table (deleted records skipped: the field _DEL_FLAG or b0 = 1, or dBase's
// own deletion mark), adds the import folder under the root and the folders and
// sites below it, then saves the tree. A table without the fields its version needs
// stops the import before anything is added. The backup beforehand is the caller's.
TSiteImportResult ImportSiteTable(TFtpMangeSave& store, const std::string& tableFile,
                                  TSiteTableVersion version);

// When the table lies in the program's data directory (compared without regard to
// case), it is copied to its name + ".bak" and deleted, so that the start-up question
// is not asked again. True when it was retired.
bool RetireSiteTable(const std::string& tableFile, const std::string& workDir);

} // namespace tq
