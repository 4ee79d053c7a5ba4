#pragma once
// The transfer queue's file "QueueData.QDD" in the FTP data directory: the queue's
// tree of rows, rewritten whole (temporary sibling, fsync, rename, mode 0600), and the
// one-time import of the older "QueueData.QDa".
//
// Container (our own; no existing file of another layout needs reading): the raw bytes
// "TQQD", Cardinal version (1), Cardinal count of top-level rows, then every row depth
// first as Cardinal child count followed by the row's payload, its children after it.
// Nothing may follow the last row.
//
// Row payload, record-stream items:
//   Cardinal  11 interval group in run mode, 12 in edit mode, otherwise IsGroup (0/1)
//   Cardinal  NoExistCheck (0/1)
//   Cardinal  the item's ID (0: none; the queue gives one), Cardinal the listing
//             flag (1: a folder whose content a comparison decided), Cardinal 1 when a
//             transfer of the item has written to its target, 3 Cardinals 0,
//             3 Strings empty (reserved)
//   Cardinal  ItemMarked (0/1)
//   String    LogFileName
//   Cardinals BinaryMode, ItemState, Expanded, ItemKind, ExistCheck, OffsetPreset (0/1)
//   Strings   TargetDir, TargetName
//   file-data record (WriteFileData): the source entry
//   site record, full form (WriteFTPMangeData): the password only when the site keeps it
// The older file's rows hold: Cardinal kind, Cardinal ItemMarked, String LogFileName,
// then from BinaryMode on as above; its container is the same.

#include "ftp/FtpMange.h"
#include "ftp/QNCmdDo.h"

#include <string>
#include <vector>

namespace tq {

inline constexpr const char* kQueueFileName = "QueueData.QDD";
inline constexpr const char* kOldQueueFileName = "QueueData.QDa";
// The error text of a queue file that could not be read.
inline constexpr const char* kQueueLoadError = "QueQue FIle Load Error!";
inline constexpr uint32_t kQueueFileVersion = 1;
// Levels of rows a file may hold (a top-level row is level 1): deeper than any local or
// remote path can reach, and a bound on the reader's recursion.
inline constexpr int kMaxQueueDepth = 4096;

// What the queue keeps of one of its items on disk.
struct TQueueRow {
    uint32_t ItemId = 0;
    bool Begun = false;  // a transfer of the item has written to its target
    bool IsGroup = false;
    bool IsInterval = false;
    bool IntervalEdit = false;
    bool NoExistCheck = false;
    bool ItemMarked = false;
    std::string LogFileName = "xxxx.txt";
    // Stored: BinaryMode, ItemState, Expanded, ItemKind, ExistCheck, OffsetPreset,
    // TargetDir, TargetName, SourceEntry. DoneBytes is rebuilt by loading.
    TQNCmdDo Command;
    TFTPMangeData ItemSite;
    std::vector<TQueueRow> Children;  // in display order
};

// Replaces the file at path with the rows (top-level rows in order). False when any
// step failed or the tree is deeper than kMaxQueueDepth; the old file is then left
// whole.
bool SaveQueueFile(const std::string& path, const std::vector<TQueueRow>& rows);

// Loads the queue of an FTP data directory. When "QueueData.QDa" exists it is imported
// (and, when read, written at once as "QueueData.QDD"), then moved to
// "QueueData.QDa.bak" whether it was read or not; otherwise "QueueData.QDD" is read.
// A file that was read replaces rows. On a failed read rows is emptied, error is
// kQueueLoadError and the result false. No file at all: true, rows untouched.
// Rows read get the fix-ups of a restart: a done row (5) has DoneBytes := its size; a
// row that is not a group and was running (2, 7, 8) becomes 9 with ItemMarked.
bool LoadQueueFile(const std::string& dataDir, std::vector<TQueueRow>& rows, std::string& error);

// The stream forms behind the two calls (for tests and tools): the whole container.
void WriteQueueRows(TQNStream& s, const std::vector<TQueueRow>& rows);
// True only when the whole container was read (nothing after it, no row deeper than
// kMaxQueueDepth); rows is then replaced and fixed up.
// oldRows: the rows of the older file's form.
bool ReadQueueRows(TQNStream& s, std::vector<TQueueRow>& rows, bool oldRows = false);

} // namespace tq
