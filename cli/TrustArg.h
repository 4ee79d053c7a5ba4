#pragma once
// The certificate options of get, add and ftp: --ca-certificate FILE trusts the CA
// certificates in FILE (PEM) instead of the system's; --insecure checks no certificate.

#include "cli/Commands.h"
#include "foundation/TransferTrust.h"

#include <cstddef>
#include <string>

namespace tq::cli {

enum class TArgTaken { No, Yes, Bad };

// Takes args[i] when it is one of the two options (i then points at its last word).
// Bad, with a message, for a missing FILE or one that cannot be read. FILE is kept as an
// absolute path: a job may run later from another folder.
TArgTaken TakeTrustArg(const Args& args, size_t& i, TTransferTrust& trust, std::string& error);

// Told on standard error under the command's name when --insecure was given.
std::string InsecureWarning(const std::string& command);

} // namespace tq::cli
