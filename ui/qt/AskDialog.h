#pragma once
// The program's own ask box ("云棹"): mode 0 asks a question with "是", "否" and the tick
// "下次不再询问"; mode 1 is a notice with a single centred "确定". The answer starts as
// no (7); "是" and "确定" answer yes (6); closing the box answers no.

#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tq {

class TFormAsk : public QDialog {
    Q_OBJECT
public:
    TFormAsk(QWidget* parent, const std::string& text, int mode);

    int Answer() const { return answer_; }  // kAnswerYes or kAnswerNo
    bool DontAskAgain() const;

    QLabel* TextLabel() const { return text_; }
    QLabel* IconLabel() const { return icon_; }
    QCheckBox* DontAskAgainBox() const { return dontAsk_; }
    QPushButton* YesButton() const { return yes_; }  // "是" (mode 0) or "确定" (mode 1)
    QPushButton* NoButton() const { return no_; }    // "否"; nullptr in mode 1

private:
    int answer_;
    QLabel* icon_ = nullptr;
    QLabel* text_ = nullptr;
    QCheckBox* dontAsk_ = nullptr;
    QPushButton* yes_ = nullptr;
    QPushButton* no_ = nullptr;
};

// Shows the box modally; returns kAnswerYes or kAnswerNo, dontAskAgain gets the tick
// (always false in mode 1).
int RunAskBox(QWidget* parent, const std::string& text, int mode, bool& dontAskAgain);

} // namespace tq
