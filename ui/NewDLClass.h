#pragma once
// The category dialog ("新建类别" / "编辑" / "移动到") without its widgets: which controls
// each mode shows, what a click on a tree node fills in, the checks of "确定" and the
// statistics panel's byte text. The Qt dialog only mirrors these.

#include <cstdint>
#include <string>

#include "download/QNDataSaveDataDefUnit.h"
#include "ui/UiServices.h"

namespace tq {

// Categories below this ID are the program's own: their name cannot be edited.
constexpr int32_t kClassNameLockedBelowID = 1000;

// What the dialog shows and enables in one mode.
struct TClassDialogLayout {
    std::string Caption;         // "新建类别", "编辑" or "移动到"
    bool TreeVisible = true;     // the tree and its label "选择新建类别的父类"
    bool NoParentVisible = true; // the tick "没有父类"
    bool StatsVisible = false;   // the statistics panel (properties mode)
    bool NameEnabled = true;     // "类别名称"
    bool DirEnabled = true;      // "存储目录" and its "..."
};

TClassDialogLayout ClassDialogLayout(const TClassDialogArgs& args);

// The category of the flattened tree with that ID; nullptr when absent (0 included).
const TClassItem* FindClassItem(const TClassItems& classes, int32_t id);

// Presets the dialog shows at opening: in new mode an empty directory box takes the
// preselected category's SavePath.
void PresetClassDialog(TClassDialogArgs& args);

// A click on tree node `item`: its SavePath goes into the directory box, and in the two
// move modes its Caption into the name box.
void ClassNodeClicked(TClassDialogMode mode, const TClassItem& item, std::string& name,
                      std::string& dir);

// The outcome of "确定".
struct TClassOkCheck {
    bool Accept = false;  // confirmed: the dialog closes
    std::string Message;  // shown when not empty; the dialog stays open
};

// The checks of "确定" on the values the user confirmed (Name, Dir, SelectedID, NoParent
// of args), in this order:
//  1. the directory is created with its missing parents; when that fails, or the path is
//     not absolute: "路径非法!";
//  2. in new and category-move mode, unless "没有父类" is ticked, a selected node with
//     ID 201: its caption in “...” followed by " 下不能创建子类";
//  3. the trimmed name or directory is empty: stays open without a message.
// The directory is used trimmed, so a blank one skips step 1 and ends at step 3 (no
// folder named by blanks is made). On acceptance Name and Dir are left trimmed.
TClassOkCheck CheckClassDialogOk(TClassDialogArgs& args);

// "下载完成文件长度": bytes / 1048576 with two decimals + " M" above 1048576 bytes, else
// bytes / 1024 with two decimals + " K" (1048576 -> "1024.00 K", 1048577 -> "1.00 M").
std::string FormatClassBytes(int64_t bytes);

} // namespace tq
