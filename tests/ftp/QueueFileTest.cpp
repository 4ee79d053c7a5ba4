/*
 * Tests for the queue file: a tree of rows is saved to disk and loaded back by folder, and the
 * exact record order is checked. Loading resets the states of rows that were interrupted. Damaged
 * or over-deep data is rejected without changing the caller's rows. An older queue file is
 * imported once, rewritten in the new form and kept as ".bak". The file is saved with mode 0600
 * and keeps a password only when the site asks for it. A self-spawning child saves in a loop while
 * the parent kills it with SIGKILL, and each time the file left behind must load whole.
 */
#include "ftp/QueueFile.h"

#include "foundation/PathUtils.h"
#include "ftp/FileDataStream.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tq::test {
namespace {

// A leaf row whose source folder is always "/src" and whose target name equals the source name.
// The non-ASCII target folder makes every round trip carry multi-byte text, and the log name is
// derived from the name.
TQueueRow Item(uint8_t kind, const std::string& name, int64_t size, uint8_t state = 1) {
    TQueueRow r;
    r.Command.ItemKind = kind;
    r.Command.ItemState = state;
    r.Command.SourceEntry.FileName = name;
    r.Command.SourceEntry.Dir = "/src";
    r.Command.SourceEntry.FileSize = size;
    r.Command.TargetDir = "/目标";
    r.Command.TargetName = name;
    r.LogFileName = "log-" + name + ".txt";
    return r;
}

// A folder row of kind 0 and size 0. NoExistCheck follows the interval flag, so interval groups
// carry it set and plain groups do not.
TQueueRow Group(const std::string& name, bool interval, bool edit) {
    TQueueRow r = Item(0, name, 0);
    r.Command.SourceEntry.IsDir = true;
    r.IsGroup = true;
    r.IsInterval = interval;
    r.IntervalEdit = edit;
    r.NoExistCheck = interval;
    return r;
}

// Compares two row trees recursively. "where" grows with each level's index and name, so a failure
// points at the nested row. DoneBytes is left out here because loading recomputes it; the restart
// test checks it separately.
void ExpectSameRows(const std::vector<TQueueRow>& a, const std::vector<TQueueRow>& b, const std::string& at = "") {
    ASSERT_EQ(a.size(), b.size()) << at;
    for (size_t i = 0; i < a.size(); ++i) {
        const TQueueRow& x = a[i];
        const TQueueRow& y = b[i];
        const std::string where = at + "/" + std::to_string(i) + " " + x.Command.SourceEntry.FileName;
        EXPECT_EQ(x.IsGroup, y.IsGroup) << where;
        EXPECT_EQ(x.IsInterval, y.IsInterval) << where;
        EXPECT_EQ(x.IntervalEdit, y.IntervalEdit) << where;
        EXPECT_EQ(x.NoExistCheck, y.NoExistCheck) << where;
        EXPECT_EQ(x.ItemMarked, y.ItemMarked) << where;
        EXPECT_EQ(x.LogFileName, y.LogFileName) << where;
        const TQNCmdDo& c = x.Command;
        const TQNCmdDo& d = y.Command;
        EXPECT_EQ(c.BinaryMode, d.BinaryMode) << where;
        EXPECT_EQ(c.ItemState, d.ItemState) << where;
        EXPECT_EQ(c.Expanded, d.Expanded) << where;
        EXPECT_EQ(c.ItemKind, d.ItemKind) << where;
        EXPECT_EQ(c.ExistCheck, d.ExistCheck) << where;
        EXPECT_EQ(c.OffsetPreset, d.OffsetPreset) << where;
        EXPECT_EQ(c.TargetDir, d.TargetDir) << where;
        EXPECT_EQ(c.TargetName, d.TargetName) << where;
        EXPECT_EQ(c.SourceEntry.FileName, d.SourceEntry.FileName) << where;
        EXPECT_EQ(c.SourceEntry.Dir, d.SourceEntry.Dir) << where;
        EXPECT_EQ(c.SourceEntry.FileSize, d.SourceEntry.FileSize) << where;
        EXPECT_EQ(c.SourceEntry.IsDir, d.SourceEntry.IsDir) << where;
        EXPECT_EQ(x.ItemSite.SiteName, y.ItemSite.SiteName) << where;
        EXPECT_EQ(x.ItemSite.ServerName, y.ItemSite.ServerName) << where;
        EXPECT_EQ(x.ItemSite.UserName, y.ItemSite.UserName) << where;
        EXPECT_EQ(x.ItemSite.PassWord, y.ItemSite.PassWord) << where;
        EXPECT_EQ(x.ItemSite.Options, y.ItemSite.Options) << where;
        ExpectSameRows(x.Children, y.Children, where);
    }
}

// A queue with every kind of row: interval groups in both modes, a synchronisation
// group with a folder inside, a download past 4 GiB, a stopped row.
std::vector<TQueueRow> SampleQueue() {
    // An interval group that is not in edit mode. Its upload row carries full site data with
    // SavePassword 1, so the password must survive the round trip.
    TQueueRow run = Group("每日上传", true, false);
    TQueueRow up = Item(1, "a.txt", 1234);
    up.NoExistCheck = true;
    up.Command.ExistCheck = FtpExist::NoCheck;
    up.ItemSite.SiteName = "站点一";
    up.ItemSite.ServerName = "ftp.example.org";
    up.ItemSite.UserName = "alice";
    up.ItemSite.PassWord = "pw1";
    SetSiteOption(up.ItemSite, SiteOpt::SavePassword, 1);
    SetSiteOption(up.ItemSite, SiteOpt::Encryption, 2);
    run.Children.push_back(up);
    // 5 << 32 plus 17 is 21474836497 bytes, which needs more than 32 bits to store.
    TQueueRow big = Item(2, "big.iso", (int64_t{5} << 32) + 17);
    big.Command.OffsetPreset = true;
    big.Command.BinaryMode = 0;
    run.Children.push_back(big);

    // An empty interval group in edit mode, and a plain group holding an expanded folder whose two
    // children have states 4 and 1.
    TQueueRow edit = Group("编辑中", true, true);
    TQueueRow sync = Group("siteS网站同步", false, false);
    TQueueRow folder = Item(2, "dir", 0);
    folder.Command.SourceEntry.IsDir = true;
    folder.Command.Expanded = 2;
    folder.Children.push_back(Item(2, "inner.bin", 99, 4));
    folder.Children.push_back(Item(3, "gone.bin", 1));
    sync.Children.push_back(folder);

    // Stopped row: state 9 and marked, which loading must keep as they are.
    TQueueRow stopped = Item(4, "stopped.dat", 10, 9);
    stopped.ItemMarked = true;
    return {run, edit, sync, stopped};
}

// With expectOk false, the error text must equal kQueueLoadError. Otherwise it must be empty. The
// rows are returned in both cases.
std::vector<TQueueRow> Load(const std::string& dataDir, bool expectOk = true) {
    std::vector<TQueueRow> rows;
    std::string error;
    EXPECT_EQ(LoadQueueFile(dataDir, rows, error), expectOk) << error;
    EXPECT_EQ(error, expectOk ? "" : kQueueLoadError);
    return rows;
}

TEST(QueueFileTest, TreeRoundTripsWithOrderGroupsAndLargeSizes) {
    TempDir dir;
    const std::vector<TQueueRow> rows = SampleQueue();
    ASSERT_TRUE(SaveQueueFile(dir.file(kQueueFileName), rows));
    const std::vector<TQueueRow> back = Load(dir.path());
    ExpectSameRows(rows, back);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].Children[1].Command.SourceEntry.FileSize, (int64_t{5} << 32) + 17);
    EXPECT_EQ(back[2].Children[0].Children[0].Command.SourceEntry.FileName, "inner.bin");

    // An empty queue is a valid file too, and replaces what was loaded.
    ASSERT_TRUE(SaveQueueFile(dir.file(kQueueFileName), {}));
    std::vector<TQueueRow> some = SampleQueue();
    std::string error;
    EXPECT_TRUE(LoadQueueFile(dir.path(), some, error));
    EXPECT_TRUE(some.empty());
}

