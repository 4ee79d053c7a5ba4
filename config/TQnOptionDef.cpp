/*
 * Holds the constant default tables for the integer, string and sound settings, and lookups that
 * return a whole entry or one field by index. Each table's row order matches its index enum from
 * the header (IntOpt, StrOpt, SoundEvent), and the trailing comment on each row gives that index.
 * Every field accessor goes through one of the three *EntryAt functions. Those functions check the
 * index against the table's count and throw std::out_of_range when it falls outside. The tables
 * are constexpr arrays of static storage, so the pointers and references handed out stay valid for
 * the whole run.
 */
#include "config/TQnOptionDef.h"

#include "foundation/Version.h"

#include <stdexcept>
#include <string>

namespace tq {

namespace {

// Short aliases keep each table row on one line; only these three types occur in the integer
// table, never OptType::String.
constexpr OptType I = OptType::Integer;
constexpr OptType B = OptType::Bool;
constexpr OptType F = OptType::Float;

// The array is sized by kIntOptCount, so a row too many fails to compile, while a row too few
// would leave a zeroed entry with null Key and Name at the end. A row's position is its IntOpt
// value: row 102 is ioNoCertCheck = 102. A value name may repeat under another key and is then a
// separate value, as "Day" is at 92 under kKeyAutoDownLoad and at 97 under kKeyAutoFtp. Float rows
// store an integer default, as Speed gives 3. Rows defaulting to kOptNotSet carry the header's
// "not set" marker rather than a usable value.
constexpr IntOptEntry kIntTable[kIntOptCount] = {
    {kKeyOptions, "StutDown", B, 0},                      // 0
    {kKeyOptions, "Hangup", B, 0},                        // 1
    {kKeyOptions, "LastBakID", I, 0},                     // 2
    {kKeyOptions, "MaxBak", I, 5},                        // 3
    {kKeyRoot, "WinHandle", I, 0},                        // 4
    {kKeyRoot, "T1", I, 0},                               // 5
    {kKeyRoot, "T2", I, 0},                               // 6
    {kKeyRoot, "SOR", B, 0},                              // 7
    {kKeyOptions, "AutoPackData", B, 1},                  // 8
    {kKeyOptions, "PackDataInterVal", I, 7},              // 9
    {kKeyRoot, "LastPackDate", F, 0},                     // 10
    {kKeyOptions, "MustMenuClose", B, 1},                 // 11
    {kKeyRoot, "ECA", B, 0},                              // 12
    {kKeyWatch, "WATCHCLIP", B, 1},                       // 13
    {kKeyWatch, "DropALL", I, 1},                         // 14
    {kKeyWatch, "WATCHIE", B, 1},                         // 15
    {kKeyWatch, "USEIEOPEN", B, 1},                       // 16
    {kKeyWatch, "WATCHIEALT", B, 0},                      // 17
    {kKeySet, "LastPack", B, 0},                          // 18
    {kKeyConnection, "MaxError", I, 99},                  // 19
    {kKeyConnection, "MaxErrorEnd", B, 0},                // 20
    {kKeyConnection, "MaxNoDataGet", I, 99},              // 21
    {kKeyConnection, "MaxNoDataGetEnd", B, 1},            // 22
    {kKeyConnection, "MaxCanRunJob", I, 5},               // 23
    {kKeyConnection, "PASVMODE", B, 1},                   // 24
    {kKeyConnection, "DLCTimeOut", I, 90},                // 25
    {kKeyConnection, "DLDTimeOut", I, 90},                // 26
    {kKeyConnection, "DLRJG", I, 5},                      // 27
    {kKeyConnection, "Speed", F, 3},                      // 28
    {kKeyConnection, "UseSpeed", B, 0},                   // 29
    {kKeyConnection, "OneThreadMaxError", I, 10},         // 30
    {kKeyConnection, "OneThreadMaxErrorEnd", B, 1},       // 31
    {kKeyMainFm, "LastDLTreeViewID", I, -1},              // 32
    {kKeyMainFm, "LastFMWSeleID", I, -1},                 // 33
    {kKeyMainFm, "MainSele", B, 0},                       // 34
    {kKeyMainFm, "DiskListViewSort", I, 0},               // 35
    {kKeyMainFm, "FtpListViewSort", I, 0},                // 36
    {kKeyMainFm, "AutoSaveDFSort", B, 1},                 // 37
    {kKeyMainFm, "DownLoadTopHeight", I, kOptNotSet},     // 38
    {kKeyMainFm, "NoAutoCreateFtp", I, 0},                // 39
    {kKeyMainFm, "FTPTopHeight", I, kOptNotSet},          // 40
    {kKeyMainFm, "LastOptionSele", I, 0},                 // 41
    {kKeyMainFm, "DropFmLeft", I, kOptNotSet},            // 42
    {kKeyMainFm, "DropFmTop", I, kOptNotSet},             // 43
    {kKeyMainFm, "ShowDropFm", B, 1},                     // 44
    {kKeyMainFm, "TextToolBar", B, 0},                    // 45
    {kKeyMainFm, "ShowDLMenu", B, 1},                     // 46
    {kKeyMainFm, "ShowFTPMenu", B, 1},                    // 47
    {kKeyMainFm, "ShowDLTool", B, 1},                     // 48
    {kKeyMainFm, "ShowFTPTool", B, 1},                    // 49
    {kKeyMainFm, "MainFmLeft", I, kOptNotSet},            // 50
    {kKeyMainFm, "MainFmTop", I, kOptNotSet},             // 51
    {kKeyMainFm, "MainFmWidth", I, kOptNotSet},           // 52
    {kKeyMainFm, "MainFmHeight", I, kOptNotSet},          // 53
    {kKeyMainFm, "ShowA", I, 0},                          // 54 (kept; nothing reads it)
    {kKeyMainFm, "ShowFlag", B, 1},                       // 55
    {kKeyDownLoad, "BSetFileSize", B, 0},                 // 56
    {kKeyDownLoad, "ChineseAuto", B, 1},                  // 57
    {kKeyDownLoad, "LastDLClassID", I, kOptNotSet},       // 58
    {kKeyDownLoad, "LastDLBeginMode", I, kOptNotSet},     // 59
    {kKeyDownLoad, "LastDLTreeNumber", I, kOptNotSet},    // 60
    {kKeyMainFm, "ShowDeleDialog", B, 1},                 // 61
    {kKeyQueue, "MaxOneServerOpen", I, 1},                // 62
    {kKeyQueue, "MaxThread", I, 1},                       // 63
    {kKeyKeepAlive, "KeepAlive", B, 1},                   // 64
    {kKeyKeepAlive, "KeepInterVal", I, 30},               // 65
    {kKeyFtpClient, "DClick", I, 0},                      // 66
    {kKeyFtpClient, "FileSizeAuto", B, 1},                // 67
    {kKeyAutoFtp, "TimeUPUse", B, 0},                     // 68
    {kKeyAutoFtp, "TimeUPInterval", I, 10},               // 69
    {kKeyFtpClient, "BigListMaxLine", I, 100},            // 70 (kept; nothing reads it)
    {kKeyFtpClient, "UseBigList", B, 0},                  // 71
    {kKeyProxy, "Count", I, 0},                           // 72
    {kKeyProxy, "DefaultForFtp", I, 0},                   // 73
    {kKeyProxy, "DefaultForHttp", I, 0},                  // 74
    {kKeyProxy, "MaxID", I, 0},                           // 75
    {kKeyEdit, "AllTextMustUseDef", B, 0},                // 76
    {kKeyEdit, "FtpFileNameTB", I, 1},                    // 77
    {kKeyVirusScan, "DownloadAutoScan", B, 1},            // 78
    {kKeyVirusScan, "DownloadScanMode", I, 0},            // 79
    {kKeyVirusScan, "FTPAutoScan", B, 0},                 // 80
    {kKeyVirusScan, "FTPDialog", B, 0},                   // 81
    {kKeyFontColor, "FontSize", I, 9},                    // 82
    {kKeyFontColor, "MessBlack", I, 0},                   // 83
    {kKeyFontColor, "MessBlue", I, 16711680},             // 84
    {kKeyFontColor, "MessRed", I, 255},                   // 85
    {kKeyFontColor, "MessGreen", I, 32768},               // 86
    {kKeyFontColor, "BackGround", I, 15269887},           // 87
    {kKeyFontColor, "BL", I, 8},                          // 88
    {kKeyDialUp, "Retry", I, 5},                          // 89
    {kKeyDialUp, "Wt", I, 10},                            // 90
    {kKeyDialUp, "ErrorSp", B, 0},                        // 91
    {kKeyAutoDownLoad, "Day", I, 0},                      // 92
    {kKeyAutoDownLoad, "Begin", B, 0},                    // 93
    {kKeyAutoDownLoad, "BeginTIme", I, 0},                // 94
    {kKeyAutoDownLoad, "End", B, 0},                      // 95
    {kKeyAutoDownLoad, "EndTime", I, 2359},               // 96
    {kKeyAutoFtp, "Day", I, 0},                           // 97
    {kKeyAutoFtp, "Begin", B, 0},                         // 98
    {kKeyAutoFtp, "BeginTIme", I, 0},                     // 99
    {kKeyAutoFtp, "End", B, 0},                           // 100
    {kKeyAutoFtp, "EndTime", I, 2359},                    // 101
    {kKeyConnection, "NoCertCheck", B, 0},                // 102
};

// Rows follow StrOpt order, from soPath = 0 to soUserAgent = 18, which is kStrOptCount - 1.
// Defaults are string literals or, for row 18, the constant kDefaultUserAgent from
// foundation/Version.h, which must itself be a constant expression for this constexpr table to
// compile. The semicolon-separated defaults are kept as single strings here; nothing in this file
// splits them.
constexpr StrOptEntry kStrTable[kStrOptCount] = {
    {kKeyRoot, "Path", ""},                                                        // 0
    {kKeyRoot, "Exe", ""},                                                         // 1
    {kKeyRoot, "SetupPath", ""},                                                   // 2
    {kKeyWatch, "WatchType", ".ZIP;.EXE;.BIN;.GZ;.Z;.TAR;.ARJ;.LZH;.MP3;.RAR;.CAB"},  // 3
    {kKeyEdit, "DefTextEdit", "notepad.exe"},                                      // 4
    {kKeyEdit, "DefhtmEdit", "notepad.exe"},                                       // 5
    {kKeyEdit, "DefAnsiExtName",
     "BAT;CGI;C;CPP;CSS;DHTML;HPP;H;HTM;HTML;MAK;PHP;PL;SHTML;TXT"},               // 6
    {kKeyKeepAlive, "KeepAliveCmd", "Pwd;Rest 0;Type I;Type A"},                   // 7
    {kKeyKeepAlive, "DefCmd", "Pwd;Sys"},                                          // 8
    {kKeyVirusScan, "DownloadScanner", " "},                                       // 9
    {kKeyVirusScan, "DownloadScannerArgs", " "},                                   // 10
    {kKeyVirusScan, "DownloadScanType",
     ".ZIP;.EXE;.COM;.BIN;.GZ;.Z;.TAR;.ARJ;.LZH;.SIT;.HQX;.TGZ;.DLL;.OCX;.VBX"},   // 11
    {kKeyFontColor, "FontName", "宋体"},                                           // 12
    {kKeyDialUp, "Dialup", ""},                                                    // 13
    {kKeyDownLoad, "AnonymousPD", "tarvolin@example.com"},                         // 14
    {kKeyDownLoad, "LastDLFormSavepath", ""},                                      // 15
    {kKeyWatch, "NWFileList", "FTPSEARCH.EXE;UPLOAD.EXE;FTP_SEARCH.EXE;SNAPSHOT.EXE"},  // 16
    {kKeyConnection, "CAFile", ""},                                                // 17
    {kKeyConnection, "UserAgent", kDefaultUserAgent},                               // 18 (the program's version)
};

// Sound entries carry no key or type, only a value name and a caption. The eleven rows follow
// SoundEvent order, so seALLOK = 10 is the last one, "ALLOK".
constexpr SoundOptEntry kSoundTable[kSoundOptCount] = {
    {"BC", "开始连接"},       {"EC", "连接成功"},       {"CC", "连接断开"},
    {"BUD", "开始传送"},      {"UDRight", "传送成功"},  {"UDError", "传送失败"},
    {"BUOL", "开始同步"},     {"EUOL", "结束同步"},     {"JOBRIGHT", "任务成功"},
    {"JOBERROR", "任务失败"}, {"ALLOK", "全部任务停止"},
};

// Marked [[noreturn]] so the one-line range checks below need no return after the throw. The table
// argument only labels the message.
[[noreturn]] void OutOfTable(const char* table, int index) {
    // For an integer index of 103, the message reads "integer option index 103 is outside the
    // table".
    throw std::out_of_range(std::string(table) + " option index " + std::to_string(index) +
                            " is outside the table");
}

} // namespace

// Returns a reference into the static table, which callers may keep for the life of the program.
const IntOptEntry& IntOptEntryAt(int index) {
    // Both ends are checked, so -1 is rejected as well as kIntOptCount. Valid indexes run from 0
    // to 102.
    if (index < 0 || index >= kIntOptCount) OutOfTable("integer", index);
    return kIntTable[index];
}

// Same check as the integer lookup, over 0 to kStrOptCount - 1.
const StrOptEntry& StrOptEntryAt(int index) {
    if (index < 0 || index >= kStrOptCount) OutOfTable("string", index);
    return kStrTable[index];
}

// Same check again, over 0 to kSoundOptCount - 1, so 0 to 10.
const SoundOptEntry& SoundOptEntryAt(int index) {
    if (index < 0 || index >= kSoundOptCount) OutOfTable("sound", index);
    return kSoundTable[index];
}

// Each one-field accessor below calls the checked lookup, so a bad index throws here as well. The
// returned char pointers point into the static tables and must not be freed or changed.
const char* IntOptName(int index) { return IntOptEntryAt(index).Name; }
// For Bool rows the default is 0 or 1. For Float rows it is the stored integer: ioSpeed returns 3
// and ioPackDataInterVal returns 7.
int32_t IntOptDefault(int index) { return IntOptEntryAt(index).Default; }
const char* IntOptKey(int index) { return IntOptEntryAt(index).Key; }
// Gives Integer, Bool or Float, which tells a caller how to read the stored value named by
// IntOptName under IntOptKey.
OptType IntOptType(int index) { return IntOptEntryAt(index).Type; }
const char* StrOptName(int index) { return StrOptEntryAt(index).Name; }
// The default is handed back as the table's own literal, not a copy, and several defaults are
// lists joined by semicolons.
const char* StrOptDefault(int index) { return StrOptEntryAt(index).Default; }
const char* StrOptKey(int index) { return StrOptEntryAt(index).Key; }
// The value name of a sound event, such as "BC" for seBC.
const char* SoundOptName(int index) { return SoundOptEntryAt(index).Name; }
// The caption shown for that event, from the same row as SoundOptName, so both stay aligned for
// one index.
const char* SoundEventCaption(int index) { return SoundOptEntryAt(index).Caption; }

} // namespace tq
