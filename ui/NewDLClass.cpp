/*
 * Works out the category dialog's behaviour without widgets: which controls each mode shows,
 * finding a category by ID, presetting the directory, filling the boxes on a node click, the
 * checks of "确定" and the statistics panel's byte text. The functions keep no state of their own;
 * each works only on the args or items passed in. PresetClassDialog runs at opening,
 * ClassNodeClicked on each click and CheckClassDialogOk on confirmation, which writes the trimmed
 * values back into args only when it accepts.
 */
#include "ui/NewDLClass.h"

#include <cstdio>

#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"

namespace tq {

TClassDialogLayout ClassDialogLayout(const TClassDialogArgs& args) {
    TClassDialogLayout l;
    switch (args.Mode) {
    case TClassDialogMode::New:
        l.Caption = "新建类别";
        l.NoParentVisible = args.NoParentVisible;
        break;
    case TClassDialogMode::Properties:
        l.Caption = "编辑";
        l.TreeVisible = false;
        l.NoParentVisible = false;
        l.StatsVisible = true;
        // Only IDs at or above the limit get an editable name: ID 999 leaves the box disabled, ID
        // 1000 enables it.
        l.NameEnabled = args.EditedID >= kClassNameLockedBelowID;
        break;
    case TClassDialogMode::JobMove:
        l.Caption = "移动到";
        l.NoParentVisible = false;
        l.NameEnabled = false;
        l.DirEnabled = false;
        break;
    case TClassDialogMode::ClassMove:
        l.Caption = "移动到";
        l.NoParentVisible = args.NoParentVisible;
        l.NameEnabled = false;
        l.DirEnabled = false;
        break;
    }
    return l;
}

const TClassItem* FindClassItem(const TClassItems& classes, int32_t id) {
    // ID 0 stands for no selection, so it is never matched even if an item carries that ID.
    if (id == 0) return nullptr;
    for (const TClassItem& c : classes)
        if (c.ID == id) return &c;
    return nullptr;
}

void PresetClassDialog(TClassDialogArgs& args) {
    // A directory already passed in is kept; only an empty box in new mode takes the selected
    // category's path.
    if (args.Mode != TClassDialogMode::New || !args.Dir.empty()) return;
    if (const TClassItem* sel = FindClassItem(args.Classes, args.SelectedID)) args.Dir = sel->SavePath;
}

void ClassNodeClicked(TClassDialogMode mode, const TClassItem& item, std::string& name,
                      std::string& dir) {
    dir = item.SavePath;
    if (mode == TClassDialogMode::JobMove || mode == TClassDialogMode::ClassMove) name = item.Caption;
}

TClassOkCheck CheckClassDialogOk(TClassDialogArgs& args) {
    TClassOkCheck r;
    const std::string dir = Trim(args.Dir);
    const std::string name = Trim(args.Name);

    // A relative path would land wherever the program happens to run.
    if (!dir.empty() && (dir[0] != '/' || !ForceDirectories(dir) || !DirExists(dir))) {
        r.Message = "路径非法!";
        return r;
    }

    // Job-move and properties modes skip the parent check entirely.
    const bool parentChecked = args.Mode == TClassDialogMode::New || args.Mode == TClassDialogMode::ClassMove;
    if (parentChecked && !args.NoParent) {
        const TClassItem* parent = FindClassItem(args.Classes, args.SelectedID);
        if (parent && parent->ID == kRunningClassID) {
            r.Message = "“" + parent->Caption + "”" + " 下不能创建子类";
            return r;
        }
    }

    // Accept stays false and Message empty, so the dialog stays open silently and args keep their
    // untrimmed values.
    if (name.empty() || dir.empty()) return r;

    args.Name = name;
    args.Dir = dir;
    r.Accept = true;
    return r;
}

std::string FormatClassBytes(int64_t bytes) {
    char buf[64];
    if (bytes > 1048576)
        std::snprintf(buf, sizeof buf, "%.2f M", static_cast<double>(bytes) / 1048576.0);
    else
        std::snprintf(buf, sizeof buf, "%.2f K", static_cast<double>(bytes) / 1024.0);
    return buf;
}

} // namespace tq