TEST(QueueFileTest, PayloadItemsAreInTheStoredOrder) {
    // The first row's payload checked item by item, read with the plain record readers.
    TQueueRow r = Group("g", true, true);
    r.ItemMarked = true;
    r.Command.ExistCheck = FtpExist::NoCheck;
    r.Command.Expanded = 2;
    // The stream is rewound before the readers start, because WriteQueueRows leaves the position
    // at the end.
    TQNTMemoryStream s;
    WriteQueueRows(s, {r});
    s.SetPosition(0);
    std::string magic, str;
    uint32_t v = 0;
    ASSERT_TRUE(StreamReadBytes(s, magic, 4));
    std::vector<uint32_t> head;
    for (int i = 0; i < 3 + 8; ++i) {  // version, row count, child count, items 1-8
        ASSERT_TRUE(StreamReadCardinal(s, v));
        head.push_back(v);
    }
    // After the magic come the version, one top row and zero children. Eight more cardinals
    // follow, and for this row only the first two are nonzero.
    EXPECT_EQ(head, (std::vector<uint32_t>{kQueueFileVersion, 1, 0, 12, 1, 0, 0, 0, 0, 0, 0}));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(StreamReadString(s, str));
        EXPECT_EQ(str, "");
    }
    ASSERT_TRUE(StreamReadCardinal(s, v));
    EXPECT_EQ(v, 1u);  // ItemMarked
    ASSERT_TRUE(StreamReadString(s, str));
    EXPECT_EQ(str, r.LogFileName);
    std::vector<uint32_t> cmd;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(StreamReadCardinal(s, v));
        cmd.push_back(v);
    }
    // Same order as the older form: BinaryMode, ItemState, Expanded (2), ItemKind (0 for a group),
    // ExistCheck, OffsetPreset.
    EXPECT_EQ(cmd, (std::vector<uint32_t>{1, 1, 2, 0, FtpExist::NoCheck, 0}));
    std::string dir, name;
    ASSERT_TRUE(StreamReadString(s, dir) && StreamReadString(s, name));
    EXPECT_EQ(dir, "/目标");
    TQNFileData entry;
    ASSERT_TRUE(ReadFileData(s, entry));
    EXPECT_EQ(entry.FileName, "g");
    TFTPMangeData site;
    ASSERT_TRUE(ReadFTPMangeData(site, s));
    // Nothing may follow the site record: position equal to size means the row was read to its
    // last byte.
    EXPECT_EQ(s.Position(), s.Size());
}

