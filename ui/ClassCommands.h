#pragma once
// The category commands of the window on the download store: new category, properties
// (statistics, a new directory with its files), moving and deleting a category, and the
// imports of a folder or a file as completed jobs. All run on the main thread under the
// window's locks 4 and 3.

#include "download/GloatData.h"
#include "ui/UiServices.h"

#include <cstdint>
#include <string>

namespace tq {

inline constexpr const char* kMsgCannotMove = "无法移动";
inline constexpr const char* kMsgSomeFilesNotMoved = "部分文件没有移动";

// The category tree flattened for the dialogs and the tree widget.
TClassItems ClassItemsOf(TQNDataSaveTree& store);

// "ZLData", "ZLData1", ... : the first base whose ".zli" file is free in the store folder.
std::string NewClassFileBase(const std::string& storeDir);

// A new category (parentID 0: top level) with its record files; the tree is saved.
// Null when the parent is not a category.
TQNIndexData* NewCategory(TQNDataSaveTree& store, int32_t parentID, const std::string& caption,
                          const std::string& savePath);

// "子类别个数", "总文件数", "下载完成文件数", "下载完成文件长度" of a category with every
// category below it; the running category counts its running list.
TClassStats ClassStatsOf(TGloatData& g, int32_t classID);

// Moves a user category with its subtree to the first place under newParentID (0: top
// level). False ("无法移动") for a fixed category, a target inside its own subtree, or
// the running category as the new parent. The tree is saved.
bool MoveCategory(TQNDataSaveTree& store, int32_t classID, int32_t newParentID);

// Deletes a user category and every category below it. Their jobs go to "已经删除"
// first, so no job vanishes and their URLs stay known with a category that exists;
// then the nodes go and the tree is saved. False for a fixed category.
bool DeleteCategory(TGloatData& g, int32_t classID);

// A new directory for a category (properties): subcategories follow into subfolders
// named after their own folders, depth-first; with moveFiles every job's file moves
// (renamed on a clash; jobs whose file cannot move keep their paths and set
// partialFailure); with changeSub the subcategories' directories change too. The
// category itself gets dir in any case. False when a step failed (the walk stops).
bool ChangeClassDir(TQNDataSaveTree& store, TQNIndexData& category, const std::string& dir,
                    bool moveFiles, bool changeSub, bool& partialFailure);

// Every file of the folder (hidden ones too) becomes a completed job of the category;
// every subfolder, after the files, a new subcategory imported the same way. Links are
// never followed. Returns the number of jobs added.
int ImportFolderJobs(TQNDataSaveTree& store, TQNIndexData& category, const std::string& dir);
// A top-level category named after the folder, with the folder's contents; saved.
TQNIndexData* ImportFolderAsCategory(TQNDataSaveTree& store, const std::string& dir);
// One regular file as a completed job of the category. False when it is not a file.
bool ImportFileJob(TQNDataSaveTree& store, TQNIndexData& category, const std::string& path);

} // namespace tq
