#include "ui/qt/DeleteAskDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tq {

TFormDeleAskFm::TFormDeleAskFm(QWidget* parent, bool deletePartial, bool deleteCompleted) : QDialog(parent) {
    setWindowTitle(QStringLiteral("删除确认"));

    auto* icon = new QLabel(this);
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(QStringLiteral("您确定想永久删除这些项目吗?"), this);

    partial_ = new QCheckBox(QStringLiteral("删除未下载完成的文件"), this);
    partial_->setChecked(deletePartial);
    completed_ = new QCheckBox(QStringLiteral("删除已下载的文件"), this);
    completed_->setChecked(deleteCompleted);

    auto* column = new QVBoxLayout;
    column->addWidget(text);
    column->addSpacing(6);
    column->addWidget(partial_);
    column->addWidget(completed_);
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

bool TFormDeleAskFm::DeletePartial() const { return partial_->isChecked(); }
bool TFormDeleAskFm::DeleteCompleted() const { return completed_->isChecked(); }

bool RunDeleteAskDialog(QWidget* parent, bool& deletePartial, bool& deleteCompleted) {
    TFormDeleAskFm dlg(parent, deletePartial, deleteCompleted);
    dlg.exec();
    if (!dlg.Confirmed()) return false;
    deletePartial = dlg.DeletePartial();
    deleteCompleted = dlg.DeleteCompleted();
    return true;
}

} // namespace tq
