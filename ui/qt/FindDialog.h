#pragma once
// "查找": the text to look for among the shown category's jobs and the fields to look
// in. Unlike the other dialogs it starts confirmed: only "取消" (or Esc) cancels, so
// closing it by its frame still searches.

#include <QDialog>

#include "ui/UiServices.h"

class QCheckBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;

namespace tq {

class TFormDLFind : public QDialog {
    Q_OBJECT
public:
    TFormDLFind(QWidget* parent, const TFindArgs& args);

    bool Confirmed() const { return confirmed_; }
    // The text and the three ticks into args.
    void Store(TFindArgs& args) const;

    QLineEdit* TextEdit() const { return text_; }
    QCheckBox* NameBox() const { return name_; }
    QCheckBox* UrlBox() const { return url_; }
    QCheckBox* CommentBox() const { return comment_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool confirmed_ = true;
    QLineEdit* text_ = nullptr;
    QCheckBox* name_ = nullptr;
    QCheckBox* url_ = nullptr;
    QCheckBox* comment_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Shows the dialog modally; true unless cancelled, args then hold the text and ticks.
bool RunFindDialog(QWidget* parent, TFindArgs& args);

} // namespace tq
