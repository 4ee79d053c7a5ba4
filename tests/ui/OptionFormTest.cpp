/*
 * Tests the options dialog and its settings table without a real desktop. A headless desktop
 * records played sounds, and a desktop-entry helper writes into a temporary applications folder
 * and records the tools it runs. ScriptedOptionPrompts answers every question from a queue. Each
 * test opens a TOptionForm over a fresh store, edits values by table row, and calls Ok, which
 * validates every page before writing anything, or Close, which sets the TOptionResult flags.
 * Proxy edits, font choice and reset write to the store at once rather than on Ok. Speed, time and
 * day-mask helpers are checked on their own.
 */
#include "ui/OptionForm.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "download/JobRequest.h"
#include "foundation/PathUtils.h"
#include "foundation/Version.h"
#include "ui/UiServices.h"
#include "tests/support/TestSupport.h"

namespace tq {
namespace {

// The user of the options dialog: every question expected by its exact text, every
// dialog answered by a script step; anything unexpected fails the test.
class ScriptedOptionPrompts : public TOptionPrompts {
public:
    using TProxyFill = std::function<bool(TproxyData&)>;
    using TListFill = std::function<bool(std::vector<std::string>&)>;

    // The streamed message is evaluated only when the check fails, so front() is read only while
    // steps remain. A leftover step means the dialog asked fewer questions than were scripted.
    ~ScriptedOptionPrompts() override { EXPECT_TRUE(steps_.empty()) << "unanswered: " << steps_.front().Kind; }

    // Each Expect call queues one step, and the dialog must ask in exactly this order.
    void ExpectConfirm(const std::string& text, bool yes) { Add("confirm", text).Yes = yes; }
    void ExpectInform(const std::string& text) { Add("inform", text); }
    void ExpectFile(const std::string& filter, const std::string& chosen) { Add("file", filter).Value = chosen; }
    void ExpectColour(int32_t chosen) { Add("colour", "").Number = chosen; }
    void ExpectFont(const std::string& name, int32_t size) {
        TStep& s = Add("font", "");
        s.Value = name;
        s.Number = size;
    }
    void ExpectProxyDialog(TProxyFill fill) { Add("proxy", "").Proxy = std::move(fill); }
    void ExpectNoWatch(TListFill fill) { Add("nowatch", "").List = std::move(fill); }

    // Each override takes the next step, whose kind and text must equal what the dialog asked.
    bool Confirm(const std::string& text) override { return Take("confirm", text).Yes; }
    void Inform(const std::string& text) override { Take("inform", text); }
    bool ChooseFile(const std::string& filter, std::string& fileName) override {
        TStep s = Take("file", filter);
        // An empty scripted value makes the chooser report a cancel and leaves fileName as it was.
        if (s.Value.empty()) return false;
        fileName = s.Value;
        return true;
    }
    bool ChooseColour(int32_t& colour) override {
        colour = Take("colour", "").Number;
        return true;
    }
    bool ChooseFont(std::string& name, int32_t& size) override {
        TStep s = Take("font", "");
        if (s.Value.empty()) return false;
        name = s.Value;
        size = s.Number;
        return true;
    }
    bool ProxyDialog(TproxyData& entry) override {
        TStep s = Take("proxy", "");
        // A step scripted without a fill function answers as cancelled; otherwise the function
        // edits the entry and decides the answer.
        return s.Proxy && s.Proxy(entry);
    }
    bool NoWatchDialog(std::vector<std::string>& files) override {
        TStep s = Take("nowatch", "");
        return s.List && s.List(files);
    }

private:
    // One scripted answer; which fields matter depends on Kind.
    struct TStep {
        std::string Kind, Text, Value;
        bool Yes = false;
        int32_t Number = 0;
        TProxyFill Proxy;
        TListFill List;
    };
    TStep& Add(const std::string& kind, const std::string& text) {
        steps_.push_back(TStep{kind, text, "", false, 0, {}, {}});
        return steps_.back();
    }
    // Pops the oldest step. When none remain it records a failure and returns a default step, so
    // an unexpected Confirm answers no.
    TStep Take(const std::string& kind, const std::string& text) {
        if (steps_.empty()) {
            ADD_FAILURE() << "unexpected " << kind << ": " << text;
            return {};
        }
        TStep s = std::move(steps_.front());
        steps_.pop_front();
        EXPECT_EQ(s.Kind, kind) << text;
        EXPECT_EQ(s.Text, text) << kind;
        return s;
    }
    std::deque<TStep> steps_;
};

// Table row of an integer or string option, found through FindOptionSetting; a negative result
// means the option has no row. Dialog values are addressed by these rows.
int Row(int intIndex) { return FindOptionSetting(TOptionStore::Int, intIndex); }
int StrRow(int strIndex) { return FindOptionSetting(TOptionStore::Str, strIndex); }

class OptionFormTest : public ::testing::Test {
protected:
    // Declared before the store so the folder exists first.
    test::TempDir tmp;
    TQNoption options{tmp.file("registry.db")};
    THeadlessDesktop desktop;
    std::vector<std::vector<std::string>> toolRuns;
    // Records each command line instead of running it and reports exit code 0.
    TDesktopEntries shell{"/opt/tarvolin/bin/tarvolin", tmp.file("applications"),
                          [this](const std::vector<std::string>& argv) {
                              toolRuns.push_back(argv);
                              return 0;
                          }};
    ScriptedOptionPrompts prompts;

