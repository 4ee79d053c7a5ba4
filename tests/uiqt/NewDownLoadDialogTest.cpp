/*
 * Drives the download-job dialog without making it modal: text is typed or committed into its
 * fields, buttons are clicked, and the TDLMangeData record it was given is checked afterwards.
 * Message boxes and the folder picker are replaced by fixture lambdas. Refusals therefore show up
 * as entries in messages, and browsing always yields the picked folder. The tests show that the
 * record is written only when OK passes validation, that a refused OK keeps the dialog visible,
 * and that Cancel leaves both the record and the disk untouched.
 */
#include "ui/qt/NewDownLoadDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/TQnOption.h"
#include "download/QNDataSaveDataDefUnit.h"
#include "foundation/PathUtils.h"
#include "tests/support/TestSupport.h"
#include "tests/uiqt/QtApp.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

class JobDialog : public ::testing::Test {
protected:
    void SetUp() override { test::QtApp(); }

    test::TempDir tmp;
    // Options live in a file under the temp folder, so each test starts from fresh settings.
    TQNoption options{tmp.file("registry.db")};
    // The dialog fills this in only when OK is accepted; editing tests set it before Show.
    TDLMangeData record;
    // Every text the dialog would show in a message box, in order.
    std::vector<QString> messages;

    // The dialog shown (not modal), its message box and folder picker scripted.
    std::unique_ptr<TDLForm> Show(bool editing = false) {
        TJobDialogArgs args;
        args.Editing = editing;
        // Three categories, each with its own folder under tmp; when not editing, the dialog opens
        // on 202.
        args.Classes = {
            {201, 0, 0, 0, "正在下载", tmp.file("running")},
            {202, 0, 0, 0, "下载完成", tmp.file("done")},
            {10010, 202, 1, 0, "音乐", tmp.file("music")},
        };
        auto dlg = std::make_unique<TDLForm>(nullptr, options, record, args);
        dlg->ShowMessage = [this](QWidget*, const QString& text) { messages.push_back(text); };
        // Browsing never opens a real picker: it always answers with tmp/picked.
        dlg->ChooseFolder = [this](QWidget*, const QString&) { return QStr(tmp.file("picked")); };
        dlg->show();
        return dlg;
    }
    // Text as an input method commits it (QTest::keyClicks knows ASCII only).
    static void Commit(QLineEdit* edit, const QString& text) {
        QInputMethodEvent e;
        e.setCommitString(text);
        // sendEvent delivers synchronously, so the text is in the edit when this returns.
        QApplication::sendEvent(edit, &e);
    }
    static void Retype(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        // Select-all plus one Backspace clears the field first, so an empty text leaves it empty.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
};

TEST_F(JobDialog, TypedUrlAndOkFillTheRecord) {
    auto dlg = Show();
    EXPECT_EQ(dlg->windowTitle(), "下载");
    // Before any URL is typed, the file name already shows index.htm.
    EXPECT_EQ(dlg->FileNameEdit()->text(), "index.htm");
    EXPECT_EQ(dlg->ClassCombo()->currentText(), "下载完成");
    EXPECT_EQ(dlg->DirCombo()->currentText(), QStr(tmp.file("done")));

    QTest::keyClicks(dlg->UrlEdit(), "http://u:p@h:8080/a/b/c.zip");
    // The file name follows the URL as it is typed, taking its last path segment.
    EXPECT_EQ(dlg->FileNameEdit()->text(), "c.zip");
    // Credentials in the URL tick the login box and fill in the user name.
    EXPECT_TRUE(dlg->LoginBox()->isChecked());
    EXPECT_TRUE(dlg->UserEdit()->isEnabled());
    EXPECT_EQ(dlg->UserEdit()->text(), "u");

    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(dlg->Confirmed());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(dlg->isVisible());
    // The stored URL drops the user, password and port, which go to their own fields.
    EXPECT_EQ(record.URL, "http://h/a/b/c.zip");
    EXPECT_EQ(record.FileName, "c.zip");
    EXPECT_EQ(record.Port, 8080);
    EXPECT_EQ(record.UserName, "u");
    EXPECT_EQ(record.Password, "p");
    EXPECT_EQ(record.SavePath, tmp.file("done"));
    EXPECT_EQ(record.DoneClassID, 202);
    // This is 1 because the file name came from the URL; a typed name gives 0, as the next test
    // shows.
    EXPECT_EQ(record.UseServerName, 1);
}

TEST_F(JobDialog, EmptyFileNameKeepsTheDialogOpen) {
    auto dlg = Show();
    QTest::keyClicks(dlg->UrlEdit(), "http://h/x.zip");
    // The URL filled in a name, and clearing it must make OK refuse.
    Retype(dlg->FileNameEdit(), "");
    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "文件名不能为空");
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->Confirmed());
    // A refused OK writes nothing to the record.
    EXPECT_EQ(record.URL, "");

    // Typing a name fixes it; the typed name is the user's.
    QTest::keyClicks(dlg->FileNameEdit(), "mine.zip");
    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    EXPECT_TRUE(dlg->Confirmed());
    EXPECT_EQ(record.FileName, "mine.zip");
    EXPECT_EQ(record.UseServerName, 0);
}

