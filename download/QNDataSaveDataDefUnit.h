#pragma once
// The records of the download store: the job record and the job entry that links it
// with its index record (store/QNIndexData.h); their stream forms.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/IniFile.h"
#include "foundation/QNZoleftpFileStream.h"
#include "store/QNIndexData.h"

namespace tq {

// Fixed category IDs.
constexpr int32_t kRunningClassID = 201;
constexpr int32_t kDoneClassID = 202;
constexpr int32_t kDeletedClassID = 203;

// Byte offsets inside a stored job record (from its marker).
constexpr int kDLDeletedOffset = 4;
constexpr int kDLFileSizeOffset = 28;    // then DoneSize, State, CanResume, Initialized, SizeUnknown
constexpr int kDLFileSizeHighOffset = 120;
constexpr int kDLDoneSizeHighOffset = 124;
constexpr int kDLNumericSize = 204;

struct TJobData;

// The job record's Protocol item, by its stored numbers. FTP over TLS is stored as Ftp:
// the URL's scheme (ftps:// implicit, ftpes:// explicit) says which TLS. Records written
// before https existed hold only 1 and 2 and read as they always did.
enum class TJobProtocol : int32_t { Ftp = 1, Http = 2, Https = 3 };

constexpr int32_t StoredProtocol(TJobProtocol p) { return static_cast<int32_t>(p); }
// The Protocol of a job whose URL is of this kind (foundation/UrlUtils.h); a kind no job
// can have gives Http, the record's default.
TJobProtocol JobProtocolOf(int urlKind);

// The stored fields of a job record (copied by CopyDLMangeData without its flag).
struct TDLMangeStored {
    int32_t JobID = 0;
    int32_t ClassID = 0;
    int32_t Reserved5 = 0, Reserved6 = 0, Reserved7 = 1;
    int64_t FileSize = 0;     // low word in item 8, high word in item 31
    int64_t DoneSize = 0;     // low word in item 9, high word in item 32
    int32_t State = 0;
    int32_t CanResume = 1;
    int32_t Initialized = 0;
    int32_t SizeUnknown = 0;
    int32_t ExdNumber = 0;
    int32_t MaxConnections = 5;
    int32_t UseLogin = 0;
    int32_t StartMode = 0;
    int32_t Protocol = 2;     // a TJobProtocol value
    int32_t UseServerName = 1;
    int32_t Port = 80;
    int32_t Reserved21 = 0;
    int32_t DoneClassID = kDoneClassID;
    int32_t UseProxy = 0;
    int32_t HttpProxyID = 0;
    int32_t FtpProxyID = 0;
    int32_t FtpViaHttpProxy = 0;
    int32_t FileDate = 0;
    int32_t HasReferer = 0;
    int32_t MultiProxy = 0;
    int32_t Reserved30 = 0;
    std::string URL;
    std::string UserName;
    std::string Password;     // clear text in memory, scrambled on disk
    std::string FileName;
    std::string SavePath;
    std::string Comment;
    std::string TempFileName;
    std::string BlockFileName;
    std::string Referer;
};

// Run-time fields of the manager core and the job driver (never stored).
struct TDLMangeRunTime {
    int64_t DisplayDone = 0;
    int32_t Running = 0;
    int32_t ThreadEnded = 0;
    int32_t Completed = 0;
    int32_t Failed = 0;
    int32_t FreshStart = 0;
    int32_t ResumeFromMap = 0;
    int32_t FailureCount = 0;
    int32_t NoDataCount = 0;
    // The job driver's limits (filled by the manager) and its own run state.
    uint32_t StartTick = 0;
    int32_t ActiveCount = 0;
    int32_t MaxNoData = 0;
    uint8_t StopOnMaxNoData = 0;
    int32_t MaxRetries = 0;
    uint8_t StopOnMaxRetries = 0;
    int32_t RetryDelay = 0;
    int32_t ConnectTimeout = 0;
    int32_t DataTimeout = 0;
    int32_t ConnMaxErrors = 0;
    int32_t StopConnAtMax = 0;
    uint8_t StopDone = 0;
    uint8_t NamesChanged = 0;
    uint8_t RangesOK = 0;
    // Written by the manager each period of 1.2 s; a new PeriodStamp starts a period.
    int32_t SpeedBudget = 0;  // bytes the job may receive in this period
    uint8_t SpeedLimited = 0;
    uint32_t PeriodStamp = 0;
};

// A record's own lock; copying a record never copies its lock.
struct TRecordLock {
    TRecordLock() = default;
    TRecordLock(const TRecordLock&) {}
    TRecordLock& operator=(const TRecordLock&) { return *this; }
    std::recursive_mutex Mutex;
};

class TDLMangeData : public TQNStoreRecord, public TDLMangeStored, public TDLMangeRunTime {
public:
    TRecordLock Lock;