    // dialEntries are the dial-up names offered after the fixed never-dial choice.
    std::unique_ptr<TOptionForm> Open(std::vector<std::string> dialEntries = {}) {
        auto f = std::make_unique<TOptionForm>(options, desktop, shell, prompts, std::move(dialEntries));
        f->FirstShow();
        return f;
    }
    // Stores a type-1 entry and returns the ID the store assigned.
    int32_t AddStoredProxy(const std::string& name) {
        TproxyData p;
        p.ProxyName = name;
        p.Type = 1;
        options.AddProxy(p);
        return p.ID;
    }
};

// Each row must be found again by its own store and index, which rules out duplicates. It must sit
// on a level-1 node, have a real range if it is a spin, and have items if it is a radio. It must
// use the string store exactly when its control edits text.
TEST(OptionTable, EveryOptionOnceAndEveryRowComplete) {
    // One row per option: a second row for the same value would store it twice.
    const auto& table = OptionSettings();
    for (size_t i = 0; i < table.size(); ++i) {
        const TOptionSetting& s = table[i];
        EXPECT_EQ(FindOptionSetting(s.Store, s.Index), static_cast<int>(i)) << s.Caption;
        const bool page = OptionNodes()[static_cast<size_t>(s.Page)].Level == 1;
        EXPECT_TRUE(page) << s.Caption << ": on a description node";
        if (s.Control == TOptionControl::Spin) {
            EXPECT_LT(s.Min, s.Max) << IntOptName(s.Index);
        }
        if (s.Control == TOptionControl::Radio) {
            EXPECT_STRNE(s.Items, "") << IntOptName(s.Index);
        }
        const bool stringControl = s.Control == TOptionControl::Text || s.Control == TOptionControl::File ||
                                   s.Control == TOptionControl::List || s.Control == TOptionControl::DialogList ||
                                   s.Control == TOptionControl::DialEntry;
        EXPECT_EQ(stringControl, s.Store == TOptionStore::Str) << s.Caption;
        if (s.Store == TOptionStore::Float) {
            EXPECT_EQ(IntOptType(s.Index), OptType::Float);
        }
    }
    // The edited options of the store, each on its page.
    for (int i : {ioNoAutoCreateFtp, ioSpeed, ioDLDay, ioFtpDay, ioDLBeginTIme, ioFtpEndTime, ioBL, ioNoCertCheck,
                  ioTimeUPInterval, ioDClick, ioChineseAuto})
        EXPECT_GE(Row(i), 0) << IntOptName(i);
    for (int i : {soDialup, soNWFileList, soKeepAliveCmd, soDefCmd, soDefAnsiExtName, soCAFile, soAnonymousPD,
                  soUserAgent})
        EXPECT_GE(StrRow(i), 0) << StrOptName(i);
    EXPECT_EQ(OptionSettings()[static_cast<size_t>(StrRow(soCAFile))].Page, TOptionPage::Connection);
    EXPECT_EQ(OptionSettings()[static_cast<size_t>(StrRow(soUserAgent))].Page, TOptionPage::Connection);
    EXPECT_STREQ(OptionSettings()[static_cast<size_t>(StrRow(soUserAgent))].Caption, "浏览器标识 (User-Agent)");
    // The default agent names the program's version.
    EXPECT_EQ(StrOptDefault(soUserAgent), std::string("Tarvolin/") + kVersionText);
    EXPECT_EQ(OptionSettings()[static_cast<size_t>(Row(ioNoCertCheck))].Page, TOptionPage::Connection);
}

// Speeds from 0.6 to 102400 are accepted, a leading point included. Values outside that range give
// the range message. Anything other than digits with at most one point, such as an exponent or
// unit, gives the invalid message.
TEST(OptionChecks, SpeedTexts) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"0.6", ""}, {"3", ""}, {"102400", ""}, {".6", ""},
        {"0.5", kMsgSpeedRange}, {"102400.5", kMsgSpeedRange}, {"0", kMsgSpeedRange},
        {"", kMsgSpeedInvalid}, {".", kMsgSpeedInvalid}, {"1.2.3", kMsgSpeedInvalid}, {"1e3", kMsgSpeedInvalid},
        {"12k", kMsgSpeedInvalid},
    };
    for (const Case& c : cases) {
        double v = -1;
        EXPECT_EQ(ParseSpeedText(c.text, v), c.message) << c.text;
    }
    // A whole number formats without a point.
    EXPECT_EQ(FormatSpeedText(3), "3");
    EXPECT_EQ(FormatSpeedText(0.6), "0.6");
    EXPECT_EQ(FormatSpeedText(102400), "102400");
}