TEST_F(JobDialog, RefusedUrlShowsTheMessage) {
    auto dlg = Show();
    // A file name is given, so only the URL can cause the refusal.
    QTest::keyClicks(dlg->UrlEdit(), "mailto:a@h");
    QTest::keyClicks(dlg->FileNameEdit(), "x.zip");
    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "输入无效");
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(JobDialog, PagesCaptionsAndLoginEnabling) {
    auto dlg = Show();
    EXPECT_EQ(dlg->Pages()->currentIndex(), 0);
    // The URL edit has focus on opening.
    EXPECT_EQ(dlg->focusWidget(), dlg->UrlEdit());
    QTest::mouseClick(dlg->AdvancedPageButton(), Qt::LeftButton);
    EXPECT_EQ(dlg->Pages()->currentIndex(), 1);
    EXPECT_FALSE(dlg->UserEdit()->isEnabled());
    EXPECT_FALSE(dlg->PasswordEdit()->isEnabled());
    dlg->LoginBox()->click();
    EXPECT_TRUE(dlg->UserEdit()->isEnabled());
    EXPECT_TRUE(dlg->PasswordEdit()->isEnabled());
    EXPECT_EQ(dlg->PasswordEdit()->echoMode(), QLineEdit::Password);
    // 60 characters are typed and 50 are kept, because the password edit caps its length.
    QTest::keyClicks(dlg->PasswordEdit(), QString(60, 'x'));
    EXPECT_EQ(dlg->PasswordEdit()->text().size(), 50);
    dlg->LoginBox()->click();
    EXPECT_FALSE(dlg->UserEdit()->isEnabled());
    QTest::mouseClick(dlg->GeneralPageButton(), Qt::LeftButton);
    EXPECT_EQ(dlg->Pages()->currentIndex(), 0);

    QSet<QString> captions;
    // Labels, group box titles and button texts are pooled into one set, so each caption is found
    // wherever it sits.
    for (QLabel* l : dlg->findChildren<QLabel*>()) captions.insert(l->text());
    for (QGroupBox* g : dlg->findChildren<QGroupBox*>()) captions.insert(g->title());
    for (QAbstractButton* b : dlg->findChildren<QAbstractButton*>()) captions.insert(b->text());
    for (const char* c : {"网址", "类别", "下载到", "命名为", "分成", "段下载", "注释", "开始方式", "立即",
                          "手动", "计划", "存为默认", "常规", "高级", "站点登录设置(某些FTP服务器可能会要求登录)",
                          "连接到服务器", "用户名", "密码", "代理服务器设置", "使用代理服务器",
                          "使用多重代理服务器", "HTTP代理", "FTP代理", "引用", "确定", "取消", "..."})
        EXPECT_TRUE(captions.contains(QString::fromUtf8(c))) << c;
    EXPECT_TRUE(dlg->OkButton()->isDefault());
    EXPECT_EQ(dlg->ConnectionsSpin()->minimum(), 1);
    EXPECT_EQ(dlg->ConnectionsSpin()->maximum(), 99);
}

