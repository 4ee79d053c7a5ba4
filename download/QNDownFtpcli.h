#pragma once
// The FTP client of download connections: the shared FTP engine seen through the
// uniform connection face. Received bytes go to OnDisplayFile (the connection hands
// them to the job driver, which writes the partial file); this client never opens a
// local file.
//
// TLS (ftps://, ftpes://): the job driver sets the engine's Encryption, TlsContext (the
// job's client context) and TlsSessions (the job's session cache: each connection's
// next log-in resumes its last session) before the first request. A refused certificate fails the
// request like any failed connect; CertificateFailed() then tells the driver that a
// retry would fail the same way (IsFinalTlsError(TlsError()) also for a handshake the
// server refuses for good). TLS failures are logged as error lines with the
// socket's error text (OnError), what TLS did as hint lines.

#include "download/TQNComponent.h"
#include "ftp/FtpCliqn.h"

#include <cstdint>

namespace tq {

class TQNDNFtpClient : public TQNComponent, public TCustomFtpCli {
public:
    explicit TQNDNFtpClient(TEventLoop& loop);

    // Both bases keep a local file name; the connection's is the one callers set (the
    // engine's goes through SetLocalFileName).
    using TQNComponent::FLocalFileName;

    bool MultiThreaded = false;    // kept for callers; the client always pumps its own loop
    uint8_t ViaProxy = 0;          // set by the driver; only chooses its connect message

    // Aborts the session (both connections closed, state ready) and waits for ready.
    bool AbortAndWait();

    // The reply code of the last REST (0 before any): the positioned retrieve checks
    // that the server took its offset.
    int RestReplyCode() const { return FRestReplyCode; }
    // The data connection while one is open.
    TTcpSocket* DataSocket() const { return FDataSocket.get(); }

    // The last request failed because the server's certificate was refused (TlsError()
    // holds the kErrTls... code).
    bool CertificateFailed() const { return IsCertificateError(FTlsError); }

    // A session kept from the last block ends when the next one goes another way
    // (direct, proxy, SOCKS): the engine refuses that change while connected.
    void SetConnectionType(TFtpConnectionType type);

    // TLS notes go to the connection's log as hint lines.
    void ReportTls(const std::string& msg) override;
};

} // namespace tq
