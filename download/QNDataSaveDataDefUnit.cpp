/*
 * Serialises a download job's record to and from the store stream, keeps per-job values in a
 * numbered .EXD INI file in the store directory, and builds job entries and the address used to
 * compare jobs. WriteDLMangeData and ReadDLMangeData must agree on one layout: 51 integers (32
 * used, the rest zero), then 10 strings and 11 empty ones. Reading overlays the names found in the
 * job's EXD file and normalises State. The EXD write helpers create that file on first use through
 * AssignExdNumber, which changes the record's ExdNumber.
 */
#include "download/QNDataSaveDataDefUnit.h"

#include "foundation/UrlUtils.h"

#include "download/JobDriver.h"
#include "foundation/IniFile.h"
#include "foundation/PathUtils.h"
#include "foundation/Scramble.h"
#include "foundation/TextUtils.h"

#include <string_view>

namespace tq {

// ---- job record ----

std::unique_ptr<TDLMangeData> NewDLMangeData() { return std::make_unique<TDLMangeData>(); }

void FreeDLMangeData(std::unique_ptr<TDLMangeData>& data) { data.reset(); }

void CopyDLMangeData(const TDLMangeData& from, TDLMangeData& to, bool full) {
    // Assigning through the base reference copies only the stored field group; the store base and
    // Lock of the target stay as they were.
    static_cast<TDLMangeStored&>(to) = from;
    if (full) {
        static_cast<TDLMangeRunTime&>(to) = from;
        // DataPos and Deleted belong to neither field group, so the full copy takes them one by
        // one.
        to.DataPos = from.DataPos;
        to.Deleted = from.Deleted;
    }
}

void WriteDLMangeData(const TDLMangeData& d, TQNStream& s, bool numbersOnly) {
    // This order is the disk layout. Item 0 is the marker -1, and the high words of both sizes
    // come last (items 30 and 31), so the header's byte offsets hold: FileSize at 7×4 = 28 and the
    // high words at 120 and 124.
    const int32_t items[] = {
        -1, d.Deleted, d.JobID, d.ClassID, d.Reserved5, d.Reserved6, d.Reserved7,
        Low32(d.FileSize), Low32(d.DoneSize), d.State, d.CanResume, d.Initialized,
        d.SizeUnknown, d.ExdNumber, d.MaxConnections, d.UseLogin, d.StartMode, d.Protocol,
        d.UseServerName, d.Port, d.Reserved21, d.DoneClassID, d.UseProxy, d.HttpProxyID,
        d.FtpProxyID, d.FtpViaHttpProxy, d.FileDate, d.HasReferer, d.MultiProxy, d.Reserved30,
        High32(d.FileSize), High32(d.DoneSize)};
    static_assert(sizeof(items) / sizeof(items[0]) == 32);
    for (int32_t v : items) StreamWriteInteger(s, v);
    // Pads to 51 integers, giving the fixed part kDLNumericSize = 51×4 = 204 bytes.
    WriteZeros(s, 51 - 32);
    // With numbersOnly the strings are not written, so only the fixed-size part is produced.
    if (numbersOnly) return;
    StreamWriteString(s, "");
    StreamWriteString(s, d.URL);
    StreamWriteString(s, d.UserName);
    // A password that is empty or only whitespace is stored as an empty string, not scrambled.
    StreamWriteString(s, Trim(d.Password).empty() ? std::string() : ScrambleText(d.Password));
    StreamWriteString(s, d.FileName);
    StreamWriteString(s, d.SavePath);
    StreamWriteString(s, d.Comment);
    StreamWriteString(s, d.TempFileName);
    StreamWriteString(s, d.BlockFileName);
    StreamWriteString(s, d.Referer);
    WriteEmptyStrings(s, 11);
}

// Only the low byte is tested: 0x0101 becomes 2, dropping its high bytes, while 0x0105 is kept
// whole.
int32_t NormalizeLoadedState(int32_t state) {
    int low = state & 0xFF;
    if (low < 3 || low == 6) return 2;
    return state;
}

bool ReadDLMangeData(TDLMangeData& d, TQNStream& s, const std::string& storeDir) {
    // All 51 integers must be read before any field is set, so a short stream returns false with
    // the numeric fields untouched.
    int32_t v[51];
    for (int32_t& x : v)
        if (!StreamReadInteger(s, x)) return false;
    // v[0] is the marker, not checked.
    d.Deleted = v[1];
    d.JobID = v[2];
    d.ClassID = v[3];
    d.Reserved5 = v[4];
    d.Reserved6 = v[5];
    d.Reserved7 = v[6];
    // Join64 rebuilds each size from its low word (items 7 and 8) and high word (items 30 and 31),
    // the reverse of Low32 and High32 in the writer.
    d.FileSize = Join64(v[7], v[30]);
    d.DoneSize = Join64(v[8], v[31]);
    d.State = v[9];
    d.CanResume = v[10];
    d.Initialized = v[11];
    d.SizeUnknown = v[12];
    d.ExdNumber = v[13];
    d.MaxConnections = v[14];
    d.UseLogin = v[15];
    d.StartMode = v[16];
    d.Protocol = v[17];
    d.UseServerName = v[18];
    d.Port = v[19];
    d.Reserved21 = v[20];
    d.DoneClassID = v[21];
    d.UseProxy = v[22];
    d.HttpProxyID = v[23];
    d.FtpProxyID = v[24];
    d.FtpViaHttpProxy = v[25];
    d.FileDate = v[26];
    d.HasReferer = v[27];
    d.MultiProxy = v[28];
    d.Reserved30 = v[29];
    std::string reserved, password;
    if (!StreamReadString(s, reserved) || !StreamReadString(s, d.URL) ||
        !StreamReadString(s, d.UserName) || !StreamReadString(s, password) ||
        !StreamReadString(s, d.FileName) || !StreamReadString(s, d.SavePath) ||
        !StreamReadString(s, d.Comment) || !StreamReadString(s, d.TempFileName) ||
        !StreamReadString(s, d.BlockFileName) || !StreamReadString(s, d.Referer) ||
        !SkipStrings(s, 11))
        return false;
    d.Password = UnscrambleText(password);

    // Names in the job's EXD file replace the record's, but only when they are not blank.
    if (d.ExdNumber != 0 && !storeDir.empty()) {
        const std::string exd = ExdFileName(storeDir, d.ExdNumber);
        if (FileExists(exd)) {
            std::string name = IniReadText(kExdSection, "SaveFileName", "", false, exd);
            std::string temp = IniReadText(kExdSection, "TempFIleName", "", false, exd);
            if (!Trim(name).empty()) d.FileName = name;
            if (!Trim(temp).empty()) d.TempFileName = temp;
        }
    }
    d.State = NormalizeLoadedState(d.State);
    // A loaded state whose low byte is 4 sets the run-time Failed flag.
    if ((d.State & 0xFF) == 4) d.Failed = 1;
    return true;
}

void TDLMangeData::WriteRecord(TQNStream& s, bool numbersOnly) const {
    WriteDLMangeData(*this, s, numbersOnly);
}

bool TDLMangeData::ReadRecord(TQNStream& s, const std::string& storeDir) {
    return ReadDLMangeData(*this, s, storeDir);
}

// ---- per-job INI file ----

TIniSection ReadExdSection(const std::string& storeDir, int32_t exdNumber) {
    // With no EXD number or no store directory, an empty section is returned without touching the
    // disk.
    if (exdNumber == 0 || storeDir.empty()) return {};
    return TIniSection(ExdFileName(storeDir, exdNumber), kExdSection);
}

std::string ExdFileName(const std::string& storeDir, int32_t exdNumber) {
    // For example, exdNumber 12 names the file 12.EXD in storeDir.
    return JoinLocalPath(storeDir, std::to_string(exdNumber) + ".EXD");
}

void AssignExdNumber(TDLMangeData& d, const std::string& storeDir) {
    // n starts at the JobID and is passed by reference to NextFreeFileNumber, whose result is the
    // number used.
    int n = d.JobID;
    NextFreeFileNumber(storeDir, n, "EXD");
    // Writing VER=3 creates the file before ExdNumber is set on the record.
    IniWriteRaw("DEFAULT", "VER", "3", ExdFileName(storeDir, n));
    d.ExdNumber = n;
}

bool ExdWriteInt(TDLMangeData& d, const std::string& storeDir, const std::string& key,
                 int64_t value) {
    // A job without an EXD file gets one here, so the write can change the record's ExdNumber.
    if (d.ExdNumber == 0) AssignExdNumber(d, storeDir);
    return IniWriteInt(kExdSection, key, value, ExdFileName(storeDir, d.ExdNumber));
}

bool ExdWriteText(TDLMangeData& d, const std::string& storeDir, const std::string& key,
                  const std::string& value) {
    if (d.ExdNumber == 0) AssignExdNumber(d, storeDir);
    return IniWriteText(kExdSection, key, value, ExdFileName(storeDir, d.ExdNumber));
}

// ---- job entry ----

TJobData::TJobData() = default;
TJobData::~TJobData() = default;

void LinkJobData(TJobData& job) {
    // With no Index nothing is linked. Record points into job.Data, so a replaced Data needs a new
    // link.
    if (job.Index) job.Index->Record = job.Data.get();
}

std::unique_ptr<TJobData> NewJobData() {
    auto job = std::make_unique<TJobData>();
    job->Index = NewIndexData();
    job->Data = NewDLMangeData();
    LinkJobData(*job);
    return job;
}

TJobProtocol JobProtocolOf(int urlKind) {
    // FTP kinds are tested first, so ftps and ftpes give Ftp. Any kind other than https then gives
    // Http.
    if (IsFtpKind(urlKind)) return TJobProtocol::Ftp;
    if (urlKind == ukHttps) return TJobProtocol::Https;
    return TJobProtocol::Http;
}

std::string JobAddress(const std::string& url, int32_t port) {
    const TURLParts p = SplitURL(url);
    const int kind = KindOfScheme(p.Proto);
    if (!IsDownloadKind(kind)) return url;
    const int32_t standard = DefaultPort(kind);
    int32_t n = 0;
    // The URL's own port wins. Next comes the job's port if it lies in 1..65535, else the scheme
    // default. With port 0 and no URL port, n equals standard and no port is written.
    if (!ParsePortNumber(p.Port, n)) n = port >= 1 && port <= 65535 ? port : standard;
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on the chained form.
    std::string out = p.Proto;
    out += "://";
    out += UrlHost(p.Host);
    if (n != standard) {
        out += ':';
        out += std::to_string(n);
    }
    out += p.Path.empty() ? std::string_view("/") : std::string_view(p.Path);
    return out;
}

} // namespace tq
