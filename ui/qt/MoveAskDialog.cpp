#include "ui/qt/MoveAskDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tq {

TFormMoveAskFm::TFormMoveAskFm(QWidget* parent, bool changeSubclasses, bool moveFiles) : QDialog(parent) {
    setWindowTitle(QStringLiteral("属性改变"));

    auto* icon = new QLabel(this);
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(side, side));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(QStringLiteral("类别目录属性已经改变"), this);

    changeSub_ = new QCheckBox(QStringLiteral("改变子类别的目录属性"), this);
    changeSub_->setChecked(changeSubclasses);
    moveFiles_ = new QCheckBox(QStringLiteral("移动文件到新的目录"), this);
    moveFiles_->setChecked(moveFiles);

    auto* column = new QVBoxLayout;
    column->addWidget(text);
    column->addSpacing(6);
    column->addWidget(changeSub_);
    column->addWidget(moveFiles_);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(8);
    row->addLayout(column, 1);

    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, [this] {
        confirmed_ = true;
        accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* main = new QVBoxLayout(this);
    main->addLayout(row);
    main->addSpacing(6);
    main->addWidget(buttons);
    setMinimumWidth(320);
}

bool TFormMoveAskFm::ChangeSubclasses() const { return changeSub_->isChecked(); }
bool TFormMoveAskFm::MoveFiles() const { return moveFiles_->isChecked(); }

bool RunMoveAskDialog(QWidget* parent, bool& changeSubclasses, bool& moveFiles) {
    TFormMoveAskFm dlg(parent, changeSubclasses, moveFiles);
    dlg.exec();
    if (!dlg.Confirmed()) return false;
    changeSubclasses = dlg.ChangeSubclasses();
    moveFiles = dlg.MoveFiles();
    return true;
}

} // namespace tq