// Hours run 0 to 23 and minutes 0 to 59. Empty, negative or non-digit text fails, and a minute of
// 99 gives kMsgTimeRange.
TEST(OptionChecks, TimeTextsAndDayMasks) {
    struct Case {
        const char* text;
        TTimePart part;
        bool ok;
    } cases[] = {
        {"0", TTimePart::Hour, true},    {"23", TTimePart::Hour, true},   {"24", TTimePart::Hour, false},
        {"", TTimePart::Hour, false},    {"59", TTimePart::Minute, true}, {"60", TTimePart::Minute, false},
        {"", TTimePart::Minute, false},  {"-1", TTimePart::Minute, false}, {"1a", TTimePart::Hour, false},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckTimeText(c.text, c.part).empty(), c.ok) << c.text;
    EXPECT_EQ(CheckTimeText("99", TTimePart::Minute), kMsgTimeRange);

    // A day mask is decimal digits, with day i worth 10 to the power i and 1111111 meaning every
    // day. So 1010 is 10 plus 1000, giving days 1 and 3. With every day set, the single days are
    // ignored and come back cleared.
    std::array<bool, 7> days{};
    EXPECT_EQ(DayMaskValue(true, {true, false, true}), 1111111);
    days[0] = days[6] = true;  // Monday and Sunday
    EXPECT_EQ(DayMaskValue(false, days), 1000001);
    bool every = false;
    SplitDayMask(1111111, every, days);
    EXPECT_TRUE(every);
    EXPECT_EQ(days, (std::array<bool, 7>{}));
    SplitDayMask(1010, every, days);
    EXPECT_FALSE(every);
    EXPECT_EQ(days, (std::array<bool, 7>{false, true, false, true, false, false, false}));
}

// Loading maps stored values to fields. A speed of 0 shows as 3, 830 splits into hour 8 and minute
// 30, 1000010 sets days 1 and 6, a blank scanner path shows empty, and the semicolon list becomes
// items.
TEST_F(OptionFormTest, LoadsSpecialCasesAndStoresThemBack) {
    options.WriteFloatOpt(ioSpeed, 0);
    options.WriteIntOpt(ioDLBeginTIme, 830);
    options.WriteIntOpt(ioDLDay, 1111111);
    options.WriteIntOpt(ioFtpDay, 1000010);
    options.WriteStrOpt(soDownloadScanner, " ");
    auto f = Open();
    EXPECT_EQ(f->Value(Row(ioSpeed)).Text, "3");
    EXPECT_EQ(f->Value(Row(ioDLBeginTIme)).Hour, "8");
    EXPECT_EQ(f->Value(Row(ioDLBeginTIme)).Minute, "30");
    EXPECT_TRUE(f->Value(Row(ioDLDay)).EveryDay);
    EXPECT_FALSE(f->Value(Row(ioFtpDay)).EveryDay);
    EXPECT_TRUE(f->Value(Row(ioFtpDay)).Days[1]);
    EXPECT_TRUE(f->Value(Row(ioFtpDay)).Days[6]);
    EXPECT_EQ(f->Value(StrRow(soDownloadScanner)).Text, "");
    EXPECT_EQ(f->Value(Row(ioMaxCanRunJob)).Number, 5);
    EXPECT_EQ(f->List(StrRow(soKeepAliveCmd)).Items(), (std::vector<std::string>{"Pwd", "Rest 0", "Type I", "Type A"}));

    // "每天" wins over single days; times are hour * 100 + minute.
    f->Value(Row(ioDLDay)).Days[2] = true;
    f->SetEveryDay(Row(ioFtpDay), true);
    f->Value(Row(ioDLBeginTIme)).Hour = "23";
    f->Value(Row(ioDLBeginTIme)).Minute = "59";
    f->Value(Row(ioSpeed)).Text = "0.6";
    // 23:59 is stored as 2359, and lists are written back with a semicolon after each item.
    ASSERT_TRUE(f->Ok());
    EXPECT_EQ(options.ReadIntOpt(ioDLDay), 1111111);
    EXPECT_EQ(options.ReadIntOpt(ioFtpDay), 1111111);
    EXPECT_EQ(options.ReadIntOpt(ioDLBeginTIme), 2359);
    EXPECT_DOUBLE_EQ(options.ReadFloatOpt(ioSpeed), 0.6);
    EXPECT_EQ(options.ReadStrOpt(soKeepAliveCmd), "Pwd;Rest 0;Type I;Type A;");

    // Monday and Sunday without "每天".
    auto g = Open();
    g->SetEveryDay(Row(ioDLDay), false);
    g->Value(Row(ioDLDay)).Days[0] = true;
    g->Value(Row(ioDLDay)).Days[6] = true;
    ASSERT_TRUE(g->Ok());
    EXPECT_EQ(options.ReadIntOpt(ioDLDay), 1000001);
}