TEST(QueueFileTest, LoadingFixesUpStatesOfARestart) {
    struct Case {
        bool group;
        uint8_t state;
        uint8_t wantState;
        bool wantMarked;
        int64_t wantDone;
    };
    // 2^32 + 5 checks that the done count restored for state 5 is not cut to 32 bits.
    const int64_t size = (int64_t{1} << 32) + 5;
    // For plain rows, states 2, 7 and 8 become 9 and are marked, and state 5 gets DoneBytes equal
    // to the full size. Groups keep their state, but state 5 still fills DoneBytes.
    const Case cases[] = {
        {false, 1, 1, false, 0},   {false, 2, 9, true, 0},     {false, 7, 9, true, 0},
        {false, 8, 9, true, 0},    {false, 5, 5, false, size}, {false, 4, 4, false, 0},
        {false, 9, 9, false, 0},   {true, 2, 2, false, 0},     {true, 8, 8, false, 0},
        {true, 5, 5, false, size},
    };
    std::vector<TQueueRow> rows;
    TQueueRow parent = Group("p", false, false);
    for (const Case& c : cases) {
        TQueueRow r = c.group ? Group("x", false, false) : Item(2, "x", size);
        r.Command.SourceEntry.FileSize = size;
        r.Command.ItemState = c.state;
        // 77 is expected back as 0 for every state except 5, whose value is the size.
        r.Command.DoneBytes = 77;  // not stored
        rows.push_back(r);
        // The same cases repeated as children of one group prove the fix-up also runs below the
        // top level.
        parent.Children.push_back(r);  // the same below a group
    }
    rows.push_back(parent);
    TempDir dir;
    ASSERT_TRUE(SaveQueueFile(dir.file(kQueueFileName), rows));
    const std::vector<TQueueRow> back = Load(dir.path());
    ASSERT_EQ(back.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (const TQueueRow* r : {&back[i], &back.back().Children[i]}) {
            EXPECT_EQ(r->Command.ItemState, cases[i].wantState) << i;
            EXPECT_EQ(r->ItemMarked, cases[i].wantMarked) << i;
            EXPECT_EQ(r->Command.DoneBytes, cases[i].wantDone) << i;
        }
    }
}

