// 1 GiB over loopback through one connection, as an https download moves it: the server
// side (an accepted TTcpSocket with TLS) keeps its send queue full, the client reads
// 512 KiB at a time. Plain TCP against TLS 1.3 with AES-GCM (and ChaCha20 for
// comparison); CPU time is the whole process's, both loops together.

#include "platform/TcpSocket.h"
#include "platform/WorkerThread.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace tq;

// 2^30 bytes, sent as 1024 pieces of kPiece; the total is a whole number of pieces, so every piece
// is full.
constexpr uint64_t kTotal = uint64_t(1) << 30;
constexpr size_t kPiece = 1 << 20;       // what the sender hands to Send at a time
constexpr size_t kReadSize = 512 << 10;  // what the downloads read at a time

// A throw-away key and self-signed certificate for the server side, made once.
struct TServerFiles {
    std::string dir, cert, key;
    TServerFiles()
    {
        char tmpl[] = "/tmp/tq-bench-tls-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp");
        dir = tmpl;
        cert = dir + "/cert.pem";
        key = dir + "/key.pem";
        // A P-256 key; the certificate's version value 2 is X.509 version 3, since the field
        // counts from zero.
        EVP_PKEY* pkey = EVP_EC_gen("P-256");
        X509* x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        // Valid from one hour before now to one day after.
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400);
        X509_set_pubkey(x, pkey);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        // Issuer set to the subject: the certificate signs itself with its own key.
        X509_set_issuer_name(x, name);
        X509_sign(x, pkey, EVP_sha256());
        FILE* f = std::fopen(cert.c_str(), "w");
        PEM_write_X509(f, x);
        std::fclose(f);
        f = std::fopen(key.c_str(), "w");
        // The key is written without a passphrase, so the server context can load it unprompted.
        PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        X509_free(x);
        EVP_PKEY_free(pkey);
    }
    // The files go before the folder, as rmdir only removes an empty directory.
    ~TServerFiles()
    {
        unlink(cert.c_str());
        unlink(key.c_str());
        rmdir(dir.c_str());
    }
};

const TServerFiles& ServerFiles()
{
    // Made on the first TLS run and shared by every later one in the process.
    static TServerFiles files;
    return files;
}

// CPU time of the calling thread; Transfer reads it on each worker thread at cleanup, so it covers
// that thread's work up to then.
double ThreadCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct TCpu {
    double sender = 0, receiver = 0;  // milliseconds of each loop's thread
};

