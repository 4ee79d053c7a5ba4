#pragma once
// The function wizard ("功能向导") without its widgets: the four pages and their
// buttons, the choices it presets from the options, and what "完成" writes.

#include "config/TQnOption.h"

namespace tq {

// The pages, in order: "欢迎", "选择模式", "菜单按钮", "谢谢".
constexpr int kFunWisePages = 4;

// The start modes of the radio group "选择启动模式" (option NoAutoCreateFtp).
constexpr int kFullMode = 0;      // "云棹完全模式"
constexpr int kDownloadMode = 1;  // "云棹下载模式"

struct TFunWiseChoices {
    int Mode = kFullMode;
    bool ShowDLMenu = true;    // "显示下载菜单"
    bool ShowFTPMenu = true;   // "显示FTP客户端菜单"
    bool ShowDLTool = true;    // "显示下载工具栏"
    bool ShowFTPTool = true;   // "显示FTP客户端工具栏"
    bool TextToolBar = false;  // "工具栏显示文本标签"
    bool operator==(const TFunWiseChoices&) const = default;
};

struct TFunWiseResult {
    bool Saved = false;        // left with "完成"
    bool ModeChanged = false;  // the start mode differs from before: restart to apply
};

// The presets: NoAutoCreateFtp 1 is the download mode, any other value the full mode;
// each tick is its option being 1.
TFunWiseChoices ReadFunWiseChoices(const TQNoption& options);
// "完成": writes NoAutoCreateFtp and the five options; the mode changed when it differs
// from the preset.
TFunWiseResult SaveFunWiseChoices(const TQNoption& options, const TFunWiseChoices& preset,
                                  const TFunWiseChoices& chosen);

// Walking the pages with "上一步" and "下一步" / "完成".
class TFunWisePages {
public:
    int Page() const { return page_; }  // 0 .. kFunWisePages - 1
    bool BackEnabled() const { return page_ > 0; }
    bool OnLastPage() const { return page_ == kFunWisePages - 1; }
    // "下一步", or "完成" on the last page.
    const char* NextCaption() const;
    void Back();
    // Goes to the next page; true when it was the last page ("完成" pressed).
    bool Next();

private:
    int page_ = 0;
};

} // namespace tq