TEST(QueueFileTest, DamagedFileIsAnErrorAndLeavesNoRows) {
    TQNTMemoryStream whole;
    WriteQueueRows(whole, SampleQueue());
    const std::string bytes = whole.Data();
    // Every cut, a byte too many, another magic and another version.
    std::vector<std::string> damaged;
    // Every prefix is tried, including the empty one: byte by byte for the first 64 bytes, then
    // every seventh length, to keep the count down.
    for (size_t n = 0; n < bytes.size(); n += (n < 64 ? 1 : 7)) damaged.push_back(bytes.substr(0, n));
    damaged.push_back(bytes + "x");
    damaged.push_back("XQQD" + bytes.substr(4));
    std::string v2 = bytes;
    // Byte 4 is the first after the 4-byte magic. Setting it to 2 assumes the version starts
    // there.
    v2[4] = 2;
    damaged.push_back(v2);
    for (const std::string& d : damaged) {
        TQNTMemoryStream s(d);
        std::vector<TQueueRow> rows = SampleQueue();
        // ReadQueueRows fails without touching its output, so all four sample rows remain.
        EXPECT_FALSE(ReadQueueRows(s, rows)) << d.size();
        EXPECT_EQ(rows.size(), 4u) << "a failed read changed the rows";
    }

    TempDir dir;
    WriteFile(dir.file(kQueueFileName), bytes.substr(0, bytes.size() / 2));
    std::vector<TQueueRow> rows = SampleQueue();
    std::string error;
    // LoadQueueFile behaves differently from ReadQueueRows: on a damaged file it clears the rows
    // and sets the error text.
    EXPECT_FALSE(LoadQueueFile(dir.path(), rows, error));
    EXPECT_EQ(error, "QueQue FIle Load Error!");
    EXPECT_TRUE(rows.empty());
}

// A single path of `levels` rows, leaf at the bottom. Each level is moved into its parent rather
// than copied.
std::vector<TQueueRow> Chain(int levels) {
    TQueueRow row = Item(2, "leaf", 1);
    for (int i = 1; i < levels; ++i) {
        TQueueRow parent = Item(2, "dir", 0);
        parent.Children.push_back(std::move(row));
        row = std::move(parent);
    }
    std::vector<TQueueRow> rows;
    rows.push_back(std::move(row));
    return rows;
}

TEST(QueueFileTest, DepthIsBoundedAlikeForWritingAndReading) {
    TempDir dir;
    const std::string path = dir.file(kQueueFileName);
    ASSERT_TRUE(SaveQueueFile(path, Chain(kMaxQueueDepth)));
    const std::vector<TQueueRow> back = Load(dir.path());
    int levels = 0;
    // Counts the depth by following the first child until a level is empty.
    for (const std::vector<TQueueRow>* level = &back; !level->empty(); level = &(*level)[0].Children) ++levels;
    EXPECT_EQ(levels, kMaxQueueDepth);

    // One level more would not load again: not written, the old file stays.
    const std::string before = ReadFile(path);
    // The depth limit is checked before writing, so a refused save leaves the previous file byte
    // for byte.
    EXPECT_FALSE(SaveQueueFile(path, Chain(kMaxQueueDepth + 1)));
    EXPECT_EQ(ReadFile(path), before);
    TQNTMemoryStream s;
    // WriteQueueRows alone still writes the too-deep tree, so the read side's own limit is tested
    // here.
    WriteQueueRows(s, Chain(kMaxQueueDepth + 1));
    s.SetPosition(0);
    std::vector<TQueueRow> rows;
    EXPECT_FALSE(ReadQueueRows(s, rows));
}

