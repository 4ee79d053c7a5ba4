#pragma once
// What the download manager needs of a job's driver. The manager creates one driver
// per run of a job, on the main thread, and destroys it there once the run has ended;
// tests put a fake in its place.
//
// Sharing the job record: the driver's worker writes the record's progress and run
// fields (FileSize, DoneSize, SizeUnknown, Running, ThreadEnded, Completed, Failed,
// FailureCount, NoDataCount, ActiveCount, FileName, TempFileName, ...) only while it
// holds the record's Lock; the manager reads them, and writes the period fields
// (SpeedBudget, SpeedLimited, PeriodStamp), under the same Lock. Lock order: a driver
// lock may be taken while the record's Lock is held, never the other way round.

#include "config/TQnOption.h"
#include "download/RequestHeaders.h"
#include "foundation/TransferTrust.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tq {

class TDLMangeData;

// Settings the manager resolves from the options before a run.
struct TDriverSettings {
    std::string AnonPassword;                // FTP anonymous password; blank: the driver's default
    bool CheckDisk = false;                  // reserve the whole length before a fresh start
    bool Passive = true;                     // FTP passive mode
    std::unique_ptr<TproxyData> HttpProxy;   // the job's proxies when UseProxy is 1
    std::unique_ptr<TproxyData> FtpProxy;
    TproxyList ProxyList;                    // every entry when MultiProxy is 1
    // Certificate checks of the job's TLS connections (https://, ftps://, ftpes://, also
    // after a redirect): the options CAFile and NoCertCheck, or the job's own
    // (download/JobTrust.h).
    std::string TlsCaFile;                   // PEM file of trusted CAs; empty: the system's store
    bool TlsInsecure = false;                // no check at all; every connection logs a warning

    // HTTP(S) requests (download/JobRequest.h): the job's own user agent, else the option
    // UserAgent; the job's cookie and headers, sent to the job's host only.
    std::string HttpAgent;                   // empty: the option's default
    std::string HttpCookie;
    TRequestHeaders HttpHeaders;

    TTransferTrust TlsTrust() const { return {TlsCaFile, TlsInsecure}; }
};

class TJobDriver {
public:
    virtual ~TJobDriver() = default;  // a running driver is stopped and joined

    // Before OpenJob.
    virtual void Configure(TDriverSettings settings) = 0;
    // Prepares a run: protocol is the record's Protocol (TJobProtocol: 1 FTP, 2 HTTP,
    // 3 HTTPS; FTP over TLS is 1, its URL's scheme ftps:// or ftpes:// says which TLS);
    // fresh drops any old map, otherwise the map in the store is loaded and only the
    // blocks not done are fetched. False when the job cannot run.
    virtual bool OpenJob(int protocol, bool fresh) = 0;
    // True for a driver that speaks TLS. The manager fails a job whose URL asks for TLS
    // (https://, ftps://, ftpes://) on a driver without it rather than let the job's
    // login and data cross the network in clear.
    virtual bool CanUseTls() const { return false; }
    virtual void StartThread() = 0;
    // From any thread, returns at once; the worker stops, saves the map and ends.
    virtual void StopAll() = 0;
    // The worker has ended its run; the record's fields are then final.
    virtual bool Ended() const = 0;
    // No connection of the job is receiving data.
    virtual bool AllIdle() const = 0;
    // For display: copies taken under the driver's locks.
    virtual std::vector<uint8_t> CopyBlockMap() const = 0;
    virtual std::vector<std::vector<std::string>> CopyConnLogs() const = 0;
    // The number of connection logs, and the lines of one log from line `from` on: a
    // display that polls every tick copies only what is new.
    virtual size_t ConnLogCount() const { return CopyConnLogs().size(); }
    virtual std::vector<std::string> CopyConnLog(size_t conn, size_t from) const {
        std::vector<std::vector<std::string>> all = CopyConnLogs();
        if (conn >= all.size() || from >= all[conn].size()) return {};
        return {all[conn].begin() + static_cast<std::ptrdiff_t>(from), all[conn].end()};
    }
    // Stops one connection of the run / lets it work again (the detail view's commands).
    virtual void StopConnection(int) {}
    virtual void EnableConnection(int) {}
    // Lines in one log (0 for a log that does not exist).
    virtual size_t ConnLogLength(size_t conn) const {
        std::vector<std::vector<std::string>> all = CopyConnLogs();
        return conn < all.size() ? all[conn].size() : 0;
    }
};

} // namespace tq
