#pragma once
// "查找": the text to look for among the shown category's jobs and the fields to look
// in. Unlike the other dialogs it starts confirmed: only "取消" (or Esc) cancels, so
// closing it by its frame still searches.

#include "ui/UiServices.h"
#include "ui/qt/DialogParts.h"

class QCheckBox;
class QKeyEvent;
class QLineEdit;

namespace tq {

class TFormDLFind : public TConfirmDialog {
    Q_OBJECT
public:
    TFormDLFind(QWidget* parent, const TFindArgs& args);

    // The text and the three ticks into args.
    void Store(TFindArgs& args) const;

    QLineEdit* TextEdit() const { return text_; }
    QCheckBox* NameBox() const { return name_; }
    QCheckBox* UrlBox() const { return url_; }
    QCheckBox* CommentBox() const { return comment_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* text_ = nullptr;
    QCheckBox* name_ = nullptr;
    QCheckBox* url_ = nullptr;
    QCheckBox* comment_ = nullptr;
};

// Shows the dialog modally; true unless cancelled, args then hold the text and ticks.
bool RunFindDialog(QWidget* parent, TFindArgs& args);

} // namespace tq
