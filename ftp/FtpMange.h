#pragma once
// The site record: everything needed to connect to one FTP site and to work with it,
// plus the working fields of a session while the site is open.

#include "ftp/FtpCliqn.h"
#include "store/QNIndexData.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace tq {

// Numbered option slots of a site record (tq::SiteOpt::PasvMode ...).
namespace SiteOpt {
enum : int {
    PasvMode = 0,
    LoginType = 1,
    SavePassword = 2,
    ServerType = 3,
    LinkType = 4,
    ReLogin = 5,
    ReLoginCount = 6,
    ReLoginInterval = 7,
    UseDirBuffer = 8,
    FileNameCase = 11,
    SyncMode = 13,
    LenCompare = 16,
    DateCompare = 17,
    CompareMode = 18,
    SyncDeleteAsk = 20,
    UseProxy = 22,
    ProxyID = 23,
    DropMode = 24,
    DiskFilter = 25,
    DiskFilterDirs = 26,
    FtpFilter = 27,
    FtpFilterDirs = 28,
    // TLS of the site's sessions, a TFtpEncryption value: 0 plain, 1 explicit TLS if the
    // server offers it, 2 explicit TLS required, 3 implicit TLS. The first of the
    // reserved slots 29 to 34, so records written before read as plain.
    Encryption = 29,
};
} // namespace SiteOpt

constexpr int kSiteOptionCount = 35;

// Working fields of the session driver while the site is open; never stored.
struct TFTPSessionState {
    int32_t State = 0;
    int32_t LastCmdCode = 0;
    bool Busy = false;          // a command is running
    bool Marked = false;        // the session's mark flag
    bool WorkerIdle = false;    // the worker has nothing to do
    std::string CurRemoteDir;   // also the listing cache path
    std::string CurLocalDir;
    int32_t ResumeSupport = 0;
    int32_t Result = 0;         // result of the last batch
    int32_t Reserved = 0;
    bool Watchdog = false;      // a command is running under the client's watchdog
    bool UseDirCache = true;
    bool LoggedIn = false;
    bool Reserved2 = false;
    int32_t Reserved3 = 0;
};

// Byte offsets inside a stored site record (from its marker).
constexpr int kSiteDeletedOffset = 4;
constexpr int kSiteOptionsOffset = 24;
constexpr int kSiteNumericSize = 248;
// ScrambleText keeps 100 bytes: a longer password cannot be stored whole.
constexpr size_t kMaxStoredPassword = 100;

// The site record. Deleted and DataPos (the record's offset in "FTPData.zld", not
// stored in the record) come from the store base.
struct TFTPMangeData : public TQNStoreRecord {
    int32_t SiteID = 1111;
    int32_t ClassID = 0;
    int32_t Reserved1 = 0;
    int32_t Reserved2 = 0;
    std::array<int32_t, kSiteOptionCount> Options{};
    std::string SiteName = "Site";
    std::string ServerName = "127.0.0.1";
    std::string UserName = "anonymous";
    std::string PassWord;
    std::string Port = "21";
    std::string Reserved3;
    std::string Reserved4;
    std::string DataDir = "1111";
    std::string LocalPath;
    std::string RemotePath;
    std::string DiskShowMasks;
    std::string DiskHideMasks;
    std::string FtpShowMasks;
    std::string FtpHideMasks;
    TFTPSessionState Session;

    void SetOwnerIDs(int32_t id, int32_t parentID) override {
        SiteID = id;
        ClassID = parentID;
    }
    void WriteRecord(TQNStream& s, bool numbersOnly) const override;
    bool ReadRecord(TQNStream& s, const std::string& storeDir) override;
    int DeletedOffset() const override { return kSiteDeletedOffset; }
    int FixedSize() const override { return kSiteNumericSize; }
};

using PTFTPMangeData = TFTPMangeData*;

// The anonymous password a new site gets.
inline constexpr const char* kAnonymousPassword = "tarvolin@example.com";

// A record with every default set (option slots, anonymous login, documents folder).
std::unique_ptr<TFTPMangeData> NewFTPMangeData();
void FreeFTPMangeData(std::unique_ptr<TFTPMangeData>& data);
// Without full: the stored fields; with full also DataPos and the session fields.
void CopyFTPMangeData(const TFTPMangeData& from, TFTPMangeData& to, bool full);

// Marker -1, Deleted, SiteID, ClassID, two reserved, the 35 option slots, 21 zeros
// (248 bytes); unless numbersOnly the 24 Strings (PassWord scrambled, empty when
// SavePassword is 0).
void WriteFTPMangeData(const TFTPMangeData& data, TQNStream& s, bool numbersOnly);
// Reads a whole record at the stream's position. True only when the last reserved
// String was read; the record is then filled (password unscrambled), otherwise it is
// left as it was.
bool ReadFTPMangeData(TFTPMangeData& data, TQNStream& s);

// Option slots 0..34; a slot outside that range reads 0 and is not written
// (returns false), rather than wrapping onto another slot.
int32_t GetSiteOption(const TFTPMangeData& data, int slot);
bool SetSiteOption(TFTPMangeData& data, int slot, int32_t value);

// The name of a slot ("PasvMode", ..., "Encryption"); "" for a slot without a use.
const char* SiteOptionName(int slot);

// The site's encryption slot. A value this program does not know (a later version's)
// reads as ExplicitRequired: never less protection than some TLS.
TFtpEncryption SiteEncryption(const TFTPMangeData& data);
void SetSiteEncryption(TFTPMangeData& data, TFtpEncryption encryption);

// Why two sites cannot transfer site-to-site (the servers connect to each other
// through a PORT/PASV relay, which cannot carry TLS): a message when either site is
// encrypted, empty when the transfer may go.
std::string SiteToSiteRefusal(const TFTPMangeData& here, const TFTPMangeData& there);

} // namespace tq