// A refused speed shows its message and switches to the Connection page that holds the field. It
// writes no option from any page and leaves Confirmed false. The upper bound 102400 is accepted.
TEST_F(OptionFormTest, RefusedSpeedKeepsTheDialogOpenAndWritesNothing) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {{"0.5", kMsgSpeedRange}, {"102400.5", kMsgSpeedRange}, {"1..2", kMsgSpeedInvalid}};
    for (const Case& c : cases) {
        auto f = Open();
        // Another page is selected first so the switch to the field's page can be seen.
        f->SelectNode(static_cast<int>(TOptionPage::Windows));
        f->Value(Row(ioMaxCanRunJob)).Number = 42;
        f->Value(Row(ioSpeed)).Text = c.text;
        prompts.ExpectInform(c.message);
        EXPECT_FALSE(f->Ok()) << c.text;
        EXPECT_EQ(f->SelectedPage(), TOptionPage::Connection);
        EXPECT_EQ(options.ReadIntOpt(ioMaxCanRunJob), 5);
        EXPECT_FALSE(f->Result().Confirmed);
    }
    auto f = Open();
    f->Value(Row(ioSpeed)).Text = "102400";
    EXPECT_TRUE(f->Ok());
    EXPECT_DOUBLE_EQ(options.ReadFloatOpt(ioSpeed), 102400);
}

TEST_F(OptionFormTest, InvalidTimeOnALaterPageWritesNoPageAtAll) {
    // Before, the pages up to the bad field were written and the rest was not.
    auto f = Open();
    f->Value(Row(ioStutDown)).Number = 1;
    f->Value(Row(ioMaxThread)).Number = 7;
    f->Value(Row(ioFtpBeginTIme)).Minute = "75";
    prompts.ExpectInform(kMsgTimeRange);
    EXPECT_FALSE(f->Ok());
    EXPECT_EQ(f->LastProblem().Setting, Row(ioFtpBeginTIme));
    EXPECT_EQ(f->LastProblem().Part, TTimePart::Minute);
    EXPECT_EQ(f->SelectedPage(), TOptionPage::Sync);
    EXPECT_EQ(options.ReadIntOpt(ioStutDown), 0);
    EXPECT_EQ(options.ReadIntOpt(ioMaxThread), 1);

    // Checks a single time field and returns its message, which is empty once the field is valid.
    EXPECT_EQ(f->TimeFieldLeft(Row(ioFtpBeginTIme), TTimePart::Minute), kMsgTimeRange);
    f->Value(Row(ioFtpBeginTIme)).Minute = "5";
    EXPECT_EQ(f->TimeFieldLeft(Row(ioFtpBeginTIme), TTimePart::Minute), "");
    EXPECT_TRUE(f->Ok());
    EXPECT_EQ(options.ReadIntOpt(ioStutDown), 1);
    EXPECT_EQ(options.ReadIntOpt(ioMaxThread), 7);
    EXPECT_EQ(options.ReadIntOpt(ioFtpBeginTIme), 5);
}

