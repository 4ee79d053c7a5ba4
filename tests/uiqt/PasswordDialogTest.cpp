/*
 * Checks the password dialog: its title and single group box, masking with '*', and that
 * RunPasswordDialog hands the typed text back only when accepted. Each run is driven by a callback
 * registered with test::WhenModal before the blocking call.
 */
#include "ui/qt/PasswordDialog.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/uiqt/DialogDriver.h"
#include "tests/uiqt/QtApp.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

TEST(PasswordDialog, MasksWithStarsAndHandsTheTextBack) {
    test::QtApp();
    {
        TPassInputFm dlg(nullptr, "");
        EXPECT_EQ(StdStr(dlg.windowTitle()), "输入密码");
        ASSERT_EQ(dlg.findChildren<QGroupBox*>().size(), 1);
        EXPECT_EQ(StdStr(dlg.findChildren<QGroupBox*>()[0]->title()), "输入密码");
        EXPECT_EQ(dlg.PasswordEdit()->echoMode(), QLineEdit::Password);
        dlg.show();
        // The mask character comes from the style and is read after show.
        EXPECT_EQ(dlg.PasswordEdit()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                         dlg.PasswordEdit()),
                  '*');
    }
    std::string password = "old";
    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TPassInputFm*>(w);
        ASSERT_NE(dlg, nullptr);
        // setText puts in the non-ASCII part and leaves the cursor at the end, so keyClicks
        // appends the rest.
        dlg->PasswordEdit()->setText(QStringLiteral("密"));
        QTest::keyClicks(dlg->PasswordEdit(), QStringLiteral(" s3cr:t"));
        // Return accepts the dialog.
        QTest::keyClick(dlg->PasswordEdit(), Qt::Key_Return);
    });
    ASSERT_TRUE(RunPasswordDialog(nullptr, password));
    EXPECT_EQ(password, "密 s3cr:t");

    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TPassInputFm*>(w);
        ASSERT_NE(dlg, nullptr);
        QTest::keyClicks(dlg->PasswordEdit(), QStringLiteral("more"));
        QTest::mouseClick(dlg->CancelButton(), Qt::LeftButton);
    });
    EXPECT_FALSE(RunPasswordDialog(nullptr, password));
    // Cancel returns false and leaves the earlier password in place.
    EXPECT_EQ(password, "密 s3cr:t");
}

} // namespace
} // namespace tq
