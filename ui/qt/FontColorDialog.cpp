/*
 * Builds the font dialog: a list of installed families, a size spin box, and a preview label.
 * ShowPreview restyles the preview whenever the family or size changes. name_ starts as the stored
 * name and changes only when a non-empty family is selected, so FontName returns the stored name
 * if nothing is picked. RunFontDialog writes name and size back only when ExecConfirmed returns
 * true.
 */
#include "ui/qt/FontColorDialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/qt/QtText.h"

namespace tq {

TFormFontAndColorFm::TFormFontAndColorFm(QWidget* parent, const std::string& name, int32_t size)
    : TConfirmDialog(parent), name_(name) {
    setWindowTitle(QStringLiteral("设置字体"));

    fonts_ = new QListWidget(this);
    fonts_->addItems(QFontDatabase::families());
    // Exact match only; a stored name that is not installed leaves no row selected.
    const QList<QListWidgetItem*> found = fonts_->findItems(QStr(name), Qt::MatchExactly);
    // The selection and the size are set before their signals are connected, so no preview is
    // drawn until the call at the end of the constructor.
    if (!found.isEmpty()) fonts_->setCurrentItem(found.front());
    connect(fonts_, &QListWidget::currentTextChanged, this, [this](const QString& family) {
        // An empty text, seen when the selection is cleared, keeps the previous name_ but still
        // refreshes the preview.
        if (!family.isEmpty()) name_ = StdStr(family);
        ShowPreview();
    });

    size_ = new QSpinBox(this);
    size_->setRange(kMinSize, kMaxSize);
    // A stored size out of range is clamped, so 72 shows as 48 and 0 as 6; FontSize then returns
    // the clamped value.
    size_->setValue(std::clamp<int32_t>(size, kMinSize, kMaxSize));
    connect(size_, &QSpinBox::valueChanged, this, [this] { ShowPreview(); });

    auto* previewBox = new QGroupBox(QStringLiteral("字体预览"), this);
    preview_ = new QLabel(QStringLiteral("云棹下载 AaBbYyZz 0123"), previewBox);
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setMinimumHeight(64);
    auto* previewLayout = new QVBoxLayout(previewBox);
    previewLayout->addWidget(preview_);

    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(new QLabel(QStringLiteral("大小"), this));
    sizeRow->addWidget(size_);
    sizeRow->addStretch(1);

    auto* main = new QVBoxLayout(this);
    main->addWidget(new QLabel(QStringLiteral("字体"), this));
    main->addWidget(fonts_, 1);
    main->addLayout(sizeRow);
    main->addWidget(previewBox);
    main->addWidget(NewButtonRow());
    resize(380, 460);
    // Draws the first preview, because the initial selection and size did not trigger the
    // handlers.
    ShowPreview();
}

std::string TFormFontAndColorFm::FontName() const { return name_; }

int32_t TFormFontAndColorFm::FontSize() const { return size_->value(); }

void TFormFontAndColorFm::ShowPreview() {
    // A family that is not installed gets a substitute font from Qt for the preview; name_ keeps
    // its text unchanged.
    QFont f(QStr(name_));
    f.setPointSize(size_->value());
    preview_->setFont(f);
}

bool RunFontDialog(QWidget* parent, std::string& name, int32_t& size) {
    TFormFontAndColorFm dlg(parent, name, size);
    if (!dlg.ExecConfirmed()) return false;
    name = dlg.FontName();
    size = dlg.FontSize();
    return true;
}

} // namespace tq
