#pragma once
// The link picker "选择URL" with its two filters: "文件类型" (ticks by extension) and
// "连接选择" (ticks by site and file name). The rows and the rules live in ui/UrlList.h;
// these windows show them and hand the user's choices back.

#include <QDialog>
#include <string>
#include <vector>

#include "ui/UrlList.h"
#include "ui/qt/DialogParts.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QShowEvent;
class QTreeWidget;

namespace tq {

// "文件类型": an editable list of extension sets, WatchType first.
class TFormSeleFile : public TConfirmDialog {
    Q_OBJECT
public:
    TFormSeleFile(QWidget* parent, const std::string& watchType);
    std::string Text() const;
    QComboBox* Choices() const { return choices_; }

private:
    QComboBox* choices_ = nullptr;
};

// "连接选择": the distinct sites and file names, all unticked; "全部" ticks a whole list.
class TFormUrlSele : public TConfirmDialog {
    Q_OBJECT
public:
    TFormUrlSele(QWidget* parent, const TUrlSeleLists& lists);
    // The ticked entries of each list, in list order.
    std::vector<std::string> TickedSites() const;
    std::vector<std::string> TickedFiles() const;

    QListWidget* SiteList() const { return sites_; }
    QListWidget* FileList() const { return files_; }
    QCheckBox* AllSitesBox() const { return allSites_; }
    QCheckBox* AllFilesBox() const { return allFiles_; }

private:
    QListWidget* sites_ = nullptr;
    QListWidget* files_ = nullptr;
    QCheckBox* allSites_ = nullptr;
    QCheckBox* allFiles_ = nullptr;
};

// "选择URL".
class TFormUrlList : public TConfirmDialog {
    Q_OBJECT
public:
    TFormUrlList(QWidget* parent, const std::vector<TPageLink>& links, std::string watchType);

    // The rows in display order with their ticks.
    const std::vector<TUrlRow>& Rows() const { return rows_; }

    // The buttons' work: "标记选择"; "过滤" and "特定选择" open their windows.
    void MarkSelected();
    void FilterClicked();
    void SpecialClicked();
    // A click on a column's header.
    void SortByColumn(int column);

    QTreeWidget* List() const { return list_; }
    QPushButton* MarkButton() const { return mark_; }
    QPushButton* FilterButton() const { return filter_; }
    QPushButton* SpecialButton() const { return special_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Fill();
    void TicksToView();

    std::vector<TUrlRow> rows_;
    std::string watchType_;
    TUrlListSort sort_;
    bool shown_ = false;
    QTreeWidget* list_ = nullptr;
    QPushButton* mark_ = nullptr;
    QPushButton* filter_ = nullptr;
    QPushButton* special_ = nullptr;
};

// Shows "选择URL" modally with one row per link (at most kMaxUrlListRows); true when
// confirmed, chosen then holds the ticked addresses in display order (possibly none).
bool RunLinkPicker(QWidget* parent, const std::vector<TPageLink>& links, const std::string& watchType,
                   std::vector<std::string>& chosen);

} // namespace tq
