#pragma once
// Which server certificates a TLS connection (https://, ftps://, ftpes://) accepts.
// Filled by whoever starts a transfer (the download manager from the options and the
// job, tarvolin-cli from its arguments) and read by the TLS layer when it connects.

#include <string>

namespace tq {

struct TTransferTrust {
    std::string CaFile;     // PEM file of the trusted CA certificates; empty: the system's store
    bool Insecure = false;  // no certificate or host name check at all; warned on every connection
};

} // namespace tq
