/*
 * Puts the dial-up window on screen and hands every decision to TDialupFmLogic. The window is the
 * logic's view: status, retry and countdown lines, a one-second timer and closing. The backend
 * reaches the logic only through TQueuedDialUp. Showing the window starts dialing, the timer's
 * ticks drive retries and waits, and "关闭", Esc and the frame's close button go to the logic until
 * it reports itself closed.
 */
#include "ui/qt/DialupDialog.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/qt/DialogParts.h"
#include "ui/qt/QtText.h"

namespace tq {

namespace {

// The backend with its reports posted to the window's event loop: the controller then
// never sees a report inside its own Dial call, and no report reaches a closed window.
class TQueuedDialUp : public TDialUp {
public:
    TQueuedDialUp(TDialUp& real, QObject* window) : real_(real), window_(window) {}

    std::vector<std::string> Entries() override { return real_.Entries(); }
    bool Dial(const std::string& entry, TReport report) override {
        // The guarded pointer turns null once the window is destroyed, so a report arriving
        // afterwards is dropped. Otherwise the report is posted to the window's event loop and
        // runs later, not inside real_.Dial.
        QPointer<QObject> window = window_;
        return real_.Dial(entry, [window, report = std::move(report)](const TDialProgress& p) {
            if (!window) return;
            QMetaObject::invokeMethod(
                window, [report, p] { report(p); }, Qt::QueuedConnection);
        });
    }
    void HangUp() override { real_.HangUp(); }
    bool Connected() override { return real_.Connected(); }

private:
    TDialUp& real_;
    QObject* window_;
};

QLabel* NewLine(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

TFormDialupFm::TFormDialupFm(QWidget* parent, TDialUp& dialup, const std::string& entry, int retry,
                             int waitSeconds)
    : QDialog(parent), queued_(std::make_unique<TQueuedDialUp>(dialup, this)),
      logic_(std::make_unique<TDialupFmLogic>(*queued_, static_cast<TDialupView&>(*this), entry, retry,
                                              waitSeconds)) {
    setWindowTitle(QStringLiteral("拨号"));

    auto* name = new QLabel(QStringLiteral("拨号连接：") + QStr(entry), this);
    name->setTextFormat(Qt::PlainText);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    status_ = NewLine(this);
    status_->setText(QStringLiteral("正在拨号..."));
    retry_ = NewLine(this);
    countdown_ = NewLine(this);

    auto* column = new QVBoxLayout;
    column->addWidget(name);
    column->addSpacing(4);
    column->addWidget(status_);
    column->addWidget(retry_);
    column->addWidget(countdown_);
    column->addStretch(1);
    QHBoxLayout* row = NewIconRow(this, QStyle::SP_DriveNetIcon);
    row->addLayout(column, 1);

    auto* buttons = new QDialogButtonBox(this);
    close_ = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    connect(close_, &QPushButton::clicked, this, &TFormDialupFm::reject);

    auto* main = new QVBoxLayout(this);
    main->addLayout(row, 1);
    main->addWidget(buttons);
    setMinimumSize(340, 170);

    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &TFormDialupFm::Tick);
}

TFormDialupFm::~TFormDialupFm() {
    // A window torn down while dialing must not leave the line busy.
    if (!logic_->Closed() && !logic_->Connected()) queued_->HangUp();
}

void TFormDialupFm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    logic_->FirstShow();  // dials only the first time
}

void TFormDialupFm::Tick() { logic_->Tick(); }

void TFormDialupFm::reject() {
    // Once the logic has closed, reject really closes the window. Before that it only tells the
    // logic, which may then call CloseWindow itself.
    if (logic_->Closed()) {
        QDialog::reject();
        return;
    }
    logic_->CloseClicked();
}

void TFormDialupFm::ShowStatus(const std::string& text) { status_->setText(QStr(text)); }
void TFormDialupFm::ShowRetry(const std::string& text) { retry_->setText(QStr(text)); }
void TFormDialupFm::ShowCountdown(const std::string& text) { countdown_->setText(QStr(text)); }
void TFormDialupFm::StartTimer() { timer_->start(); }
void TFormDialupFm::StopTimer() { timer_->stop(); }

void TFormDialupFm::CloseWindow() {
    timer_->stop();
    // Accepted only when the line came up, so exec's code matches Connected().
    done(logic_->Connected() ? QDialog::Accepted : QDialog::Rejected);
}

bool RunDialupDialog(QWidget* parent, TDialUp& dialup, const std::string& entry, int retry, int waitSeconds) {
    TFormDialupFm dlg(parent, dialup, entry, retry, waitSeconds);
    dlg.exec();
    // The answer comes from the dialog's state after exec, not from exec's return code.
    return dlg.Connected();
}

} // namespace tq