TEST(QueueFileTest, NoFileLeavesRowsAlone) {
    TempDir dir;
    std::vector<TQueueRow> rows = SampleQueue();
    std::string error;
    // A missing file counts as success with no error, and the rows are left as given. An empty
    // file, by contrast, replaces them.
    EXPECT_TRUE(LoadQueueFile(dir.path(), rows, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(rows.size(), 4u);
}

// The older row form, written item by item.
void WriteOldRow(TQNStream& s, uint32_t children, uint32_t kind, const TQueueRow& r) {
    // In the older layout a child count and a kind code stand where the new form has its eight
    // items. The three strings are absent, and the site record is written with the flag false.
    StreamWriteCardinal(s, children);
    StreamWriteCardinal(s, kind);
    StreamWriteCardinal(s, r.ItemMarked ? 1 : 0);
    StreamWriteString(s, r.LogFileName);
    const TQNCmdDo& c = r.Command;
    for (uint32_t v : {uint32_t{c.BinaryMode}, uint32_t{c.ItemState}, uint32_t{c.Expanded}, uint32_t{c.ItemKind},
                       uint32_t{c.ExistCheck}, uint32_t{c.OffsetPreset}})
        StreamWriteCardinal(s, v);
    StreamWriteString(s, c.TargetDir);
    StreamWriteString(s, c.TargetName);
    WriteFileData(s, c.SourceEntry);
    WriteFTPMangeData(r.ItemSite, s, false);
}

std::string OldQueueBytes() {
    TQNTMemoryStream s;
    // The older bytes use the same magic and version as the new form. Two top rows follow, and a
    // group's child comes right after the group.
    s.WriteBuffer("TQQD", 4);
    StreamWriteCardinal(s, kQueueFileVersion);
    StreamWriteCardinal(s, 2);
    TQueueRow g = Group("老间隔", true, false);
    // Kind 11 with one child: an interval group that is not in edit mode, as the import test
    // expects.
    WriteOldRow(s, 1, 11, g);
    // State 7 at 3 << 32 bytes: an interrupted transfer that the import must turn into a marked
    // row with state 9.
    TQueueRow child = Item(2, "running.bin", (int64_t{3} << 32), 7);
    child.ItemSite.SiteName = "old";
    WriteOldRow(s, 0, 0, child);
    WriteOldRow(s, 0, 0, Item(1, "done.txt", 500, 5));
    return s.Data();
}

TEST(QueueFileTest, OlderFileIsImportedOnceAndKeptAsBak) {
    TempDir dir;
    const std::string oldPath = dir.file(kOldQueueFileName);
    const std::string bytes = OldQueueBytes();
    WriteFile(oldPath, bytes);
    WriteFile(oldPath + ".bak", "an earlier backup");
    // An existing newer file is replaced by the import.
    ASSERT_TRUE(SaveQueueFile(dir.file(kQueueFileName), SampleQueue()));

    // The older file wins over the newer queue file already present.
    const std::vector<TQueueRow> rows = Load(dir.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].IsGroup && rows[0].IsInterval && !rows[0].IntervalEdit);
    EXPECT_FALSE(rows[0].NoExistCheck);
    ASSERT_EQ(rows[0].Children.size(), 1u);
    const TQueueRow& child = rows[0].Children[0];
    EXPECT_EQ(child.Command.SourceEntry.FileName, "running.bin");
    EXPECT_EQ(child.Command.SourceEntry.FileSize, int64_t{3} << 32);
    EXPECT_EQ(child.Command.ItemState, 9);
    EXPECT_TRUE(child.ItemMarked);
    EXPECT_EQ(child.ItemSite.SiteName, "old");
    EXPECT_EQ(rows[1].Command.DoneBytes, 500);

    EXPECT_FALSE(EntryExists(oldPath));
    // The import replaces the earlier backup with the imported bytes and removes the old file.
    EXPECT_EQ(ReadFile(oldPath + ".bak"), bytes);
    // Written at once in the new form: the next load reads the same rows from it.
    ExpectSameRows(Load(dir.path()), rows);
}

TEST(QueueFileTest, UnreadableOlderFileIsStillMovedAside) {
    TempDir dir;
    const std::string oldPath = dir.file(kOldQueueFileName);
    const std::string bytes = OldQueueBytes().substr(0, 100);
    WriteFile(oldPath, bytes);
    ASSERT_TRUE(SaveQueueFile(dir.file(kQueueFileName), SampleQueue()));
    const std::string before = ReadFile(dir.file(kQueueFileName));

    // A cut older file fails the load with the error text and no rows, yet it is still moved to
    // ".bak".
    EXPECT_TRUE(Load(dir.path(), false).empty());
    EXPECT_FALSE(EntryExists(oldPath));
    EXPECT_EQ(ReadFile(oldPath + ".bak"), bytes);
    EXPECT_EQ(ReadFile(dir.file(kQueueFileName)), before) << "a failed import must not touch the queue file";
    // Once moved aside, the queue file is what loads.
    EXPECT_EQ(Load(dir.path()).size(), 4u);
}

TEST(QueueFileTest, FileIsPrivateEvenOverAnOpenerOne) {
    TempDir dir;
    const std::string path = dir.file(kQueueFileName);
    for (bool existing : {false, true}) {
        // In the second pass the existing file is opened up to 0644 first, and the save must bring
        // it back to 0600.
        if (existing) {
            ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        }
        ASSERT_TRUE(SaveQueueFile(path, SampleQueue()));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << existing;
    }
    std::vector<std::string> names;
    ListFilesInDir(dir.path(), names);
    // One entry left after both saves shows that no temporary file stays behind.
    EXPECT_EQ(names.size(), 1u) << "a temporary file was left";
    // A folder that does not exist: a failure, not a crash.
    EXPECT_FALSE(SaveQueueFile(dir.file("missing/" + std::string(kQueueFileName)), SampleQueue()));
}

TEST(QueueFileTest, SitePasswordIsStoredOnlyWhenTheSiteKeepsIt) {
    struct Case {
        int32_t savePassword;
        std::string want;
    };
    // SavePassword 0 must load an empty password, and 1 must load the original.
    for (const Case& c : {Case{0, ""}, Case{1, "s3cret-密码"}}) {
        TQueueRow r = Item(2, "f", 1);
        r.ItemSite.PassWord = "s3cret-密码";
        SetSiteOption(r.ItemSite, SiteOpt::SavePassword, c.savePassword);
        TempDir dir;
        ASSERT_TRUE(SaveQueueFile(dir.file(kQueueFileName), {r}));
        const std::vector<TQueueRow> back = Load(dir.path());
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].ItemSite.PassWord, c.want) << c.savePassword;
        // Never in clear text, and with SavePassword 0 not at all: the bytes equal those
        // of the same row without a password.
        const std::string stored = ReadFile(dir.file(kQueueFileName));
        EXPECT_EQ(stored.find("s3cret"), std::string::npos);
        // With 0 the file must equal, byte for byte, the same row written with an empty password.
        if (c.savePassword == 0) {
            TQueueRow bare = r;
            bare.ItemSite.PassWord.clear();
            TQNTMemoryStream s;
            WriteQueueRows(s, {bare});
            EXPECT_EQ(stored, s.Data());
        }
    }
}

