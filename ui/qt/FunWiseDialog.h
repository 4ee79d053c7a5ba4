#pragma once
// "功能向导": four pages walked with "上一步" and "下一步" ("完成" on the last): a welcome
// that explains the two start modes, the choice of mode, the menus and toolbars to
// show, and a closing word. "完成" writes the choices; "不改变设置" leaves everything.

#include <QDialog>

#include "config/TQnOption.h"
#include "ui/FunWise.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QStackedWidget;

namespace tq {

class TFormFunWise : public QDialog {
    Q_OBJECT
public:
    // options must outlive the dialog; they are read on the first show and written by
    // "完成".
    TFormFunWise(QWidget* parent, TQNoption& options);

    const TFunWiseResult& Result() const { return result_; }
    // The choices as the controls hold them now.
    TFunWiseChoices Choices() const;

    QStackedWidget* Pages() const { return pages_; }
    QLabel* PageTitle() const { return title_; }
    QPushButton* BackButton() const { return back_; }
    QPushButton* NextButton() const { return next_; }
    QPushButton* KeepButton() const { return keep_; }  // "不改变设置"
    QRadioButton* FullModeRadio() const { return full_; }
    QRadioButton* DownloadModeRadio() const { return download_; }
    QCheckBox* ShowDLMenuBox() const { return dlMenu_; }
    QCheckBox* ShowFTPMenuBox() const { return ftpMenu_; }
    QCheckBox* ShowDLToolBox() const { return dlTool_; }
    QCheckBox* ShowFTPToolBox() const { return ftpTool_; }
    QCheckBox* TextToolBarBox() const { return textTool_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowPage();
    void NextClicked();
    void BackClicked();

    TQNoption& options_;
    TFunWisePages walk_;
    TFunWiseChoices preset_;
    TFunWiseResult result_;
    bool shown_ = false;
    QStackedWidget* pages_ = nullptr;
    QLabel* title_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* keep_ = nullptr;
    QRadioButton* full_ = nullptr;
    QRadioButton* download_ = nullptr;
    QCheckBox* dlMenu_ = nullptr;
    QCheckBox* ftpMenu_ = nullptr;
    QCheckBox* dlTool_ = nullptr;
    QCheckBox* ftpTool_ = nullptr;
    QCheckBox* textTool_ = nullptr;
};

// Shows the wizard modally. Saved: left with "完成" (the options are written);
// ModeChanged: the start mode differs from before, so a restart applies it.
TFunWiseResult RunFunWise(QWidget* parent, TQNoption& options);

} // namespace tq
