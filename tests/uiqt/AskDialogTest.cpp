/*
 * Checks TFormAsk in mode 0, a question with a picture, yes and no buttons and a do-not-ask tick,
 * and in mode 1, a notice with a single centred OK button. RunAskBox shows the box modally,
 * returns the answer and always writes the tick state to its out-parameter. Closing through the
 * frame or Esc answers no, and Enter answers yes.
 */
#include "ui/qt/AskDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/uiqt/DialogDriver.h"
#include "tests/uiqt/QtApp.h"
#include "ui/UiServices.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

TEST(AskDialog, QuestionFormShowsPictureYesNoAndTheTick) {
    test::QtApp();
    // Before any button is pressed the answer is already kAnswerNo.
    TFormAsk box(nullptr, "其他URL是否采用同样设置", 0);
    EXPECT_EQ(StdStr(box.windowTitle()), "云棹");
    EXPECT_EQ(box.Answer(), kAnswerNo);
    ASSERT_NE(box.IconLabel(), nullptr);
    EXPECT_FALSE(box.IconLabel()->pixmap().isNull());
    EXPECT_EQ(StdStr(box.YesButton()->text()), "是");
    ASSERT_NE(box.NoButton(), nullptr);
    EXPECT_EQ(StdStr(box.NoButton()->text()), "否");
    ASSERT_NE(box.DontAskAgainBox(), nullptr);
    EXPECT_EQ(StdStr(box.DontAskAgainBox()->text()), "下次不再询问");
    EXPECT_FALSE(box.DontAskAgainBox()->isChecked());
}

TEST(AskDialog, NoticeFormShowsOnlyACentredOk) {
    test::QtApp();
    TFormAsk box(nullptr, "查毒完成请按确定", 1);
    EXPECT_EQ(StdStr(box.YesButton()->text()), "确定");
    EXPECT_EQ(box.NoButton(), nullptr);
    EXPECT_EQ(box.DontAskAgainBox(), nullptr);
    EXPECT_EQ(box.IconLabel(), nullptr);
    EXPECT_TRUE(box.TextLabel()->alignment() & Qt::AlignHCenter);
    // Counting every push button shows no hidden No button is kept in notice mode.
    EXPECT_EQ(box.findChildren<QPushButton*>().size(), 1);
    box.resize(400, box.sizeHint().height());
    box.show();
    const QRect r = box.YesButton()->geometry();
    // Two pixels of slack allow for integer rounding in the layout.
    EXPECT_LE(std::abs(r.center().x() - box.width() / 2), 2);
}

TEST(AskDialog, AnswersAndTick) {
    test::QtApp();
    struct Case {
        const char* how;
        int mode;
        bool tick;
        std::function<void(TFormAsk*)> act;
        int answer;
    };
    const Case cases[] = {
        {"是", 0, true, [](TFormAsk* b) { QTest::mouseClick(b->YesButton(), Qt::LeftButton); }, kAnswerYes},
        {"否", 0, true, [](TFormAsk* b) { QTest::mouseClick(b->NoButton(), Qt::LeftButton); }, kAnswerNo},
        {"frame", 0, false, [](TFormAsk* b) { b->close(); }, kAnswerNo},
        {"Esc", 0, false, [](TFormAsk* b) { QTest::keyClick(b, Qt::Key_Escape); }, kAnswerNo},
        {"Enter", 0, false, [](TFormAsk* b) { QTest::keyClick(b, Qt::Key_Return); }, kAnswerYes},
        {"确定", 1, false, [](TFormAsk* b) { QTest::mouseClick(b->YesButton(), Qt::LeftButton); }, kAnswerYes},
        {"frame notice", 1, false, [](TFormAsk* b) { b->close(); }, kAnswerNo},
    };
    for (const Case& c : cases) {
        // The tick is set before the action, so its state must survive every way of closing the
        // box.
        test::WhenModal([&c](QWidget* w) {
            auto* box = qobject_cast<TFormAsk*>(w);
            ASSERT_NE(box, nullptr);
            if (c.tick) box->DontAskAgainBox()->setChecked(true);
            c.act(box);
        });
        // Starting from the opposite of the expected value proves RunAskBox writes the flag even
        // in notice mode, where there is no checkbox and the result is false.
        bool dontAsk = !c.tick;  // overwritten either way
        EXPECT_EQ(RunAskBox(nullptr, "问题 <b>x</b>", c.mode, dontAsk), c.answer) << c.how;
        EXPECT_EQ(dontAsk, c.tick) << c.how;
    }
}

TEST(AskDialog, TextIsShownAsIs) {
    test::QtApp();
    TFormAsk box(nullptr, "http://h/a?x=<b>1</b>", 1);
    // Plain-text format keeps angle brackets in URLs literal instead of being read as markup.
    EXPECT_EQ(box.TextLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(StdStr(box.TextLabel()->text()), "http://h/a?x=<b>1</b>");
}

} // namespace
} // namespace tq