// ---- A save interrupted by SIGKILL never leaves a torn file.

constexpr const char* kChildDirEnv = "TQ_QUEUE_KILL_DIR";
// When both variables are set, the process runs as the saving child instead of the tests.
constexpr const char* kChildStartEnv = "TQ_QUEUE_KILL_START";

// Generation n: (n % 5) + 1 top rows, each with n % 3 children, every row carrying n,
// and a target of a length that changes with n, so files of two generations differ in
// size and a mix of them cannot parse.
std::vector<TQueueRow> Generation(uint64_t n) {
    // For example, n = 7 gives 3 rows with 1 child each, a FileSize of 7 and a target of 2000 + 7
    // * 1500 = 12500 copies of 'h'.
    std::vector<TQueueRow> rows;
    const std::string tag = "g" + std::to_string(n);
    for (uint64_t i = 0; i <= n % 5; ++i) {
        TQueueRow r = Item(2, tag, static_cast<int64_t>(n));
        r.Command.TargetDir = std::string(2000 + (n % 13) * 1500, 'a' + static_cast<char>(n % 26));
        for (uint64_t k = 0; k < n % 3; ++k) r.Children.push_back(Item(1, tag, 1));
        rows.push_back(r);
    }
    return rows;
}

// Saves generation after generation from `start` until killed or 60 s pass. It exits with 2 on a
// failed save. _exit skips atexit handlers and gtest's shutdown in the child.
[[noreturn]] void RunChild(const std::string& dir, uint64_t start) {
    const std::string path = JoinLocalPath(dir, kQueueFileName);
    const auto started = std::chrono::steady_clock::now();
    // Bounded: the parent kills it long before.
    for (uint64_t n = start; std::chrono::steady_clock::now() - started < std::chrono::seconds(60); ++n)
        if (!SaveQueueFile(path, Generation(n))) _exit(2);
    _exit(0);
}

