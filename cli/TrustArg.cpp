/*
 * Parses the certificate options into a TTransferTrust and builds the warning printed for
 * --insecure. --ca-certificate checks its file when the option is parsed and stores it as an
 * absolute, normalized path.
 */
#include "cli/TrustArg.h"


#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace tq::cli {

TArgTaken TakeTrustArg(const Args& args, size_t& i, TTransferTrust& trust, std::string& error) {
    const std::string& a = args[i];
    if (a == "--insecure") {
        trust.Insecure = true;
        return TArgTaken::Yes;
    }
    if (a != "--ca-certificate") return TArgTaken::No;
    // An empty word counts as missing, so "" is never taken as a file.
    if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = "--ca-certificate needs a file";
        return TArgTaken::Bad;
    }
    const std::string& file = args[++i];
    struct stat st {};
    // Told now rather than at the first TLS connection, maybe of a later "run".
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !std::ifstream(file).good()) {
        error = "--ca-certificate: cannot read the file \"" + file + "\"";
        return TArgTaken::Bad;
    }
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(file, ec);
    // When absolute() fails, the path is kept as typed. Otherwise "certs/../ca.pem" given from
    // /home/u becomes /home/u/ca.pem.
    trust.CaFile = ec ? file : full.lexically_normal().string();
    return TArgTaken::Yes;
}

std::string InsecureWarning(const std::string& command) {
    return "tarvolin-cli " + command +
           ": warning: --insecure: server certificates are not checked; anyone on the way can "
           "read and change the transfer\n";
}

} // namespace tq::cli