// suites empty: plain TCP.
TCpu Transfer(const std::string& suites)
{
    const bool tls = !suites.empty();
    std::shared_ptr<TTlsContext> serverCtx, clientCtx;
    if (tls) {
        std::string error;
        serverCtx = TTlsContext::CreateServer(ServerFiles().cert, ServerFiles().key, &error);
        clientCtx = TTlsContext::Create(TTlsTrust{"", true}, &error);
        if (!serverCtx || !clientCtx)
            throw std::runtime_error(error);
        // The server is pinned to TLS 1.3 and the one suite, so any completed handshake uses that
        // suite.
        serverCtx->SetVersions(TTlsVersion::Tls13, TTlsVersion::Tls13);
        if (!serverCtx->SetCiphers("", suites))
            throw std::runtime_error("unknown suite " + suites);
    }

    // Sender and receiver loops each run on their own thread; the main thread only waits on
    // promises.
    TWorkerThread senderThread, receiverThread;
    senderThread.Start();
    receiverThread.Start();

    std::promise<int> listening;
    std::promise<uint64_t> received;
    // Each socket is created and destroyed on its own loop's thread (see the resets below).
    std::unique_ptr<TTcpSocket> listener, sender, client;
    const std::string payload(kPiece, 'x');
    uint64_t sent = 0;

    senderThread.Post([&] {
        listener = std::make_unique<TTcpSocket>(senderThread.Loop());
        listener->OnSessionAvailable = [&](int) {
            sender = listener->Accept();
            // Sends a piece whenever the queue is empty; once Send leaves bytes queued, the loop
            // stops and OnDataSent calls pump again when they drain, so no more than one piece
            // waits.
            auto pump = [&](int error) {
                if (error)
                    return;
                // Send while the kernel (or TLS) takes everything; the rest waits in the queue.
                while (sent < kTotal && sender->SendQueueSize() == 0) {
                    size_t n = size_t(std::min<uint64_t>(payload.size(), kTotal - sent));
                    sender->Send(std::string_view(payload.data(), n));
                    sent += n;
                }
                // Closing only after the queue drains lets the receiver see end of stream (Receive
                // returning 0) after the last byte.
                if (sent == kTotal && sender->SendQueueSize() == 0)
                    sender->Close();
            };
            sender->OnDataSent = pump;
            // With TLS nothing is sent until the handshake ends; plain TCP starts at once.
            if (tls) {
                sender->OnTlsStarted = pump;
                sender->StartTls(TTlsStart{serverCtx, "", nullptr, "", nullptr});
            } else {
                pump(0);
            }
        };
        // Port 0 lets the kernel pick a free port, read back for the client.
        listener->Listen("127.0.0.1", "0");
        listening.set_value(listener->LocalPort());
    });
    const int port = listening.get_future().get();

    std::vector<char> readBuf(kReadSize);
    uint64_t got = 0;
    receiverThread.Post([&] {
        client = std::make_unique<TTcpSocket>(receiverThread.Loop());
        client->OnSessionConnected = [&](int error) {
            if (error)
                received.set_value(0);
            else if (tls)
                client->StartTls(TTlsStart{clientCtx, "localhost", nullptr, "", nullptr});
        };
        client->OnTlsStarted = [&](int error) {
            if (error)
                received.set_value(0);
        };
        // Drains the socket; EAGAIN means wait for the next callback, while 0 (end of stream) or
        // any other error ends the transfer with the bytes counted so far.
        client->OnDataAvailable = [&](int) {
            ssize_t n;
            while ((n = client->Receive(readBuf.data(), readBuf.size())) > 0)
                got += uint64_t(n);
            if (n == 0 || (n < 0 && client->LastError() != EAGAIN))
                received.set_value(got);
        };
        client->Connect("127.0.0.1", std::to_string(port));
    });
    // A connect or handshake error delivers 0 here, which fails the size check below.
    const uint64_t total = received.get_future().get();

    std::promise<double> cleaned1, cleaned2;
    // The sockets are reset on their own threads before each thread's CPU time is read; the
    // transfer is checked only after both sides are cleaned up.
    senderThread.Post([&] { sender.reset(); listener.reset(); cleaned1.set_value(ThreadCpuMs()); });
    receiverThread.Post([&] { client.reset(); cleaned2.set_value(ThreadCpuMs()); });
    TCpu cpu;
    cpu.sender = cleaned1.get_future().get();
    cpu.receiver = cleaned2.get_future().get();
    if (total != kTotal)
        throw std::runtime_error("transfer incomplete: " + std::to_string(total));
    return cpu;
}

void Run(benchmark::State& state, const std::string& suites)
{
    TCpu sum;
    for (auto _ : state) {
        TCpu cpu = Transfer(suites);
        sum.sender += cpu.sender;
        sum.receiver += cpu.receiver;
    }
    // Bytes per iteration are 1 GiB, so the reported rate is real-time throughput.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
    // CPU milliseconds per GiB of each side; the receiver's is what a download costs.
    state.counters["sender_cpu_ms"] = sum.sender / double(state.iterations());
    state.counters["receiver_cpu_ms"] = sum.receiver / double(state.iterations());
}

void BM_Plain(benchmark::State& state)
{
    Run(state, "");
}

void BM_Tls13(benchmark::State& state, const char* suite)
{
    Run(state, suite);
}

// Three iterations each, as every one moves 1 GiB; real time and process CPU time cover both
// threads.
BENCHMARK(BM_Plain)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
// BENCHMARK_CAPTURE names the run BM_Tls13/aes128gcm and passes the suite name as suite.
BENCHMARK_CAPTURE(BM_Tls13, aes128gcm, "TLS_AES_128_GCM_SHA256")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Tls13, aes256gcm, "TLS_AES_256_GCM_SHA384")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Tls13, chacha20, "TLS_CHACHA20_POLY1305_SHA256")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);

} // namespace