class ChildEnvironment : public ::testing::Environment {
public:
    // Global environments are set up before any test runs. In the child this call never returns,
    // so the child runs no test; in the parent the variables are unset and it does nothing.
    void SetUp() override {
        const char* dir = std::getenv(kChildDirEnv);
        const char* start = std::getenv(kChildStartEnv);
        if (dir && start) RunChild(dir, std::strtoull(start, nullptr, 10));
    }
};
// Registered during static initialisation. The kill test asserts it is non-null.
const auto* const kChildEnvironment = ::testing::AddGlobalTestEnvironment(new ChildEnvironment);

std::string SelfPath() {
    char buf[PATH_MAX];
    // readlink adds no terminator, so the returned length builds the string. A failure yields an
    // empty path.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(QueueFileKillTest, KilledSaveLeavesAWholeFile) {
    ASSERT_NE(kChildEnvironment, nullptr);
    TempDir dir;
    // A fixed seed makes the sleep times, 150 to 449 ms, the same on every run.
    std::mt19937 rng(97);
    uint64_t last = 0;
    int advanced = 0;
    for (int round = 0; round < 10; ++round) {
        {
            // Each round's child starts numbering at round * 1000000 + 1, so its generations
            // exceed every earlier round's.
            ChildProcess child({SelfPath(), "--gtest_filter=QueueFileKillTest.*"},
                               {std::string(kChildDirEnv) + "=" + dir.path(),
                                std::string(kChildStartEnv) + "=" + std::to_string(round * 1000000 + 1)});
            std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 300));
            // The child must still be running when killed, otherwise the kill would not interrupt
            // a save.
            ASSERT_TRUE(child.running()) << "child ended early in round " << round;
            child.kill(SIGKILL);
            child.wait();
        }
        std::vector<TQueueRow> rows;
        std::string error;
        ASSERT_TRUE(LoadQueueFile(dir.path(), rows, error)) << "torn file in round " << round;
        ASSERT_FALSE(rows.empty()) << "no save finished in round " << round;
        // Generation stored n in FileSize, so the loaded rows reveal which generation survived.
        const uint64_t n = static_cast<uint64_t>(rows[0].Command.SourceEntry.FileSize);
        ASSERT_GE(n, 1u);
        ASSERT_EQ(rows.size(), n % 5 + 1) << round;
        for (const TQueueRow& r : rows) {
            EXPECT_EQ(r.Command.SourceEntry.FileName, "g" + std::to_string(n));
            EXPECT_EQ(r.Command.TargetDir.size(), 2000 + (n % 13) * 1500);
            EXPECT_EQ(r.Children.size(), n % 3);
        }
        // Each child counts on from its own start: a file of this round or an older one.
        EXPECT_GE(n, last);
        // n stays below the next round's start: the file comes from this round or an older one.
        EXPECT_LT(n, static_cast<uint64_t>(round + 1) * 1000000);
        if (n > last) ++advanced;
        last = n;
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(kQueueFileName).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // At least five of the ten rounds must leave a newer generation than the round before.
    EXPECT_GE(advanced, 5) << "the children hardly saved";
}

} // namespace
} // namespace tq::test
