#pragma once
// The font dialog of "设置字体" (TFormFontAndColorFm): the system's fonts, a size and a
// preview ("字体预览"). A name that is not installed stays chosen until another font
// is picked, so confirming without a choice keeps the stored font.

#include <cstdint>
#include <string>

#include "ui/qt/DialogParts.h"

class QLabel;
class QListWidget;
class QSpinBox;

namespace tq {

class TFormFontAndColorFm : public TConfirmDialog {
    Q_OBJECT
public:
    static constexpr int kMinSize = 6;
    static constexpr int kMaxSize = 48;

    TFormFontAndColorFm(QWidget* parent, const std::string& name, int32_t size);

    std::string FontName() const;
    int32_t FontSize() const;

    QListWidget* FontList() const { return fonts_; }
    QSpinBox* SizeSpin() const { return size_; }
    QLabel* Preview() const { return preview_; }

private:
    void ShowPreview();

    std::string name_;
    QListWidget* fonts_ = nullptr;
    QSpinBox* size_ = nullptr;
    QLabel* preview_ = nullptr;
};

// Shows the dialog modally; true with name and size replaced when confirmed.
bool RunFontDialog(QWidget* parent, std::string& name, int32_t& size);

} // namespace tq