    void SetOwnerIDs(int32_t id, int32_t parentID) override {
        JobID = id;
        ClassID = parentID;
    }
    void WriteRecord(TQNStream& s, bool numbersOnly) const override;
    bool ReadRecord(TQNStream& s, const std::string& storeDir) override;
    int DeletedOffset() const override { return kDLDeletedOffset; }
    int FixedSize() const override { return kDLNumericSize; }
};

std::unique_ptr<TDLMangeData> NewDLMangeData();
void FreeDLMangeData(std::unique_ptr<TDLMangeData>& data);
// Without full only the stored fields are copied; with it the run-time fields too.
void CopyDLMangeData(const TDLMangeData& from, TDLMangeData& to, bool full);
// Marker -1, the numeric part; unless numbersOnly the strings (Password scrambled).
void WriteDLMangeData(const TDLMangeData& data, TQNStream& s, bool numbersOnly);
// Reads at the stream's position, applies the N.EXD names from storeDir (when not
// empty) and normalises State. True when the last String was read completely.
bool ReadDLMangeData(TDLMangeData& data, TQNStream& s, const std::string& storeDir);
// The State that loading gives a stored State (low byte decides).
int32_t NormalizeLoadedState(int32_t state);

// Per-job INI file N.EXD in the store directory; the job's values are in section "Data".
inline constexpr const char* kExdSection = "Data";
std::string ExdFileName(const std::string& storeDir, int32_t exdNumber);
// The job's values, read once; empty for exdNumber 0 or no file.
TIniSection ReadExdSection(const std::string& storeDir, int32_t exdNumber);
void AssignExdNumber(TDLMangeData& data, const std::string& storeDir);
bool ExdWriteInt(TDLMangeData& data, const std::string& storeDir, const std::string& key,
                 int64_t value);
bool ExdWriteText(TDLMangeData& data, const std::string& storeDir, const std::string& key,
                  const std::string& value);

class TJobDriver;

// The address that makes two jobs one download, as the duplicate check and the URL
// history compare them: the scheme (http://h/x and https://h/x are two downloads), host
// and path, without the login, with the port written out when it is not the scheme's
// own (DefaultPort). The port comes from the URL, else from port (a job keeps its port
// beside a URL that has none), else the scheme's default. A URL of a kind no job can
// have comes back as it is.
std::string JobAddress(const std::string& url, int32_t port = 0);

// A job as the running list and the category lists hold it.
struct TJobData {
    TJobData();
    ~TJobData();  // a driver still held is stopped and joined
    TJobData(const TJobData&) = delete;
    TJobData& operator=(const TJobData&) = delete;

    std::unique_ptr<TQNIndexData> Index;
    std::unique_ptr<TDLMangeData> Data;
    std::unique_ptr<TJobDriver> Driver;  // the driver of the current or last run
    int32_t HasRun = 0;
    int32_t StartPending = 0;
};

// A new entry with fresh records, linked both ways.
std::unique_ptr<TJobData> NewJobData();
// Links index and data record of an entry.
void LinkJobData(TJobData& job);

using TJobList = std::vector<std::unique_ptr<TJobData>>;

} // namespace tq
