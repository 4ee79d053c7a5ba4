/*
 * Drives the new-job dialog logic without a window. Each test builds a TDLFormLogic over the
 * shared TDLMangeData record and a fresh option store, then feeds it the events a user would
 * cause: URL edits, typed names and referers, proxy choices and folder changes. It then calls Ok,
 * which returns an empty string on success or one of the kMsg texts, and only on success writes
 * the fields into the record. The checks pin down how a URL is split into port, login, file name
 * and referer, how typed values override parsed ones, the order of validation, and what FirstShow
 * loads from the record or from saved defaults.
 */
#include "ui/NewDownLoad.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "download/QNDataSaveDataDefUnit.h"
#include "foundation/PathUtils.h"
#include "tests/support/TestSupport.h"

namespace tq {
namespace {

// A fresh options store and a category tree whose folders lie in a temporary folder.
class DLForm : public ::testing::Test {
protected:
    // Declared before the option store so the temporary folder exists before the store opens a
    // file inside it, since members are initialised in declaration order.
    test::TempDir tmp;
    TQNoption options{tmp.file("registry.db")};
    // The job the dialog reads at first show and fills in on a successful Ok. Tests that loop
    // assign a fresh one before each case because every dialog writes into this same object.
    TDLMangeData record;

    TJobDialogArgs Args(bool editing = false) const {
        TJobDialogArgs a;
        a.Editing = editing;
        // Each row carries an ID and a folder inside the temporary directory. With nothing saved,
        // index 1 (ID 202) is preselected and its folder becomes the save path. Index 2 (ID 10010)
        // is the one SaveAsDefault stores in NewJobDefaultsAndSaveAsDefault.
        a.Classes = {
            {201, 0, 0, 0, "正在下载", tmp.file("running")},
            {202, 0, 0, 0, "下载完成", tmp.file("done")},
            {10010, 202, 1, 0, "音乐", tmp.file("music")},
        };
        return a;
    }
    // A dialog for `record`, first show done.
    std::unique_ptr<TDLFormLogic> Open(bool editing = false) {
        // FirstShow loads the record or the saved defaults into the fields; FirstShowRunsOnce
        // checks that a second call changes nothing.
        auto f = std::make_unique<TDLFormLogic>(record, options, Args(editing));
        f->FirstShow();
        return f;
    }
    // Returns the ID the store wrote back into p. The type numbers used by the tests decide
    // whether an FTP job is rerouted over HTTP.
    int32_t AddProxy(const std::string& name, int32_t type) {
        TproxyData p;
        p.ProxyName = name;
        p.ServerName = "proxy.example";
        p.ServerPort = "8080";
        p.Type = type;
        options.AddProxy(p);
        return p.ID;
    }
};

TEST_F(DLForm, HttpUrlWithLoginPortAndPath) {
    auto f = Open();
    f->UrlChanged("http://U:P@H:8080/a/b/c.zip");
    EXPECT_EQ(f->FileNameText, "c.zip");
    EXPECT_EQ(f->PortText, "8080");
    EXPECT_EQ(f->UserName, "U");
    EXPECT_EQ(f->Password, "P");
    EXPECT_TRUE(f->UseLogin);
    EXPECT_TRUE(f->LoginBoxesEnabled());

    ASSERT_EQ(f->Ok(), "");
    EXPECT_EQ(record.URL, "http://H/a/b/c.zip");
    EXPECT_EQ(record.Referer, "http://H/a/b");
    EXPECT_EQ(record.HasReferer, 0);
    EXPECT_EQ(record.Port, 8080);
    EXPECT_EQ(record.Protocol, 2);
    EXPECT_EQ(record.UseLogin, 1);
    EXPECT_EQ(record.UserName, "U");
    EXPECT_EQ(record.Password, "P");
    EXPECT_EQ(record.FileName, "c.zip");
    EXPECT_EQ(record.UseServerName, 1);
    EXPECT_EQ(record.SavePath, tmp.file("done"));
    // Ok creates the category folder when it is missing.
    EXPECT_TRUE(DirExists(tmp.file("done")));
}

// A URL ending in a slash has no file name, so index.htm is used. The ftp default port 21 fills
// the box, and the stored URL keeps the trailing slash while the referer drops it.
TEST_F(DLForm, FtpUrlEndingInHostAndSlash) {
    auto f = Open();
    f->UrlChanged("ftp://H/");
    EXPECT_EQ(f->PortText, "21");
    EXPECT_EQ(f->FileNameText, "index.htm");
    EXPECT_FALSE(f->UseLogin);
    ASSERT_EQ(f->Ok(), "");
    EXPECT_EQ(record.Protocol, 1);
    EXPECT_EQ(record.Port, 21);
    EXPECT_EQ(record.Referer, "ftp://H");
    EXPECT_EQ(record.URL, "ftp://H/");
    EXPECT_EQ(record.FtpViaHttpProxy, 0);
}

TEST_F(DLForm, TlsUrlsAreParsedLikeTheirPlainKinds) {
    struct Case {
        const char* url;
        const char* port;
        const char* storedURL;
        const char* referer;
        int32_t protocol;
    };
    // Default ports expected here are https 443, ftps 990 and ftpes 21, and an explicit port wins.
    // The scheme is lower-cased in the stored URL. A query string stays in the URL but not in the
    // file name.
    const Case cases[] = {
        {"https://U:P@H/a/b/c.zip", "443", "https://H/a/b/c.zip", "https://H/a/b", 3},
        {"HTTPS://H:8443/c.zip?x=1", "8443", "https://H/c.zip?x=1", "https://H", 3},
        {"ftps://U:P@H/pub/c.zip", "990", "ftps://H/pub/c.zip", "ftps://H/pub", 1},
        {"ftps://H:2990/c.zip", "2990", "ftps://H/c.zip", "ftps://H", 1},
        {"ftpes://U:P@H/pub/c.zip", "21", "ftpes://H/pub/c.zip", "ftpes://H/pub", 1},
        // An IPv6 literal keeps its brackets in the stored URL and the referer.
        {"https://[::1]:8443/d/c.zip", "8443", "https://[::1]/d/c.zip", "https://[::1]/d", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Reset so that a value left over from the previous case cannot pass for this one.
        record = TDLMangeData();
        auto f = Open();
        f->UrlChanged(c.url);
        EXPECT_EQ(f->PortText, c.port);
        EXPECT_EQ(f->FileNameText, "c.zip");
        EXPECT_EQ(f->NormalURL(), c.storedURL);
        ASSERT_EQ(f->Ok(), "");
        EXPECT_EQ(record.URL, c.storedURL) << "no login and no port in the stored URL";
        EXPECT_EQ(record.Port, std::stoi(c.port));
        EXPECT_EQ(record.Referer, c.referer);
        EXPECT_EQ(record.Protocol, c.protocol);
        EXPECT_EQ(record.FtpViaHttpProxy, 0);
        // Login is on exactly when the URL carried a user name.
        EXPECT_EQ(record.UseLogin, f->UserName.empty() ? 0 : 1);
        if (!f->UserName.empty()) {
            EXPECT_EQ(record.UserName, "U");
            EXPECT_EQ(record.Password, "P");
        }
    }
}

TEST_F(DLForm, UnsupportedUrlsAreRefusedAndKeepTheLastValidSettings) {
    auto f = Open();
    f->UrlChanged("http://h:81/x.zip");
    for (const char* url : {"mailto:a@b", "sftp://h/x.zip", "httpss://h/x.zip", "h/x.zip", "  ", ""}) {
        SCOPED_TRACE(url);
        f->UrlChanged(url);
        f->FileNameTyped("x.zip");
        EXPECT_EQ(f->PortText, "81");
        EXPECT_EQ(f->NormalURL(), "http://h/x.zip");
        EXPECT_EQ(f->Ok(), kMsgBadInput);
        EXPECT_EQ(record.URL, "");
        EXPECT_EQ(record.FileName, "");
    }
    // Blanks around a pasted URL do not make it invalid.
    f->UrlChanged(" http://h/y.zip\n");
    EXPECT_EQ(f->Ok(), "");
    EXPECT_EQ(record.URL, "http://h/y.zip");
}

TEST_F(DLForm, ChineseAutoDecodesPercentNames) {
    struct Case { int32_t chineseAuto; const char* url; const char* name; };
    // With ioChineseAuto set, a percent-encoded name is decoded whether its bytes are UTF-8 or
    // GBK. With it cleared, the name stays encoded. An escape in the query leaves the name alone
    // because the query is not part of it.
    const Case cases[] = {
        {1, "http://h/d/%E4%B8%AD%E6%96%87.zip", "中文.zip"},
        {1, "http://h/d/%D6%D0%CE%C4.zip", "中文.zip"},  // GBK bytes
        {0, "http://h/d/%E4%B8%AD%E6%96%87.zip", "%E4%B8%AD%E6%96%87.zip"},
        {1, "http://h/d/plain.zip?x=%41", "plain.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        options.WriteIntOpt(ioChineseAuto, c.chineseAuto);
        auto f = Open();
        f->UrlChanged(c.url);
        EXPECT_EQ(f->FileNameText, c.name);
    }
}

// A typed name overrides the URL's and is stored with UseServerName 0. The next URL change clears
// the typed flag, so the name follows the URL again and UseServerName returns to 1.
TEST_F(DLForm, TypedNameUntilTheUrlChanges) {
    auto f = Open();
    f->UrlChanged("http://h/a.zip");
    f->FileNameTyped("mine.zip");
    EXPECT_TRUE(f->NameTyped());
    ASSERT_EQ(f->Ok(), "");
    EXPECT_EQ(record.FileName, "mine.zip");
    EXPECT_EQ(record.UseServerName, 0);

    f->UrlChanged("http://h/b.zip");
    EXPECT_FALSE(f->NameTyped());
    EXPECT_EQ(f->FileNameText, "b.zip");
    ASSERT_EQ(f->Ok(), "");
    EXPECT_EQ(record.FileName, "b.zip");
    EXPECT_EQ(record.UseServerName, 1);
}

TEST_F(DLForm, TypedNameStaysInsideTheFolder) {
    struct Case { const char* typed; const char* stored; };
    // Separators become underscores so a typed name cannot reach outside the save folder:
    // ../../etc/x gives .._.._etc_x, and a bare .. becomes unnamed.
    const Case cases[] = {{"a/b", "a_b"}, {"../../etc/x", ".._.._etc_x"}, {"..", "unnamed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        auto f = Open();
        f->UrlChanged("http://h/a.zip");
        f->FileNameTyped(c.typed);
        ASSERT_EQ(f->Ok(), "");
        EXPECT_EQ(record.FileName, c.stored);
    }
}

TEST_F(DLForm, RefererTypedOrAutomatic) {
    auto f = Open();
    f->UrlChanged("http://h/p/q/a.zip");
    f->RefererTyped("http://other/page.html");
    ASSERT_EQ(f->Ok(), "");
    EXPECT_EQ(record.HasReferer, 1);
    EXPECT_EQ(record.Referer, "http://other/page.html");

    // Reopened: the box shows the typed referer; clearing it brings the automatic one.
    auto g = Open(true);
    EXPECT_EQ(g->RefererText, "http://other/page.html");
    g->RefererTyped(" ");
    ASSERT_EQ(g->Ok(), "");
    EXPECT_EQ(record.HasReferer, 0);
    EXPECT_EQ(record.Referer, "http://h/p/q");
}

// The three entries have types 1, 2 and 3. An FTP job whose FTP proxy is type 1 or 2 is stored as
// protocol 2 with FtpViaHttpProxy 1, while type 3 or no proxy keeps it at protocol 1. ftps and
// ftpes stay protocol 1 even through type 1 and 2 entries. Both proxy IDs are stored whether or
// not the proxy is used.
TEST_F(DLForm, FtpThroughAnHttpProxy) {
    const int32_t get = AddProxy("get", 1);
    const int32_t connect = AddProxy("connect", 2);
    const int32_t ftpProxy = AddProxy("ftp", 3);
    struct Case { const char* url; bool useProxy; int32_t ftpID; int32_t protocol; int32_t via; };
    const Case cases[] = {
        {"ftp://h/f.zip", true, get, 2, 1},
        {"ftp://h/f.zip", true, connect, 2, 1},
        {"ftp://h/f.zip", true, ftpProxy, 1, 0},
        {"ftp://h/f.zip", false, get, 1, 0},
        {"http://h/f.zip", true, get, 2, 0},
        // The proxy would speak FTP to the server itself: the TLS asked for would be lost.
        {"ftps://h/f.zip", true, get, 1, 0},
        {"ftpes://h/f.zip", true, connect, 1, 0},
        {"https://h/f.zip", true, get, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.url << " proxy " << c.useProxy << " id " << c.ftpID);
        record = TDLMangeData();
        auto f = Open();
        f->UrlChanged(c.url);
        f->UseProxy = c.useProxy;
        f->FtpProxyID = c.ftpID;
        // The HTTP choice is held at the connect entry so that only the FTP choice varies between
        // cases.
        f->HttpProxyID = connect;
        ASSERT_EQ(f->Ok(), "");
        EXPECT_EQ(record.Protocol, c.protocol);
        EXPECT_EQ(record.FtpViaHttpProxy, c.via);
        EXPECT_EQ(record.UseProxy, c.useProxy ? 1 : 0);
        EXPECT_EQ(record.FtpProxyID, c.ftpID);
        EXPECT_EQ(record.HttpProxyID, connect);
    }
    // Editing that job without the proxy makes it an FTP job again.
    record = TDLMangeData();
    auto f = Open();
    f->UrlChanged("ftp://h/f.zip");
    f->UseProxy = true;
    f->FtpProxyID = get;
    ASSERT_EQ(f->Ok(), "");
    // Reopening shows the stored FTP proxy, and switching the proxy off turns the job back into
    // protocol 1 with no rerouting.
    auto g = Open(true);
    EXPECT_EQ(g->FtpProxyID, get);
    g->UseProxy = false;
    ASSERT_EQ(g->Ok(), "");
    EXPECT_EQ(record.Protocol, 1);
    EXPECT_EQ(record.FtpViaHttpProxy, 0);
}

// The chooser lists a built-in direct entry first, then the stored proxies in order, three rows
// here. Defaults come from ioDefaultForHttp and ioDefaultForFtp, and an ID that matches no entry
// selects the first, direct row.
TEST_F(DLForm, ProxyChoosersListEveryEntryAndPreselect) {
    const int32_t a = AddProxy("甲", 1);
    const int32_t b = AddProxy("乙", 7);
    options.WriteIntOpt(ioDefaultForHttp, a);
    options.WriteIntOpt(ioDefaultForFtp, 424242);  // no such entry: the first one
    auto f = Open();
    ASSERT_EQ(f->Proxies.size(), 3u);
    EXPECT_EQ(f->Proxies[0].ProxyName, kDirectProxyName);
    EXPECT_EQ(f->Proxies[1].ProxyName, "甲");
    EXPECT_EQ(f->Proxies[2].ID, b);
    EXPECT_EQ(f->HttpProxyID, a);
    EXPECT_EQ(f->FtpProxyID, f->Proxies[0].ID);

    // A record that uses a proxy brings its own choice.
    record.UseProxy = 1;
    record.HttpProxyID = b;
    record.FtpProxyID = a;
    auto g = Open();
    EXPECT_TRUE(g->UseProxy);
    EXPECT_EQ(g->HttpProxyID, b);
    EXPECT_EQ(g->FtpProxyID, a);
    // An entry deleted meanwhile is stored as none.
    g->UrlChanged("http://h/x");
    // An ID no longer present in the store is written as 0.
    g->HttpProxyID = 999999;
    ASSERT_EQ(g->Ok(), "");
    EXPECT_EQ(record.HttpProxyID, 0);
}

// The folder is checked before the URL, so where both are bad the folder message wins. A leading @
// is replaced by the temporary path, and afile is an ordinary file, so no folder can be made
// beneath it. Port 0, a port over 65535 or non-numeric port text is refused, whether it comes from
// the URL or from the box.
TEST_F(DLForm, OkChecksInOrder) {
    test::WriteFile(tmp.file("afile"), "x");
    struct Case { const char* dir; const char* url; const char* name; const char* port; const char* msg; };
    const Case cases[] = {
        {"", "http://h/a", "a", nullptr, kMsgBadPath},
        {"relative/dir", "http://h/a", "a", nullptr, kMsgBadPath},
        {"@/afile/sub", "http://h/a", "a", nullptr, kMsgBadPath},
        {"@/afile/sub", "mailto:a@h", "", nullptr, kMsgBadPath},     // the folder comes first
        {"@/new/deep", "mailto:a@h", "", nullptr, kMsgBadInput},
        {"@/new/deep", "https://h:0/a", "a", nullptr, kMsgBadInput},
        {"@/new/deep", "http://h/a", "  ", nullptr, kMsgNoFileName},
        {"@/new/deep", "http://h:99999/a", "a", nullptr, kMsgBadInput},
        {"@/new/deep", "http://h:8x/a", "a", nullptr, kMsgBadInput},
        {"@/new/deep", "http://h/a", "a", "0", kMsgBadInput},
        {"@/new/deep", "http://h/a", "a", "80", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dir << " " << c.url << " [" << c.name << "]");
        record = TDLMangeData();
        auto f = Open();
        f->UrlChanged(c.url);
        f->FileNameTyped(c.name);
        std::string dir = c.dir;
        if (!dir.empty() && dir[0] == '@') dir = tmp.path() + dir.substr(1);
        f->SaveDir = dir;
        if (c.port) f->PortText = c.port;
        EXPECT_EQ(f->Ok(), c.msg);
        // A non-empty expected message means a refusal. On success the nested folder has been
        // created and stored as the save path.
        if (*c.msg) {
            EXPECT_EQ(record.URL, "");  // nothing stored on a failed check
        } else {
            EXPECT_EQ(record.SavePath, dir);
            EXPECT_TRUE(DirExists(dir));
        }
    }
}

// Each successful Ok puts its folder at the head of the history unless it is already listed, in
// which case the order stays. After a/sub, b and a the list reads a, b, a/sub, and using b again
// leaves it so. Matching is on the whole path, so a counts as new even though a/sub starts with
// it.
TEST_F(DLForm, DirectoryHistoryNewestFirst) {
    const std::string a = tmp.file("a"), b = tmp.file("b"), aSub = tmp.file("a/sub");
    const auto okWith = [&](const std::string& dir) {
        auto f = Open();
        f->UrlChanged("http://h/x.zip");
        f->SaveDir = dir;
        ASSERT_EQ(f->Ok(), "");
    };
    okWith(aSub);
    okWith(b);
    // A folder that only names part of a listed one is still new.
    okWith(a);
    EXPECT_EQ(Open()->DirHistory, (std::vector<std::string>{a, b, aSub}));
    // A listed folder keeps its place.
    okWith(b);
    std::vector<std::string> stored;
    // The stored list matches what a new dialog shows.
    options.LoadDownDirs(stored);
    EXPECT_EQ(stored, (std::vector<std::string>{a, b, aSub}));
}

// With nothing saved, a new job gets category index 1 (ID 202) and its folder, no URL, the default
// name, 5 connections, start mode 0 and the General page. SaveAsDefault writes the category, start
// mode, connections and folder into the options, and the next new dialog takes all four.
TEST_F(DLForm, NewJobDefaultsAndSaveAsDefault) {
    auto f = Open();
    // Nothing saved yet: the preset category, its folder, the record's values.
    EXPECT_EQ(f->ClassIndex, 1);
    EXPECT_EQ(f->ChosenClassID(), 202);
    EXPECT_EQ(f->SaveDir, tmp.file("done"));
    EXPECT_EQ(f->UrlText, "");
    EXPECT_EQ(f->FileNameText, "index.htm");
    EXPECT_EQ(f->Connections, 5);
    EXPECT_EQ(f->StartMode, 0);
    EXPECT_EQ(f->Page, TDLFormPage::General);

    // Choosing a category replaces the save folder with that category's folder.
    f->ClassChosen(2);
    EXPECT_EQ(f->SaveDir, tmp.file("music"));
    f->SaveDir = tmp.file("elsewhere");
    f->StartMode = 2;
    f->Connections = 9;
    f->SaveAsDefault();
    EXPECT_EQ(options.ReadIntOpt(ioLastDLClassID), 10010);
    EXPECT_EQ(options.ReadIntOpt(ioLastDLBeginMode), 2);
    EXPECT_EQ(options.ReadIntOpt(ioLastDLTreeNumber), 9);
    EXPECT_EQ(options.ReadStrOpt(soLastDLFormSavepath), tmp.file("elsewhere"));

    record.URL = "http://h/x.zip";
    auto g = Open();
    EXPECT_EQ(g->ChosenClassID(), 10010);
    EXPECT_EQ(g->SaveDir, tmp.file("elsewhere"));
    EXPECT_EQ(g->StartMode, 2);
    EXPECT_EQ(g->Connections, 9);
    EXPECT_EQ(g->FileNameText, "x.zip");  // a new job's URL is parsed at first show
    // The category shown is the one the job goes to, clicked or not.
    ASSERT_EQ(g->Ok(), "");
    EXPECT_EQ(record.DoneClassID, 10010);
    EXPECT_EQ(record.StartMode, 2);
    EXPECT_EQ(record.MaxConnections, 9);

    // A saved category that no longer exists selects the first one.
    options.WriteIntOpt(ioLastDLClassID, 5555);
    // 5555 matches no category in the tree.
    EXPECT_EQ(Open()->ClassIndex, 0);
}

// An edited job keeps its stored URL with the port, its chosen name, folder, category, start mode,
// connections and comment, and saved new-job defaults are ignored. With UseLogin 0 the user name
// shows blank, and Ok stores it blank.
TEST_F(DLForm, EditingUsesTheRecordsOwnFolderAndCategory) {
    options.WriteIntOpt(ioLastDLClassID, 10010);
    options.WriteStrOpt(soLastDLFormSavepath, tmp.file("elsewhere"));
    options.WriteIntOpt(ioLastDLBeginMode, 2);
    options.WriteIntOpt(ioLastDLTreeNumber, 9);
    record.URL = "http://h:8080/d/old.zip";  // stored before: a port in the URL stays
    record.Port = 8080;
    record.FileName = "renamed.zip";
    record.UseServerName = 0;
    record.SavePath = tmp.file("own");
    record.DoneClassID = 201;
    record.StartMode = 1;
    record.MaxConnections = 3;
    record.Comment = "备注";
    record.UseLogin = 0;
    record.UserName = "stale";

    auto f = Open(true);
    EXPECT_EQ(f->UrlText, record.URL);
    EXPECT_EQ(f->FileNameText, "renamed.zip");  // not parsed from the URL
    EXPECT_EQ(f->ChosenClassID(), 201);
    EXPECT_EQ(f->SaveDir, tmp.file("own"));
    EXPECT_EQ(f->StartMode, 1);
    EXPECT_EQ(f->Connections, 3);
    EXPECT_EQ(f->Comment, "备注");
    EXPECT_EQ(f->PortText, "8080");
    EXPECT_FALSE(f->LoginBoxesEnabled());
    EXPECT_EQ(f->UserName, "");  // blank while the tick is off

    f->Comment = "新备注";
    ASSERT_EQ(f->Ok(), "");
    EXPECT_EQ(record.URL, "http://h:8080/d/old.zip");
    EXPECT_EQ(record.FileName, "renamed.zip");
    EXPECT_EQ(record.UseServerName, 0);  // the name the user chose is kept
    EXPECT_EQ(record.DoneClassID, 201);
    EXPECT_EQ(record.SavePath, tmp.file("own"));
    EXPECT_EQ(record.Comment, "新备注");
    EXPECT_EQ(record.UserName, "");
}

// Typed passwords are cut to 50 characters, with a multi-byte character counting as one. 48 p plus
// the two Chinese characters makes 50, so the trailing x is dropped, while 55 p followed by two
// characters is cut to 50 p.
TEST_F(DLForm, LoginAndPassword) {
    auto f = Open();
    EXPECT_FALSE(f->LoginBoxesEnabled());
    f->LoginToggled(true);
    EXPECT_TRUE(f->LoginBoxesEnabled());
    f->UserName = "u";
    f->PasswordTyped(std::string(60, 'p'));
    EXPECT_EQ(f->Password, std::string(50, 'p'));
    f->PasswordTyped(std::string(55, 'p') + "密码");
    EXPECT_EQ(f->Password, std::string(50, 'p'));
    f->PasswordTyped(std::string(48, 'p') + "密码x");
    EXPECT_EQ(f->Password, std::string(48, 'p') + "密码");

    // A longer password from the URL is kept whole: it is the server's, not typed.
    const std::string longPass(60, 'q');
    // A password parsed from the URL is kept whole, and PasswordLimit rises to its length.
    f->UrlChanged("ftp://user:" + longPass + "@h/f");
    EXPECT_EQ(f->Password, longPass);
    EXPECT_EQ(f->PasswordLimit(), 60);
    ASSERT_EQ(f->Ok(), "");
    EXPECT_EQ(record.Password, longPass);
    EXPECT_EQ(record.UseLogin, 1);

    // Switching login off is stored as UseLogin 0.
    f->LoginToggled(false);
    ASSERT_EQ(f->Ok(), "");
    EXPECT_EQ(record.UseLogin, 0);
}

// A second FirstShow must not reload, so the URL and comment set after the first one remain.
TEST_F(DLForm, FirstShowRunsOnce) {
    auto f = Open();
    f->UrlChanged("http://h/a.zip");
    f->Comment = "c";
    f->FirstShow();
    EXPECT_EQ(f->UrlText, "http://h/a.zip");
    EXPECT_EQ(f->Comment, "c");
}

} // namespace
} // namespace tq
