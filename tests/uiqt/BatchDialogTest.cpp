/*
 * Checks TFormNewExJobFm, which expands a URL template containing "(*)" over a number or letter
 * range and rebuilds List() and the preview after every control change. The number and letter
 * controls are enabled according to the chosen radio button. RunBatchDialog shows the dialog
 * modally and fills the caller's vector only when it is confirmed with at least one address; too
 * large a range keeps the dialog open.
 */
#include "ui/qt/BatchDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/uiqt/DialogDriver.h"
#include "tests/uiqt/QtApp.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

using Urls = std::vector<std::string>;

TEST(BatchDialog, OpensOnTheNumbersAndRebuildsOnEveryChange) {
    test::QtApp();
    TFormNewExJobFm dlg(nullptr);
    EXPECT_EQ(StdStr(dlg.windowTitle()), "新建成批任务");
    EXPECT_TRUE(dlg.NumberRadio()->isChecked());
    EXPECT_EQ(dlg.NumberFromBox()->value(), 0);
    EXPECT_EQ(dlg.NumberToBox()->value(), 0);
    EXPECT_EQ(StdStr(dlg.LetterFromEdit()->text()), "a");
    EXPECT_EQ(StdStr(dlg.LetterToEdit()->text()), "b");
    EXPECT_EQ(dlg.WidthBox()->value(), 2);
    EXPECT_TRUE(dlg.NumberFromBox()->isEnabled());
    EXPECT_FALSE(dlg.LetterFromEdit()->isEnabled());
    EXPECT_TRUE(dlg.List().URLs.empty());

    QTest::keyClicks(dlg.TemplateEdit(), QStringLiteral("http://h/file(*).zip"));
    // A reversed range still comes out ascending, and width 2 pads 8 to "08"; the preview shows
    // the first address, 到, then the last.
    dlg.NumberFromBox()->setValue(11);
    dlg.NumberToBox()->setValue(8);
    EXPECT_EQ(dlg.List().URLs,
              (Urls{"http://h/file08.zip", "http://h/file09.zip", "http://h/file10.zip", "http://h/file11.zip"}));
    EXPECT_EQ(StdStr(dlg.Preview()->toPlainText()), "http://h/file08.zip\n到\nhttp://h/file11.zip");

    dlg.LetterRadio()->setChecked(true);
    EXPECT_FALSE(dlg.NumberFromBox()->isEnabled());
    EXPECT_TRUE(dlg.LetterToEdit()->isEnabled());
    dlg.LetterToEdit()->clear();
    // The letter fields keep only their first character, whether typed or set.
    QTest::keyClicks(dlg.LetterToEdit(), QStringLiteral("cyz"));  // cut to its first character
    EXPECT_EQ(StdStr(dlg.LetterToEdit()->text()), "c");
    // In letter mode the width repeats the letter, so a becomes aaa; the range is a to c.
    dlg.WidthBox()->setValue(3);
    EXPECT_EQ(dlg.List().URLs, (Urls{"http://h/fileaaa.zip", "http://h/filebbb.zip", "http://h/fileccc.zip"}));
    dlg.LetterFromEdit()->setText(QStringLiteral("xyz"));
    EXPECT_EQ(StdStr(dlg.LetterFromEdit()->text()), "x");

    dlg.TemplateEdit()->setText(QStringLiteral("http://h/a.zip"));  // no wildcard: no preview
    // Without a wildcard the list is still built, one copy per letter from x down to c (24 - 3 + 1
    // = 22), but the preview stays empty.
    EXPECT_EQ(dlg.List().URLs.size(), 22u);                           // c .. x
    EXPECT_EQ(StdStr(dlg.Preview()->toPlainText()), "");
    dlg.TemplateEdit()->clear();
    EXPECT_TRUE(dlg.List().URLs.empty());
}

TEST(BatchDialog, ConfirmedListComesBackAndTooManyAddressesKeepTheDialogOpen) {
    test::QtApp();
    std::vector<std::string> urls;
    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormNewExJobFm*>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->TemplateEdit()->setText(QStringLiteral("http://h/(*).jpg"));
        dlg->NumberFromBox()->setValue(1);
        // 1 to 20000 exceeds the limit, so the error label appears at once, before Ok is pressed.
        dlg->NumberToBox()->setValue(20000);
        EXPECT_FALSE(dlg->ErrorLabel()->isHidden());
        EXPECT_EQ(StdStr(dlg->ErrorLabel()->text()), kMsgBatchTooMany);
        QString told;
        // Inform is swapped for a recorder so the refusal is captured instead of showing a real
        // message box.
        dlg->Inform = [&told](QWidget*, const QString& text) { told = text; };
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
        EXPECT_EQ(StdStr(told), kMsgBatchTooMany);
        ASSERT_TRUE(dlg->isVisible());
        dlg->NumberToBox()->setValue(3);
        EXPECT_TRUE(dlg->ErrorLabel()->isHidden());
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    });
    ASSERT_TRUE(RunBatchDialog(nullptr, urls));
    EXPECT_EQ(urls, (Urls{"http://h/01.jpg", "http://h/02.jpg", "http://h/03.jpg"}));

    // The sentinel shows that cancelling, and confirming with an empty template, both return false
    // and leave the vector unchanged.
    std::vector<std::string> none{"kept"};
    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormNewExJobFm*>(w);
        dlg->TemplateEdit()->setText(QStringLiteral("http://h/(*).jpg"));
        QTest::mouseClick(dlg->CancelButton(), Qt::LeftButton);
    });
    EXPECT_FALSE(RunBatchDialog(nullptr, none));
    test::WhenModal([](QWidget* w) {  // confirmed without an address: nothing to add
        QTest::mouseClick(qobject_cast<TFormNewExJobFm*>(w)->OkButton(), Qt::LeftButton);
    });
    EXPECT_FALSE(RunBatchDialog(nullptr, none));
    EXPECT_EQ(none, Urls{"kept"});
}

} // namespace
} // namespace tq