// A carriage return, line feed or NUL in the agent is refused. A blank agent, or a stored one with
// a line break, makes OptionsAgent return the default.
TEST_F(OptionFormTest, UserAgentRefusesLineBreaksAndBlankMeansTheDefault) {
    auto f = Open();
    const int agent = StrRow(soUserAgent);
    EXPECT_EQ(f->Value(agent).Text, kDefaultUserAgent);
    // The length 3 keeps the NUL inside the string; the constructor without a length would stop at
    // it.
    for (const std::string& bad : {std::string("A/1\r\nX-Injected: 1"), std::string("A/1\n"), std::string("A\0B", 3)}) {
        f->Value(Row(ioMaxCanRunJob)).Number = 42;
        f->Value(agent).Text = bad;
        f->SelectNode(static_cast<int>(TOptionPage::Global));
        prompts.ExpectInform(kMsgAgentOneLine);
        EXPECT_FALSE(f->Ok());
        EXPECT_EQ(f->LastProblem().Setting, agent);
        EXPECT_EQ(f->SelectedPage(), TOptionPage::Connection);
        EXPECT_EQ(options.ReadIntOpt(ioMaxCanRunJob), 5) << "a refused confirm writes nothing";
    }
    f->Value(agent).Text = "Mine/2 (x; y)";
    ASSERT_TRUE(f->Ok());
    EXPECT_EQ(options.ReadStrOpt(soUserAgent), "Mine/2 (x; y)");
    EXPECT_EQ(OptionsAgent(options), "Mine/2 (x; y)");

    auto g = Open();
    g->Value(agent).Text = "";
    ASSERT_TRUE(g->Ok());
    EXPECT_EQ(OptionsAgent(options), kDefaultUserAgent) << "blank: the default";
    // Written by hand into the registry: the default rather than a broken request.
    options.WriteStrOpt(soUserAgent, "Bad\r\nX: 1");
    EXPECT_EQ(OptionsAgent(options), kDefaultUserAgent);
}

// An out-of-range stored time that the dialog does not edit is written back unchanged by Ok.
TEST_F(OptionFormTest, HiddenStopTimeIsWrittenBackAsReadEvenWhenOutOfRange) {
    options.WriteIntOpt(ioFtpEndTime, 2575);
    auto f = Open();
    EXPECT_TRUE(f->Ok());
    EXPECT_EQ(options.ReadIntOpt(ioFtpEndTime), 2575);
}

// Choice 0 is the fixed never-dial item and entries follow from 1, so home in office, home is
// choice 2. With no entries, a stored name selects 0, and choosing 0 stores an empty string.
TEST_F(OptionFormTest, DialUpEntryFirstItemMeansNeverDial) {
    options.WriteStrOpt(soDialup, "office");
    auto none = Open();
    EXPECT_EQ(none->DialChoices(), (std::vector<std::string>{kNeverDial}));
    EXPECT_EQ(none->Value(StrRow(soDialup)).Number, 0);

    options.WriteStrOpt(soDialup, "home");
    auto f = Open({"office", "home"});
    EXPECT_EQ(f->Value(StrRow(soDialup)).Number, 2);
    f->Value(StrRow(soDialup)).Number = 1;
    ASSERT_TRUE(f->Ok());
    EXPECT_EQ(options.ReadStrOpt(soDialup), "office");

    auto g = Open({"office"});
    g->Value(StrRow(soDialup)).Number = 0;
    ASSERT_TRUE(g->Ok());
    EXPECT_EQ(options.ReadStrOpt(soDialup), "");
}

// Changing ioNoAutoCreateFtp informs the user on Ok and sets StartModeChanged. With the value
// unchanged nothing is asked, and an unscripted question would fail the test.
TEST_F(OptionFormTest, StartModeChangeIsToldOnConfirm) {
    auto f = Open();
    f->Value(Row(ioNoAutoCreateFtp)).Number = 1;
    prompts.ExpectInform(kMsgModeNextStart);
    ASSERT_TRUE(f->Ok());
    f->Close();
    EXPECT_EQ(options.ReadIntOpt(ioNoAutoCreateFtp), 1);
    EXPECT_TRUE(f->Result().StartModeChanged);
    EXPECT_TRUE(f->Result().Confirmed);

    auto g = Open();  // unchanged: no message
    ASSERT_TRUE(g->Ok());
}

