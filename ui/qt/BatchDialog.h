#pragma once
// "新建成批任务": an address with the wildcard "(*)" and a range of numbers or letters
// become a list of addresses; the preview shows the first and the last. The list is
// rebuilt (ui/NewExJob.h) on every change of a field.

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "ui/NewExJob.h"
#include "ui/qt/DialogParts.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;

namespace tq {

class TFormNewExJobFm : public TConfirmDialog {
    Q_OBJECT
public:
    explicit TFormNewExJobFm(QWidget* parent);

    // The list as the fields make it now.
    const TBatchList& List() const { return list_; }

    // The box that says why "确定" does nothing (too many or too long addresses);
    // tests replace it.
    std::function<void(QWidget* parent, const QString& text)> Inform;

    QLineEdit* TemplateEdit() const { return template_; }
    QRadioButton* NumberRadio() const { return numbers_; }
    QRadioButton* LetterRadio() const { return letters_; }
    QSpinBox* NumberFromBox() const { return numberFrom_; }
    QSpinBox* NumberToBox() const { return numberTo_; }
    QLineEdit* LetterFromEdit() const { return letterFrom_; }
    QLineEdit* LetterToEdit() const { return letterTo_; }
    QSpinBox* WidthBox() const { return width_; }
    QPlainTextEdit* Preview() const { return preview_; }
    QLabel* ErrorLabel() const { return error_; }

protected:
    void OkClicked() override;

private:
    void Rebuild();
    void RadioChanged();
    void CutToOneCharacter(QLineEdit* edit);

    TBatchList list_;
    QLineEdit* template_ = nullptr;
    QRadioButton* numbers_ = nullptr;
    QRadioButton* letters_ = nullptr;
    QSpinBox* numberFrom_ = nullptr;
    QSpinBox* numberTo_ = nullptr;
    QLineEdit* letterFrom_ = nullptr;
    QLineEdit* letterTo_ = nullptr;
    QSpinBox* width_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    QLabel* error_ = nullptr;
};

// Shows the dialog modally; true when it was confirmed with at least one address, urls
// then hold them in order.
bool RunBatchDialog(QWidget* parent, std::vector<std::string>& urls);

} // namespace tq