TEST_F(JobDialog, CategoryFolderPickerAndSettings) {
    TproxyData http;
    http.ProxyName = "公司代理";
    http.Type = 1;
    // Added before Show so that the dialog lists it in its proxy combos.
    options.AddProxy(http);
    auto dlg = Show();
    QTest::keyClicks(dlg->UrlEdit(), "ftp://h/f.iso");
    // Choosing a category brings its folder; "..." puts the picked folder in the box.
    dlg->ClassCombo()->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which only follows user interaction, so the signal
    // is sent by hand to make the dialog switch folders.
    emit dlg->ClassCombo()->activated(2);
    EXPECT_EQ(dlg->DirCombo()->currentText(), QStr(tmp.file("music")));
    QTest::mouseClick(dlg->BrowseButton(), Qt::LeftButton);
    EXPECT_EQ(dlg->DirCombo()->currentText(), QStr(tmp.file("picked")));
    dlg->ConnectionsSpin()->setValue(12);
    dlg->StartModeButton(1)->click();
    // Commit is used because keyClicks cannot type these characters.
    Commit(dlg->CommentEdit(), QStringLiteral("注释文字"));
    dlg->UseProxyBox()->click();
    // Two entries: index 1 is the added proxy, as FtpProxyID below shows.
    ASSERT_EQ(dlg->FtpProxyCombo()->count(), 2);
    dlg->FtpProxyCombo()->setCurrentIndex(1);
    QTest::keyClicks(dlg->RefererEdit(), "http://r/");

    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    // On failure, the first refusal message is printed to explain why.
    ASSERT_TRUE(dlg->Confirmed()) << (messages.empty() ? "" : messages[0].toStdString());
    EXPECT_EQ(record.DoneClassID, 10010);
    EXPECT_EQ(record.SavePath, tmp.file("picked"));
    // OK creates the chosen save folder on disk.
    EXPECT_TRUE(DirExists(tmp.file("picked")));
    EXPECT_EQ(record.MaxConnections, 12);
    EXPECT_EQ(record.StartMode, 1);
    EXPECT_EQ(record.Comment, "注释文字");
    EXPECT_EQ(record.UseProxy, 1);
    EXPECT_EQ(record.FtpProxyID, http.ID);
    EXPECT_EQ(record.Protocol, 2);
    EXPECT_EQ(record.FtpViaHttpProxy, 1);
    EXPECT_EQ(record.HasReferer, 1);
    EXPECT_EQ(record.Referer, "http://r/");
}

TEST_F(JobDialog, EditingShowsTheRecordAndCancelKeepsIt) {
    record.URL = "ftp://h/pub/a.tar";
    record.Protocol = 1;
    record.Port = 2121;
    record.FileName = "a.tar";
    record.SavePath = tmp.file("own");
    record.DoneClassID = 10010;
    record.MaxConnections = 7;
    record.UseLogin = 1;
    record.UserName = "anon";
    record.Password = "pw";
    // When editing, the fields come from the record instead of the defaults.
    auto dlg = Show(true);
    EXPECT_EQ(dlg->UrlEdit()->text(), "ftp://h/pub/a.tar");
    EXPECT_EQ(dlg->FileNameEdit()->text(), "a.tar");
    EXPECT_EQ(dlg->ClassCombo()->currentText(), "音乐");
    EXPECT_EQ(dlg->DirCombo()->currentText(), QStr(tmp.file("own")));
    EXPECT_EQ(dlg->ConnectionsSpin()->value(), 7);
    EXPECT_EQ(dlg->UserEdit()->text(), "anon");
    EXPECT_TRUE(dlg->UserEdit()->isEnabled());

    Retype(dlg->FileNameEdit(), "b.tar");
    QTest::mouseClick(dlg->CancelButton(), Qt::LeftButton);
    EXPECT_FALSE(dlg->Confirmed());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(record.FileName, "a.tar");
    // Cancel neither writes the record nor creates the record's save folder.
    EXPECT_FALSE(DirExists(tmp.file("own")));
}

} // namespace
} // namespace tq
