#pragma once
// A protocol client aimed at the scripted fake server (tests/servers/fake_ftpd.py):
// user "user", passive mode, a 5-second limit per request. Inline: only the programs
// that link the FTP library use it.

#include "ftp/QNFtpClient.h"
#include "tests/support/FtpServers.h"

#include <memory>
#include <string>

namespace tq::test {

inline std::unique_ptr<TQNFtpClient> ClientForFakeServer(TEventLoop& loop, const TFtpServer& server,
                                                         const std::string& password = "pass") {
    auto c = std::make_unique<TQNFtpClient>(loop);
    c->HostName = "127.0.0.1";
    c->Port = std::to_string(server.Port);
    c->UserName = "user";
    c->PassWord = password;
    c->SetPassiveMode(true);
    c->Timeout = 5;
    return c;
}

} // namespace tq::test
