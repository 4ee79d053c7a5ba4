#pragma once
// What the program's small modal dialogs have in common: the confirmed flag with its
// "确定" / "取消" row, the message-box picture beside a text, and the question with
// two ticks ("属性改变", "删除确认").
//
// A dialog counts as confirmed only through its own confirming path (by default the
// "确定" button); Esc, "取消" and the frame's close button leave it unconfirmed, so a
// Run... function hands results back only when Confirmed() is true. A dialog that
// starts confirmed ("查找") is cancelled only by "取消" and what it maps onto it.

#include <QDialog>
#include <QString>
#include <QStyle>

class QCheckBox;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace tq {

class TConfirmDialog : public QDialog {
    Q_OBJECT
public:
    bool Confirmed() const { return confirmed_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    // exec(), then whether it was confirmed.
    bool ExecConfirmed();

protected:
    // confirmedAtStart: true for a dialog that only "取消" and Esc cancel.
    explicit TConfirmDialog(QWidget* parent, bool confirmedAtStart = false);

    // The button row: the confirming button (the default one) and "取消", which
    // clears the flag and rejects. Made once, where the dialog lays it out.
    QDialogButtonBox* NewButtonRow(const QString& okCaption = QStringLiteral("确定"),
                                   const QString& cancelCaption = QStringLiteral("取消"));
    // What the confirming button does; by default Confirm(). Dialogs that check their
    // fields or ask for more first override it and call Confirm() when all is well.
    virtual void OkClicked();
    // Sets the flag and closes the dialog as accepted.
    void Confirm();
    void SetConfirmed(bool confirmed) { confirmed_ = confirmed; }

private:
    bool confirmed_;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The Run... of a dialog made from (parent, args) that hands its results back with
// Store(args): shown modally; args change only when it was confirmed.
template <class TDialog, class TArgs>
bool RunAndStore(QWidget* parent, TArgs& args) {
    TDialog dlg(parent, args);
    if (!dlg.ExecConfirmed()) return false;
    dlg.Store(args);
    return true;
}

// A tick with its caption, set as given.
QCheckBox* NewTick(const QString& caption, bool checked, QWidget* parent);

// A label holding the style's message-box picture, at the message-box size.
QLabel* NewMessageIcon(QWidget* parent, QStyle::StandardPixmap which);
// A row with that picture at its left; the caller adds the content (stretch 1).
// iconOut, when given, receives the picture's label.
QHBoxLayout* NewIconRow(QWidget* parent, QStyle::StandardPixmap which, QLabel** iconOut = nullptr);

// A question: picture, text, two ticks under it, "确定" / "取消". The ticks start as
// the caller gives them and come back only when confirmed.
class TTwoTicksDialog : public TConfirmDialog {
    Q_OBJECT
public:
    struct TTick {
        QString Caption;
        bool Checked = false;
    };

    QCheckBox* FirstBox() const { return first_; }
    QCheckBox* SecondBox() const { return second_; }
    QLabel* TextLabel() const { return text_; }

    // Shows the dialog modally; when confirmed, true with the two ticks written back.
    bool ExecTicks(bool& first, bool& second);

protected:
    TTwoTicksDialog(QWidget* parent, const QString& title, QStyle::StandardPixmap picture, const QString& text,
                    const TTick& first, const TTick& second);

private:
    QLabel* text_ = nullptr;
    QCheckBox* first_ = nullptr;
    QCheckBox* second_ = nullptr;
};

} // namespace tq
