/*
 * Adapts the shared FTP engine for download connections. TLS notes are logged as hint lines, and
 * changing the connection type while connected first aborts the session.
 */
#include "download/QNDownFtpcli.h"

#include <algorithm>
#include <chrono>

namespace tq {

TQNDNFtpClient::TQNDNFtpClient(TEventLoop& loop) : TCustomFtpCli(loop) {}

void TQNDNFtpClient::ReportTls(const std::string& msg)
{
    DisplayMess(msg, fDMESSTISHI);
}

void TQNDNFtpClient::SetConnectionType(TFtpConnectionType type)
{
    if (Connected() && type != ConnectionType())
        AbortAndWait();
    TCustomFtpCli::SetConnectionType(type);
}

bool TQNDNFtpClient::AbortAndWait()
{
    // An exception from Abort or WaitReady becomes a false result.
    try {
        Abort();
        return WaitReady();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace tq