// The selected node is saved on Close, cancelled or not, with Schedule stored as 13, and is
// restored next time. A stored index outside the tree opens node 0.
TEST_F(OptionFormTest, TheChosenPageIsShownAgain) {
    auto f = Open();
    EXPECT_EQ(f->SelectedNode(), 0);
    f->SelectNode(static_cast<int>(TOptionPage::Schedule));
    f->Close();  // cancelled: still remembered
    EXPECT_EQ(options.ReadIntOpt(ioLastOptionSele), 13);
    EXPECT_EQ(Open()->SelectedPage(), TOptionPage::Schedule);

    for (int32_t stored : {-3, 21, 500}) {
        options.WriteIntOpt(ioLastOptionSele, stored);
        EXPECT_EQ(Open()->SelectedNode(), 0) << stored;
    }
}

// Adding, editing and deleting a proxy write to the store at once, while default choices wait for
// Ok. Row 0 is the built-in direct entry and refuses edit and delete. A default pointing at a
// missing or deleted entry reads as kNoDefaultProxy.
TEST_F(OptionFormTest, ProxyListWritesAtOnceAndDefaultsOnConfirm) {
    const int32_t b = AddStoredProxy("B");
    options.WriteIntOpt(ioDefaultForHttp, 424242);  // gone: no default
    options.WriteIntOpt(ioDefaultForFtp, b);
    auto f = Open();
    ASSERT_EQ(f->Proxies().size(), 2u);
    EXPECT_EQ(f->Proxies()[0]->ProxyName, kDirectProxyName);
    EXPECT_EQ(f->DefaultHttpProxy(), kNoDefaultProxy);
    EXPECT_EQ(f->DefaultFtpProxy(), b);

    // The built-in first row is neither edited nor deleted.
    prompts.ExpectInform(kMsgDefaultNoEdit);
    f->EditProxy(0);
    prompts.ExpectInform(kMsgDefaultNoDelete);
    f->DeleteProxy(0);

    prompts.ExpectProxyDialog([](TproxyData& p) {
        p.ProxyName = "C";
        p.ServerName = "proxy.example";
        p.ServerPort = "3128";
        p.Type = 8;
        return true;
    });
    f->AddProxy();
    ASSERT_EQ(f->Proxies().size(), 3u);
    const int32_t c = f->Proxies()[2]->ID;
    EXPECT_EQ(options.FindProxyByID(c)->ServerPort, "3128");

    prompts.ExpectProxyDialog([](TproxyData& p) {
        p.UserName = "u";
        return true;
    });
    f->EditProxy(2);
    EXPECT_EQ(options.FindProxyByID(c)->UserName, "u");
    prompts.ExpectProxyDialog([](TproxyData& p) {
        p.UserName = "cancelled";
        return false;
    });
    f->EditProxy(2);
    EXPECT_EQ(f->Proxies()[2]->UserName, "u");

    // Default cells: only the first 20 pixels count.
    f->DefaultCellClicked(2, true, 20);
    EXPECT_EQ(f->DefaultHttpProxy(), kNoDefaultProxy);
    f->DefaultCellClicked(2, true, 19);
    EXPECT_EQ(f->DefaultHttpProxy(), c);
    EXPECT_EQ(options.ReadIntOpt(ioDefaultForHttp), 424242);  // saved on confirm only

    // Declining the confirm keeps the entry.
    prompts.ExpectConfirm(kAskDeleteProxy, false);
    f->DeleteProxy(1);
    EXPECT_EQ(f->Proxies().size(), 3u);
    prompts.ExpectConfirm(kAskDeleteProxy, true);
    f->DeleteProxy(1);  // B, the FTP default
    EXPECT_EQ(f->Proxies().size(), 2u);
    EXPECT_EQ(options.FindProxyByID(b), nullptr);
    EXPECT_EQ(f->DefaultFtpProxy(), kNoDefaultProxy);

    ASSERT_TRUE(f->Ok());
    f->Close();
    EXPECT_EQ(options.ReadIntOpt(ioDefaultForHttp), c);
    EXPECT_EQ(options.ReadIntOpt(ioDefaultForFtp), kNoDefaultProxy);
    EXPECT_TRUE(f->Result().ProxiesChanged);
    EXPECT_TRUE(f->Proxies().empty());  // released on close
}

