#pragma once
// A certificate authority made at run time with the openssl command in a temporary
// folder, with server certificates for the TLS tests and for the configurations of the
// real servers (nginx, vsftpd, pyftpdlib). EC P-256 keys, so making them all takes a
// fraction of a second.

#include "tests/support/TestSupport.h"

#include <string>

namespace tq::test {

class TestCa {
public:
    enum class TCert {
        Server,        // "localhost", 127.0.0.1 and ::1, signed by the CA
        Intermediate,  // the same names, signed by an intermediate CA; the file holds the chain
        Expired,       // the same names, valid in 2020 only
        NotYetValid,   // the same names, valid from 2048 on
        OtherHost,     // "other.example" only
        SelfSigned,    // "localhost", 127.0.0.1 and ::1, signed by itself
    };

    // Makes everything; Ok() tells whether it worked, Why() why not (openssl missing...).
    TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    bool Ok() const { return why_.empty(); }
    const std::string& Why() const { return why_; }

    std::string CaFile() const { return dir_.file("ca.pem"); }  // the root a client trusts
    // The certificate (for Intermediate: leaf and intermediate) and its key, PEM.
    std::string CertFile(TCert cert) const;
    std::string KeyFile(TCert cert) const;
    // Certificate chain and key in one file (vsftpd's rsa_cert_file, pyftpdlib's certfile).
    std::string PemFile(TCert cert) const;
    std::string Dir() const { return dir_.path(); }

    // One CA for the whole test program, made at the first call.
    static const TestCa& Shared();

private:
    bool Make();
    bool Run(const std::vector<std::string>& argv);
    static std::string Name(TCert cert);

    TempDir dir_;
    std::string why_;
};

} // namespace tq::test
