/*
 * Builds a throwaway certificate authority by running the openssl command-line tool in the
 * object's temporary folder, and maps each TCert to the files it leaves there. The constructor
 * runs Make once. Make checks that openssl runs, writes the `openssl ca` configuration, database
 * and serial files, then issues a self-signed root, an intermediate signed by the root, and leaf
 * certificates with chosen extension sections and validity windows. Each openssl step goes through
 * Run, which stores the tool's merged output in why_ on failure, so Ok() and Why() report the step
 * that broke.
 */
#include "tests/support/TestCa.h"

#include <filesystem>
#include <stdexcept>

namespace tq::test {

namespace {

// `openssl ca` wants a database (placed in dir); the extension sections say what each
// certificate may do.
std::string CaConfig(const std::string& dir)
{
    // The text splices dir into three paths. The [ local ], [ other ] and [ inter ] sections are
    // picked by name through sign's -extensions argument in Make, so renaming a section here means
    // renaming it there too. copy_extensions = none drops whatever extensions a request carries,
    // so only the chosen section's extensions apply. unique_subject = no lets several leaves share
    // CN=localhost in one database.
    return
    "[ ca ]\n"
    "default_ca = testca\n"
    "[ testca ]\n"
    "database = " + dir + "/index.txt\n"
    "new_certs_dir = " + dir + "/newcerts\n"
    "serial = " + dir + "/serial\n"
    "default_md = sha256\n"
    "default_days = 30\n"
    "policy = anything\n"
    "unique_subject = no\n"
    "copy_extensions = none\n"
    "[ anything ]\n"
    "commonName = supplied\n"
    "[ local ]\n"
    "basicConstraints = critical,CA:FALSE\n"
    "keyUsage = critical,digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = DNS:localhost,IP:127.0.0.1,IP:::1\n"
    "[ other ]\n"
    "basicConstraints = critical,CA:FALSE\n"
    "keyUsage = critical,digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = DNS:other.example\n"
    "[ inter ]\n"
    "basicConstraints = critical,CA:TRUE,pathlen:0\n"
    "keyUsage = critical,keyCertSign,cRLSign\n";
}

} // namespace

TestCa::TestCa()
{
    // Ok() is just why_.empty(), so a false return that left why_ empty would otherwise read as
    // success; this fallback message covers that case.
    if (!Make() && why_.empty())
        why_ = "making the test CA failed";
}

const TestCa& TestCa::Shared()
{
    // A function-local static: C++ initialises it once, even when the first calls run
    // concurrently, and it lives until program exit, when its TempDir removes the folder.
    static const TestCa ca;
    return ca;
}

std::string TestCa::Name(TCert cert)
{
    // Intermediate maps to "chained", the name under which Make issues the leaf signed by the
    // intermediate; "inter" is the intermediate CA itself. The return after the switch covers a
    // value outside the listed enumerators.
    switch (cert) {
    case TCert::Server: return "server";
    case TCert::Intermediate: return "chained";
    case TCert::Expired: return "expired";
    case TCert::NotYetValid: return "future";
    case TCert::OtherHost: return "other";
    case TCert::SelfSigned: return "selfsigned";
    }
    return "server";
}

std::string TestCa::CertFile(TCert cert) const { return dir_.file(Name(cert) + ".pem"); }
std::string TestCa::KeyFile(TCert cert) const { return dir_.file(Name(cert) + ".key"); }
std::string TestCa::PemFile(TCert cert) const { return dir_.file(Name(cert) + "-combined.pem"); }

bool TestCa::Run(const std::vector<std::string>& argv)
{
    std::string output;
    // Standard error is merged into output so openssl's diagnostics end up in why_; no standard
    // input is fed.
    int rc = RunProgram(argv, &output, "", true);
    if (rc != 0)
        why_ = "openssl failed (" + std::to_string(rc) + "): " + output;
    return rc == 0;
}

bool TestCa::Make()
{
    try {
        // RunProgram throws when the program cannot be spawned, and a non-zero exit is turned into
        // a throw here, so both cases land in the one catch.
        if (RunProgram({"openssl", "version"}, nullptr) != 0)
            throw std::runtime_error("openssl version failed");
    } catch (const std::exception&) {
        why_ = "the openssl command is not installed (package openssl)";
        return false;
    }
    WriteFile(dir_.file("ca.cnf"), CaConfig(dir_.path()));
    WriteFile(dir_.file("index.txt"), "");
    // `openssl ca` takes the next serial number from this file and advances it after each signing;
    // the index starts empty.
    WriteFile(dir_.file("serial"), "1000\n");
    std::filesystem::create_directories(dir_.file("newcerts"));

    auto f = [&](const std::string& name) { return dir_.file(name); };
    // Every key is a fresh, unencrypted (-nodes) EC key on the P-256 curve; request and selfSigned
    // both use these options.
    const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto request = [&](const std::string& name, const std::string& subject) {
        std::vector<std::string> argv = {"openssl", "req", "-new"};
        argv.insert(argv.end(), newKey.begin(), newKey.end());
        argv.insert(argv.end(), {"-keyout", f(name + ".key"), "-subj", subject, "-out", f(name + ".csr")});
        return Run(argv);
    };
    // Signs name.csr with the issuer's certificate and key, adding the given ca.cnf extension
    // section. A non-empty dates list sets an explicit start and end in place of the 30-day
    // default.
    auto sign = [&](const std::string& name, const std::string& issuer, const std::string& section,
                    const std::vector<std::string>& dates) {
        std::vector<std::string> argv = {"openssl", "ca", "-batch", "-config", f("ca.cnf"), "-cert", f(issuer + ".pem"),
                                         "-keyfile", f(issuer + ".key"), "-extensions", section, "-notext",
                                         "-in", f(name + ".csr"), "-out", f(name + ".pem")};
        argv.insert(argv.end(), dates.begin(), dates.end());
        return Run(argv);
    };
    // Makes key and certificate in one `req -x509` call; extensions are passed with -addext
    // because ca.cnf has no section for them.
    auto selfSigned = [&](const std::string& name, const std::string& subject, const std::vector<std::string>& ext) {
        std::vector<std::string> argv = {"openssl", "req", "-x509"};
        argv.insert(argv.end(), newKey.begin(), newKey.end());
        argv.insert(argv.end(), {"-keyout", f(name + ".key"), "-subj", subject, "-days", "30", "-out", f(name + ".pem")});
        for (const std::string& e : ext)
            argv.insert(argv.end(), {"-addext", e});
        return Run(argv);
    };

    const std::vector<std::string> caExt = {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"};
    // The && chain runs the steps in order and stops at the first failure, leaving that step's
    // message in why_. The order matters: the root must exist before anything is signed with it,
    // and the intermediate before the chained leaf. The expired and future leaves differ from
    // server only in their validity window, which lies wholly in the past or wholly in the future.
    bool ok = selfSigned("ca", "/CN=Tarvolin Test CA", caExt) &&
              request("inter", "/CN=Tarvolin Test Intermediate") && sign("inter", "ca", "inter", {}) &&
              request("server", "/CN=localhost") && sign("server", "ca", "local", {}) &&
              request("chained", "/CN=localhost") && sign("chained", "inter", "local", {}) &&
              request("expired", "/CN=localhost") &&
              sign("expired", "ca", "local", {"-startdate", "200101000000Z", "-enddate", "201231000000Z"}) &&
              request("future", "/CN=localhost") &&
              sign("future", "ca", "local", {"-startdate", "480101000000Z", "-enddate", "491231000000Z"}) &&
              request("other", "/CN=other.example") && sign("other", "ca", "other", {}) &&
              selfSigned("selfsigned", "/CN=localhost",
                         {"subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1", "basicConstraints=critical,CA:FALSE"});
    if (!ok)
        return false;
    // The chained server sends its intermediate along.
    WriteFile(CertFile(TCert::Intermediate), ReadFile(CertFile(TCert::Intermediate)) + ReadFile(dir_.file("inter.pem")));
    // This runs after the chain append above, so Intermediate's combined file holds the leaf, then
    // the intermediate, then the key.
    for (TCert c : {TCert::Server, TCert::Intermediate, TCert::Expired, TCert::NotYetValid, TCert::OtherHost,
                    TCert::SelfSigned})
        WriteFile(PemFile(c), ReadFile(CertFile(c)) + ReadFile(KeyFile(c)));
    return true;
}

} // namespace tq::test
