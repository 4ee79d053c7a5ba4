#pragma once
// "下载URL列表": the URLs downloaded before with the day each was added. The columns
// sort by a click on their header; "清空" empties the list after a confirmation, and the
// caller then rewrites the history file empty.

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "ui/LastUrl.h"
#include "ui/UiServices.h"

class QPushButton;
class QTreeWidget;

namespace tq {

class TFormLastUrl : public QDialog {
    Q_OBJECT
public:
    TFormLastUrl(QWidget* parent, const std::vector<TUrlHistoryLine>& lines);

    // True once "清空" was confirmed.
    bool Cleared() const { return cleared_; }

    // The Yes/No question of "清空" (true: Yes); tests replace it.
    std::function<bool(QWidget* parent, const QString& text)> Confirm;

    QTreeWidget* List() const { return list_; }
    QPushButton* ClearButton() const { return clear_; }
    QPushButton* CloseButton() const { return close_; }
    // A click on a column's header.
    void SortByColumn(int column);

private:
    void Fill();
    void ClearClicked();

    std::vector<TUrlHistoryLine> lines_;
    TUrlHistorySort sort_;
    bool cleared_ = false;
    QTreeWidget* list_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* close_ = nullptr;
};

// Shows the window modally; true when the user emptied the list.
bool RunUrlHistoryWindow(QWidget* parent, const std::vector<TUrlHistoryLine>& lines);

} // namespace tq