// A proxy added and then cancelled stays in the store, and ProxiesChanged still tells the window
// to reload.
TEST_F(OptionFormTest, CancellingAfterAddingAProxyKeepsIt) {
    auto f = Open();
    prompts.ExpectProxyDialog([](TproxyData& p) {
        p.ProxyName = "kept";
        return true;
    });
    f->AddProxy();
    f->Close();
    TproxyList list;
    options.LoadProxyList(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->ProxyName, "kept");
    EXPECT_FALSE(f->Result().Confirmed);
    EXPECT_TRUE(f->Result().ProxiesChanged);
}

// Declining changes nothing. Once confirmed, every default is written at once and the fields
// reload from the store, and the flags report the reset even though the dialog is then cancelled.
TEST_F(OptionFormTest, ResetAsksAndReloadsEvenWhenCancelledLater) {
    options.WriteIntOpt(ioMaxCanRunJob, 50);
    options.WriteIntOpt(ioShowDLMenu, 0);
    auto f = Open();
    EXPECT_EQ(f->Value(Row(ioMaxCanRunJob)).Number, 50);
    prompts.ExpectConfirm(kAskResetAll, false);
    f->ResetAll();
    EXPECT_EQ(options.ReadIntOpt(ioMaxCanRunJob), 50);

    prompts.ExpectConfirm(kAskResetAll, true);
    f->ResetAll();
    EXPECT_EQ(options.ReadIntOpt(ioMaxCanRunJob), 5);
    EXPECT_EQ(f->Value(Row(ioMaxCanRunJob)).Number, 5);
    EXPECT_EQ(f->Value(Row(ioShowDLMenu)).Number, 1);
    f->Close();
    EXPECT_TRUE(f->Result().OptionsReset);
    EXPECT_TRUE(f->Result().ViewChanged);
    EXPECT_FALSE(f->Result().Confirmed);
}

// A chosen font is written at once and announced, while a cancelled chooser keeps the stored font.
TEST_F(OptionFormTest, FontIsWrittenAtOnce) {
    auto f = Open();
    prompts.ExpectFont("", 0);  // the font dialog cancelled
    f->ChooseFont();
    EXPECT_EQ(options.ReadStrOpt(soFontName), "宋体");
    prompts.ExpectFont("Noto Sans CJK SC", 12);
    prompts.ExpectInform(kMsgFontChanged);
    f->ChooseFont();
    EXPECT_EQ(options.ReadStrOpt(soFontName), "Noto Sans CJK SC");
    EXPECT_EQ(options.ReadIntOpt(ioFontSize), 12);
    f->Close();
    EXPECT_TRUE(f->Result().FontChanged);
    EXPECT_FALSE(f->Result().ColoursChanged);
}

// A cancelled file chooser keeps the default editor. Blank items are dropped from dialog-edited
// and typed lists, and added items go first. The result flags tell the window what to refresh:
// colours, drop-window visibility and the view.
TEST_F(OptionFormTest, PickersColoursListsAndWhatTheWindowMustApply) {
    auto f = Open();
    prompts.ExpectColour(0x123456);
    f->ChooseColour(Row(ioBackGround));
    prompts.ExpectFile("", "/usr/bin/clamscan");
    f->ChooseFile(StrRow(soDownloadScanner));
    prompts.ExpectFile("", "");  // chooser cancelled: unchanged
    f->ChooseFile(StrRow(soDefTextEdit));
    prompts.ExpectNoWatch([](std::vector<std::string>& files) {
        EXPECT_EQ(files.front(), "FTPSEARCH.EXE");
        files = {"A.EXE", " ", "B.EXE"};
        return true;
    });
    f->EditDialogList(StrRow(soNWFileList));
    TListEditor& cmds = f->List(StrRow(soDefCmd));
    cmds.Add();
    cmds.Type("NOOP");
    cmds.Add();  // left blank: dropped
    f->Value(Row(ioShowDropFm)).Number = 0;
    f->Value(Row(ioBL)).Number = 64;
    ASSERT_TRUE(f->Ok());
    f->Close();
    EXPECT_EQ(options.ReadIntOpt(ioBackGround), 0x123456);
    EXPECT_EQ(options.ReadStrOpt(soDownloadScanner), "/usr/bin/clamscan");
    EXPECT_EQ(options.ReadStrOpt(soDefTextEdit), "notepad.exe");
    EXPECT_EQ(options.ReadStrOpt(soNWFileList), "A.EXE;B.EXE;");
    EXPECT_EQ(options.ReadStrOpt(soDefCmd), "NOOP;Pwd;Sys;");
    const TOptionResult& r = f->Result();
    EXPECT_TRUE(r.Confirmed);
    EXPECT_TRUE(r.ColoursChanged);
    EXPECT_TRUE(r.DropWindowChanged);
    EXPECT_FALSE(r.ShowDropWindow);
    EXPECT_TRUE(r.ViewChanged);  // the speed-graph scale
    EXPECT_FALSE(r.SpeedLimitChanged);
    EXPECT_FALSE(r.StartModeChanged);
}

// Sounds are kept per event. The test play skips a blank path, and clearing a path stores an empty
// one.
TEST_F(OptionFormTest, SoundsPerEventAndTheTestPlay) {
    options.WriteSound(seJOBRIGHT, "/snd/done.wav");
    auto f = Open();
    EXPECT_EQ(f->Sounds[seJOBRIGHT], "/snd/done.wav");
    prompts.ExpectFile("*.wav", "/snd/connect.wav");
    f->ChooseSoundFile(seBC);
    f->PlaySound(f->Sounds[seBC]);
    f->PlaySound("  ");
    EXPECT_EQ(desktop.SoundsPlayed, (std::vector<std::string>{"/snd/connect.wav"}));
    f->Sounds[seJOBRIGHT].clear();
    ASSERT_TRUE(f->Ok());
    EXPECT_EQ(options.ReadSound(seBC), "/snd/connect.wav");
    EXPECT_EQ(options.ReadSound(seJOBRIGHT), "");
}

// Shell entries are desktop files, added or removed one at a time without touching the others, and
// making the default downloader runs two tools. When a file blocks the applications folder, the
// user is told the path and the system error.
TEST_F(OptionFormTest, SystemShellEntriesAndTheirFailure) {
    auto f = Open();
    f->SetShellEntry(TDesktopEntry::Links, true);
    f->SetShellEntry(TDesktopEntry::Upload, true);
    EXPECT_TRUE(f->ShellEntryRegistered(TDesktopEntry::Links));
    EXPECT_TRUE(FileExists(tmp.file("applications/tarvolin-upload.desktop")));
    f->SetShellEntry(TDesktopEntry::Upload, false);
    EXPECT_FALSE(f->ShellEntryRegistered(TDesktopEntry::Upload));
    EXPECT_TRUE(f->ShellEntryRegistered(TDesktopEntry::Links));
    toolRuns.clear();
    f->MakeDefaultDownloader();
    ASSERT_EQ(toolRuns.size(), 2u);
    EXPECT_EQ(toolRuns[1][0], "xdg-mime");

    // The folder cannot be made: the user is told why.
    test::WriteFile(tmp.file("blocked"), "x");
    TDesktopEntries blocked("/opt/t/tarvolin", tmp.file("blocked/applications"), {});
    TOptionForm g(options, desktop, blocked, prompts, {});
    g.FirstShow();
    prompts.ExpectInform(std::string(kMsgShellFailed) + tmp.file("blocked/applications") + ": Not a directory");
    g.SetShellEntry(TDesktopEntry::Links, true);
}

// SetText splits on semicolons and drops blanks, and the line is editable only while an item is
// selected. Add inserts an empty item at the top and selects it, and Text leaves blank items out.
// Delete clears the selection. Clicking outside the list, or typing with nothing selected, changes
// nothing.
TEST(ListEditor, ClickTypeAddDelete) {
    TListEditor e;
    e.SetText("TXT;;HTM; ;");
    EXPECT_EQ(e.Items(), (std::vector<std::string>{"TXT", "HTM"}));
    EXPECT_FALSE(e.LineEnabled());
    e.Click(1);
    EXPECT_TRUE(e.LineEnabled());
    EXPECT_EQ(e.LineText(), "HTM");
    e.Type("HTML");
    EXPECT_EQ(e.Items()[1], "HTML");
    e.Add();
    EXPECT_EQ(e.Selected(), 0);
    EXPECT_EQ(e.Items().front(), "");
    EXPECT_EQ(e.LineText(), "");
    EXPECT_EQ(e.Text(), "TXT;HTML;");
    e.Type("C");
    e.Click(2);
    e.Delete();
    EXPECT_FALSE(e.LineEnabled());
    EXPECT_EQ(e.Selected(), -1);
    EXPECT_EQ(e.Text(), "C;TXT;");
    e.Click(7);  // outside: nothing
    EXPECT_EQ(e.Selected(), -1);
    e.Type("x");  // nothing selected: the list is untouched
    EXPECT_EQ(e.Text(), "C;TXT;");
}

} // namespace
} // namespace tq
