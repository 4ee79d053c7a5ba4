// tarvolin-cli get / add / run / start / stop against real servers on loopback ports:
// nginx for the files, squid and danted as proxies.

#include "download/GloatData.h"
#include "download/JobTrust.h"
#include "foundation/PathUtils.h"
#include "platform/Desktop.h"
#include "tests/support/Danted.h"
#include "tests/support/HttpServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <thread>

namespace tq::test {
namespace {

using namespace std::chrono_literals;

// One MiB is 1 << 20 = 1048576 bytes. The first test's 50 * kMiB is therefore 52428800, the size
// and done count that "list" must print for it.
constexpr size_t kMiB = 1 << 20;

// One registry and one working directory per test, and a folder for the downloads.
class GetCli : public ::testing::Test {
protected:
    // Every command line starts with the CLI path and points --registry and --data into this
    // test's temporary folder. All runs within one test share one registry and one store, while
    // separate tests never see each other's jobs. The caller's arguments follow these.
    std::vector<std::string> Argv(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {TQ_CLI_PATH, "--registry", dir.file("registry.db"), "--data",
                                         dir.file("work")};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // Runs the CLI to its end and returns its exit code. Output goes to out when it is given, and
    // otherwise to a throwaway string, so callers that check only the code can leave out the
    // second argument.
    int Cli(const std::vector<std::string>& args, std::string* out = nullptr) const {
        std::string local;
        return RunProgram(Argv(args), out ? out : &local, "", true);
    }
    // This writes one registry option through the "options" command. Because it is a gtest ASSERT
    // inside a void helper, a failure returns only from this helper and marks the test failed; the
    // caller's next lines still run.
    void SetOption(const std::string& name, const std::string& value) const {
        std::string out;
        ASSERT_EQ(Cli({"options", name, value}, &out), 0) << out;
    }
    std::string Out(const std::string& name) const { return dir.file("out") + "/" + name; }
    std::string Url(const Nginx& nginx, const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(nginx.Port()) + path;
    }
    // The done bytes of a job as "list" shows them; -1 when the job is not listed.
    long long ListedDone(const std::string& name) const {
        // The exit code of "list" is ignored. Output that holds no matching line simply falls
        // through to the -1 below.
        std::string out;
        Cli({"list"}, &out);
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            // A line counts only when it holds " done " and the name with two blanks on each side.
            // The number is read right after the six characters of " done ", and stoll stops at
            // the next blank: " done 52428800  big.bin" gives 52428800.
            const size_t pos = line.find(" done ");
            if (pos != std::string::npos && line.find("  " + name + "  ") != std::string::npos)
                return std::stoll(line.substr(pos + 6));
        }
        return -1;
    }
    // The done share of the one job's block map, read from its file as the job writes
    // it (many times a second, unlike the store's progress).
    double MapDone() const {
        // The error_code overload makes a missing DownLoad folder, before the job has written
        // anything, end the loop at once with 0 instead of throwing.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("work/DownLoad"), ec)) {
            // The first non-empty .blk file is taken as the job's map, so this relies on the store
            // holding one job. An empty read is passed over, which keeps the division below from
            // dividing by zero.
            if (e.path().extension() != ".blk") continue;
            const std::string map = ReadFile(e.path().string());
            if (!map.empty())
                return static_cast<double>(std::count(map.begin(), map.end(), char(252))) / map.size();
        }
        return 0;
    }
    void StartNginx(Nginx& nginx) const {
        ASSERT_TRUE(nginx.Start("")) << nginx.Why();
    }
    // A slow server: each connection gets rate bytes a second, until the file "fast"
    // of the test's folder exists.
    void StartSlowNginx(Nginx& nginx, const std::string& rate) const {
        // nginx evaluates this location block per request. $limit_rate caps each connection, and
        // the -f test sets it to 0, meaning no cap, once the file exists. A request that started
        // before the file appeared keeps the rate it was given.
        ASSERT_TRUE(nginx.Start("location / {\n  set $limit_rate " + rate + ";\n  if (-f " + dir.file("fast") +
                                ") { set $limit_rate 0; }\n}\n"))
            << nginx.Why();
    }
    // Only the existence of the file matters to the nginx config above. Its content is empty.
    void MakeServerFast() const { WriteFile(dir.file("fast"), ""); }

    // gtest builds a new fixture for each test, so each test gets its own folder and with it an
    // empty registry and store.
    TempDir dir;
};

// Requests of the access log: method, path, Range ("-" when none), status, bytes.
struct LoggedRequest {
    // range holds the text of the Range header, or "-" when the request carried none; the tests
    // count a request as ranged by comparing with "-".
    std::string path, range;
    int status = 0;
    long long bytes = 0;
};

// Each log line becomes one entry, split on whitespace in the order method, path, range, status,
// bytes. A line missing trailing fields leaves those members at their defaults.
std::vector<LoggedRequest> Requests(const std::string& log) {
    std::vector<LoggedRequest> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string method;
        LoggedRequest r;
        f >> method >> r.path;
        // The Range value holds no blank: "bytes=N-" or "bytes=N-M".
        f >> r.range >> r.status >> r.bytes;
        out.push_back(r);
    }
    return out;
}

// The digest is the first blank-separated word of sha256sum's output. On a non-zero exit, the
// returned text is a message holding that output, so a failed comparison prints why.
std::string Sha256(const std::string& path) {
    std::string out;
    if (RunProgram({"sha256sum", path}, &out) != 0) return "sha256sum failed: " + out;
    return out.substr(0, out.find(' '));
}

TEST_F(GetCli, FiftyMiBOverFiveConnectionsByteExactThenFiledAsDone) {
    Nginx nginx;
    const std::string body = PatternBytes(50 * kMiB, 7);
    nginx.AddFile("big.bin", body);
    StartNginx(nginx);

    std::string out;
    ASSERT_EQ(Cli({"get", "-n", "5", "-d", dir.file("out"), Url(nginx, "/big.bin")}, &out), 0) << out;
    // Comparing inside EXPECT_TRUE, rather than with EXPECT_EQ, keeps gtest from printing two 50
    // MiB strings when they differ.
    EXPECT_TRUE(ReadFile(Out("big.bin")) == body) << "byte-exact";
    EXPECT_NE(out.find("big.bin: completed, 50.0 MiB"), std::string::npos) << out;
    EXPECT_NE(out.find("saved as " + Out("big.bin")), std::string::npos) << out;

    int ranged = 0;
    // The bool adds 0 or 1, so ranged counts the requests that carried a Range header.
    for (const LoggedRequest& r : Requests(nginx.AccessLog())) ranged += r.range != "-";
    EXPECT_GE(ranged, 4) << "the other connections ask for ranges\n" << nginx.AccessLog();

    ASSERT_EQ(Cli({"list"}, &out), 0) << out;
    // The completed row is searched only from the "[202]" heading onward, so the same text printed
    // elsewhere in the list output cannot satisfy the check.
    const size_t done = out.find("[202]");
    ASSERT_NE(done, std::string::npos) << out;
    EXPECT_NE(out.find("completed  size 52428800  done 52428800  big.bin", done), std::string::npos) << out;
    EXPECT_NE(out.find("[201] 正在下载 (running)  save: "), std::string::npos);
    EXPECT_NE(out.find("jobs: 0"), std::string::npos) << "nothing left in the running list\n" << out;
}

// A download that starts and ends between two looks of the progress view still shows
// its size when it is filed.
TEST_F(GetCli, PlainProgressShowsTheSizeOfAShortDownload) {
    Nginx nginx;
    nginx.AddFile("small.bin", PatternBytes(300 * 1024, 8));
    StartNginx(nginx);
    std::string out;
    ASSERT_EQ(Cli({"get", "-d", dir.file("out"), Url(nginx, "/small.bin")}, &out), 0) << out;
    // 300 * 1024 = 307200 bytes, which the CLI prints as 300.0 KiB. The next check makes sure the
    // size was not left at 0 because progress was never sampled.
    EXPECT_NE(out.find("small.bin: completed, 300.0 KiB"), std::string::npos) << out;
    EXPECT_EQ(out.find("completed, 0 B"), std::string::npos) << out;
}

TEST_F(GetCli, InterruptedAtFortyPercentResumesWithTheMissingRangesOnly) {
    Nginx nginx;
    const size_t size = 12 * kMiB;
    const std::string body = PatternBytes(size, 3);
    nginx.AddFile("f.bin", body);
    StartSlowNginx(nginx, "1m");  // three connections: about four seconds to stop it in

    const std::vector<std::string> get = {"get", "-n", "3", "-d", dir.file("out"), Url(nginx, "/f.bin")};
    // The run goes on in the background, with its output in files, so the loop below can poll the
    // block map while it downloads.
    ChildProcess first(Argv(get), {}, dir.file("first.out"), dir.file("first.err"));
    // MapDone is polled every 20 ms for up to 30 s. At about 3 MiB/s, 20 ms is some 60 KiB,
    // roughly 0.5% of 12 MiB, so the stop lands just past 40%.
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
        if (MapDone() >= 0.4) break;
        std::this_thread::sleep_for(20ms);
    }
    // The map is read once more because the loop can also end by time-out. The two bounds keep the
    // stop between 40% and 60%, well inside the download.
    const double doneAtStop = MapDone();
    ASSERT_GE(doneAtStop, 0.4) << ReadFile(dir.file("first.out"));
    ASSERT_LT(doneAtStop, 0.6);
    // SIGINT asks for an orderly stop. The CLI answers with exit 1, prints a resume hint and saves
    // the progress to the store.
    first.kill(SIGINT);
    EXPECT_EQ(first.wait(20s), 1) << "stopped is not complete";
    const std::string firstOut = ReadFile(dir.file("first.out"));
    EXPECT_NE(firstOut.find("Stopped. To resume: tarvolin-cli --registry"), std::string::npos) << firstOut;
    EXPECT_NE(firstOut.find("f.bin.zl!"), std::string::npos) << "where the partial file is\n" << firstOut;
    // The progress the store saved must be at least what the map showed at the stop. For example,
    // 0.4 * 12582912 gives 5033164 bytes.
    const long long saved = ListedDone("f.bin");
    ASSERT_GE(saved, static_cast<long long>(doneAtStop * size)) << "the stop saved the progress";
    ASSERT_LT(saved, static_cast<long long>(size));

    // The entries logged up to here belong to the first run, and every later entry belongs to the
    // resumed run; the loop below starts at this index.
    const size_t firstRequests = Requests(nginx.AccessLog()).size();
    std::string mapAtStop;
    // The map is copied now, before the resumed run rewrites it, so each later request can be
    // checked against the blocks done at the stop.
    for (const auto& e : std::filesystem::directory_iterator(dir.file("work/DownLoad")))
        if (e.path().extension() == ".blk") mapAtStop = ReadFile(e.path().string());
    // One byte per 4096-byte block: 12582912 / 4096 = 3072 entries.
    ASSERT_EQ(mapAtStop.size(), size / 4096);
    std::string out;
    // With the same arguments, the CLI finds the stored job by its URL and resumes it rather than
    // starting again.
    ASSERT_EQ(Cli(get, &out), 0) << out;
    EXPECT_NE(out.find("resuming"), std::string::npos) << out;
    EXPECT_TRUE(ReadFile(Out("f.bin")) == body);

    const std::vector<LoggedRequest> all = Requests(nginx.AccessLog());
    ASSERT_GT(all.size(), firstRequests);
    long long secondBytes = 0;
    for (size_t i = firstRequests; i < all.size(); ++i) {
        const std::string& range = all[i].range;
        // rfind with position 0 is a prefix test. Each request of the resumed run must ask for a
        // range and never for the whole file.
        ASSERT_EQ(range.rfind("bytes=", 0), 0u) << "no whole-file request on resume: " << range;
        const long long start = std::stoll(range.substr(6));
        // The start offset maps to a block: "bytes=5242880-" parses to 5242880, which is block
        // 1280. That block must not have been marked done before the stop.
        EXPECT_NE(mapAtStop[static_cast<size_t>(start / 4096)], char(252))
            << range << " starts in a block done before the stop";
        secondBytes += all[i].bytes;
    }
    // The whole file is 12582912 bytes, and with at least 40% saved, at most 60% is missing. The
    // bound of 9437184 bytes, 75%, leaves room for some overlap at block edges.
    EXPECT_LT(secondBytes, static_cast<long long>(size) * 3 / 4) << nginx.AccessLog();
}

TEST_F(GetCli, KilledTenTimesThenCompletedWithTheSourceChecksum) {
    Nginx nginx;
    const std::string body = PatternBytes(64 * kMiB, 11);
    nginx.AddFile("k.bin", body);
    StartSlowNginx(nginx, "1m");  // four connections: ten runs of at most 0.8 s cannot finish it
    // The source is written to disk so that both checksums come from sha256sum on files,
    // independent of the in-memory body.
    WriteFile(dir.file("source.bin"), body);

    const std::vector<std::string> get = {"get", "-n", "4", "-d", dir.file("out"), Url(nginx, "/k.bin")};
    // The seed is printed with every failure through SCOPED_TRACE, so a failing order of kill
    // delays can be replayed by fixing it here.
    const unsigned seed = static_cast<unsigned>(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay(100, 800);
    for (int round = 0; round < 10; ++round) {
        ChildProcess run(Argv(get), {}, dir.file("run.out"), dir.file("run.err"));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
        // A run that finished before its kill would leave nothing to resume, so the test stops
        // there instead of passing without killing.
        ASSERT_TRUE(run.running()) << "finished before the kill in round " << round << "\n"
                                   << ReadFile(dir.file("run.out")) << ReadFile(dir.file("run.err"));
        run.kill(SIGKILL);
        // The test expects a death by signal to show as 128 plus the signal number, here 128 + 9 =
        // 137.
        EXPECT_EQ(run.wait(10s), 128 + SIGKILL);
    }
    // The rate cap is lifted only now, so the final run completes quickly from whatever pieces the
    // ten killed runs left.
    MakeServerFast();
    std::string out;
    ASSERT_EQ(Cli(get, &out), 0) << out;
    EXPECT_EQ(Sha256(Out("k.bin")), Sha256(dir.file("source.bin")));
}

// The header log's lines for one path: Range, User-Agent, Cookie, X-Test, Accept.
std::vector<std::vector<std::string>> HeaderLines(const std::string& log, const std::string& path) {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        for (size_t pos = 0;;) {
            const size_t tab = line.find('\t', pos);
            f.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
            if (tab == std::string::npos) break;
            pos = tab + 1;
        }
        if (f.size() == 6 && f[0] == path) out.emplace_back(f.begin() + 1, f.end());
    }
    return out;
}

TEST_F(GetCli, RequestHeadersGoWithEveryRequestAndStayWithTheKilledAndResumedJob) {
    Nginx nginx;
    const size_t size = 8 * kMiB;
    const std::string body = PatternBytes(size, 5);
    nginx.AddFile("h.bin", body);
    nginx.AddFile("plain.bin", PatternBytes(100000, 6));
    StartSlowNginx(nginx, "1m");
    // The option sets a default agent. The job's own --user-agent below must win over it, while
    // the plain job at the end must send it.
    SetOption("UserAgent", "Site/9");

    // The header named X-Test is given twice, in different case. The checks below expect only the
    // later value, t2, to be sent.
    ChildProcess first(Argv({"get", "-n", "3", "-d", dir.file("out"), "--header", "X-Test: t1", "--header",
                             "Accept: text/x", "--header", "x-test: t2", "--cookie", "a=b; c=d", "--user-agent",
                             "Mine/1 (x; y)", Url(nginx, "/h.bin")}),
                       {}, dir.file("first.out"), dir.file("first.err"));
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
        if (MapDone() >= 0.25) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(MapDone(), 0.25) << ReadFile(dir.file("first.out")) << ReadFile(dir.file("first.err"));
    ASSERT_LT(MapDone(), 0.9) << "stopped part way";
    // SIGKILL leaves the process no chance to save anything on exit, so the headers must already
    // be stored with the job when it was added.
    first.kill(SIGKILL);
    EXPECT_EQ(first.wait(10s), 128 + SIGKILL);
    // nginx logs a request once it has ended, here by the closed connections.
    size_t firstRequests = 0;
    // nginx logs a request only when it ends, so the header log is polled until the killed
    // connections show up, at least one per connection.
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        firstRequests = HeaderLines(nginx.HeaderLog(), "/h.bin").size();
        if (firstRequests >= 3) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(firstRequests, 3u) << "one request per connection at least\n" << nginx.HeaderLog();

    // Resumed by the plain command: the job's own headers go again.
    MakeServerFast();
    std::string out;
    // Neither -d nor any header is given: the URL alone finds the stored job, which resumes into
    // its first folder with its own headers.
    ASSERT_EQ(Cli({"get", Url(nginx, "/h.bin")}, &out), 0) << out;
    EXPECT_NE(out.find("resuming"), std::string::npos) << out;
    EXPECT_TRUE(ReadFile(Out("h.bin")) == body);
    const auto lines = HeaderLines(nginx.HeaderLog(), "/h.bin");
    ASSERT_GT(lines.size(), firstRequests) << nginx.HeaderLog();
    int ranged = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The log keeps request order, so entries before firstRequests came from the first run,
        // and the trace labels each failure by run.
        SCOPED_TRACE(i < firstRequests ? "first run" : "resumed run");
        const auto& l = lines[i];
        ranged += l[0] != "-";
        EXPECT_EQ(l[1], "Mine/1 (x; y)");
        EXPECT_EQ(l[2], "a=b; c=d");
        EXPECT_EQ(l[3], "t2") << "the later --header of a name replaces the first";
        EXPECT_EQ(l[4], "text/x") << "the given Accept replaces the program's";
    }
    EXPECT_GE(ranged, 3) << "every range of the job carries them\n" << nginx.HeaderLog();

    // A job without headers of its own sends the option's agent and nothing else.
    ASSERT_EQ(Cli({"get", "-d", dir.file("out"), Url(nginx, "/plain.bin")}, &out), 0) << out;
    const auto plain = HeaderLines(nginx.HeaderLog(), "/plain.bin");
    ASSERT_FALSE(plain.empty());
    for (const auto& l : plain) {
        EXPECT_EQ(l[1], "Site/9");
        EXPECT_EQ(l[2], "-");
        EXPECT_EQ(l[3], "-");
        EXPECT_EQ(l[4], "*/*");
    }
}

TEST_F(GetCli, TwoJobsOfTheSameNameKeepBothFiles) {
    Nginx nginx;
    const std::string a = PatternBytes(300000, 1), b = PatternBytes(200000, 2);
    nginx.AddFile("a/x.bin", a);
    nginx.AddFile("b/x.bin", b);
    StartNginx(nginx);

    std::string out;
    ASSERT_EQ(Cli({"get", "-d", dir.file("out"), Url(nginx, "/a/x.bin"), Url(nginx, "/b/x.bin")}, &out), 0) << out;
    // The second job of the same name gets "x1.bin". Which URL got which name is not fixed, so
    // either pairing passes.
    const std::string x = ReadFile(Out("x.bin")), x1 = ReadFile(Out("x1.bin"));
    EXPECT_TRUE((x == a && x1 == b) || (x == b && x1 == a)) << "sizes " << x.size() << " " << x1.size();

    // The same URL again: finished before, its file is there, so it counts as done.
    ASSERT_EQ(Cli({"get", "-d", dir.file("out"), Url(nginx, "/a/x.bin")}, &out), 0) << out;
    EXPECT_NE(out.find("已经在 “下载完成” 列表中"), std::string::npos) << out;
    // The duplicate get exits 0, but no third copy named x2.bin appears.
    EXPECT_FALSE(EntryExists(Out("x2.bin")));
}

TEST_F(GetCli, OnlyTheSameUrlIsADuplicate) {
    Nginx nginx;
    const std::string body = PatternBytes(50000, 4);
    nginx.AddFile("q.bin", body);
    StartNginx(nginx);
    std::string out;
    // With -o, the file is saved as first.bin. The query string makes this URL differ from the
    // next one.
    ASSERT_EQ(Cli({"get", "-d", dir.file("out"), "-o", "first.bin", Url(nginx, "/q.bin?mirror=2")}, &out), 0) << out;
    // The same path without the query is not a duplicate, so it downloads anew to q.bin.
    ASSERT_EQ(Cli({"get", "-d", dir.file("out"), Url(nginx, "/q.bin")}, &out), 0) << out;
    EXPECT_EQ(out.find("列表中"), std::string::npos) << out;
    EXPECT_TRUE(ReadFile(Out("q.bin")) == body);
    // That URL is now finished. add answers it with exit 1, whereas get answered a finished URL
    // with 0 in the previous test.
    ASSERT_EQ(Cli({"add", Url(nginx, "/q.bin")}, &out), 1) << "the same URL again is one";
    EXPECT_NE(out.find("已经在 “下载完成” 列表中"), std::string::npos) << out;
}

TEST_F(GetCli, ProxiesOfEachKindCarryTheDownload) {
    Nginx nginx;
    const std::string body = PatternBytes(700000, 5);
    for (const char* name : {"get.bin", "connect.bin", "socks5.bin", "again.bin", "dead.bin"})
        nginx.AddFile(name, body);
    StartNginx(nginx);
    Squid squid;
    ASSERT_TRUE(squid.Start({{nginx.Port()}, "", ""})) << squid.Why();
    Danted danted;
    ASSERT_TRUE(danted.Start()) << danted.Why();

    const std::string squidAt = "127.0.0.1:" + std::to_string(squid.Port());
    // The rows cover three kinds of proxy: a plain http proxy and a connect tunnel, both through
    // the same squid, and socks5 through danted.
    const std::pair<std::string, std::string> rows[] = {
        {"http://" + squidAt, "get.bin"},
        {"connect://" + squidAt, "connect.bin"},
        {"socks5://127.0.0.1:" + std::to_string(danted.Port()), "socks5.bin"},
    };
    for (const auto& [proxy, name] : rows) {
        SCOPED_TRACE(proxy);
        std::string out;
        ASSERT_EQ(Cli({"get", "--proxy", proxy, "-d", dir.file("out"), Url(nginx, "/" + name)}, &out), 0)
            << out << squid.Log();
        EXPECT_TRUE(ReadFile(Out(name)) == body);
    }
    // One proxy entry per proxy; the same text again reuses its entry.
    std::string out;
    ASSERT_EQ(Cli({"get", "--proxy", rows[0].first, "-d", dir.file("out"), Url(nginx, "/again.bin")}, &out), 0) << out;
    // The count is expected to be 4: the direct entry plus one entry each for the three proxies,
    // since the repeated proxy text added none.
    ASSERT_EQ(Cli({"options", "Count"}, &out), 0);
    EXPECT_NE(out.find("4"), std::string::npos) << "the direct entry and three proxies: " << out;

    // Each kind is really used: through a dead proxy of that kind nothing comes.
    SetOption("MaxError", "2");
    SetOption("MaxErrorEnd", "1");
    SetOption("DLRJG", "1");
    // FreeTcpPort gives a port with no listener, so each connection through this proxy address
    // fails.
    const std::string deadAt = "127.0.0.1:" + std::to_string(FreeTcpPort());
    for (const char* kind : {"http", "connect", "socks5"}) {
        EXPECT_EQ(Cli({"get", "--proxy", std::string(kind) + "://" + deadAt, "-d", dir.file("out"),
                       Url(nginx, "/dead.bin")}, &out), 1)
            << kind << "\n" << out;
        // A run whose every path is dead must leave no output file behind.
        EXPECT_FALSE(EntryExists(Out("dead.bin")));
    }
}

// A job that gets nowhere says on its progress line why its connections retry, and the
// failure names the same cause.
TEST_F(GetCli, StalledJobShowsTheCauseItRetriesFor) {
    SetOption("MaxError", "5");
    SetOption("MaxErrorEnd", "1");
    SetOption("DLRJG", "1");
    // A free port has no listener, so every connection is refused, error 111.
    const std::string url = "http://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/x.bin";
    std::string out;
    EXPECT_EQ(Cli({"get", "-d", dir.file("out"), url}, &out), 1) << out;
    EXPECT_NE(out.find("retrying: 发生错误 Socket Error=111: can't connect: Connection refused"), std::string::npos)
        << out;
    // find and rfind differ only when the text appears at least twice: once on the progress line
    // and once in the failure message.
    EXPECT_NE(out.find("Connection refused"), out.rfind("Connection refused")) << out;
}

TEST_F(GetCli, UsageErrorsAndFailedJobsGiveTheirExitCodes) {
    struct Row {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const Row rows[] = {
        {{"get", "--proxy", "socks9://127.0.0.1:1080", "http://127.0.0.1:1/x"}, 2, "unknown proxy type"},
        {{"get", "--proxy", "http://127.0.0.1", "http://127.0.0.1:1/x"}, 2, "no port"},
        {{"get", "--bogus", "http://127.0.0.1:1/x"}, 2, "unknown option \"--bogus\""},
        {{"get", "-n", "0", "http://127.0.0.1:1/x"}, 2, "-n takes"},
        {{"get", "-o", "a/b", "http://127.0.0.1:1/x"}, 2, "-o takes a file name"},
        {{"get", "-o", "x", "http://127.0.0.1:1/x", "http://127.0.0.1:1/y"}, 2, "give one URL"},
        {{"get", "sftp://127.0.0.1:1/x"}, 2, "not an http://, https://, ftp://, ftps:// or ftpes:// URL"},
        {{"get", "--ca-certificate", "/no/such.pem", "https://127.0.0.1:1/x"}, 2, "cannot read the file"},
        {{"get"}, 2, "no URL"},
        {{"get", "--header", "X-A: 1\r\nX-Injected: 1", "http://127.0.0.1:1/x"}, 2, "line break (CR or LF)"},
        {{"add", "--header", "Host: other", "http://127.0.0.1:1/x"}, 2, "the header Host is written by the program"},
        {{"get", "--header", "NoColon", "http://127.0.0.1:1/x"}, 2, "\"Name: value\""},
        {{"add", "--user-agent", "A\nB", "http://127.0.0.1:1/x"}, 2, "--user-agent must not hold a line break"},
        {{"get", "--cookie", "a=b\rX: 1", "http://127.0.0.1:1/x"}, 2, "--cookie must not hold a line break"},
        {{"add", "-d"}, 2, "-d needs a value"},
        {{"start", "12x"}, 2, "not a job ID"},
        {{"run", "extra"}, 2, "unexpected argument"},
    };
    for (const Row& r : rows) {
        std::string out;
        EXPECT_EQ(Cli(r.args, &out), r.code) << r.args[0] << " " << r.args[1];
        EXPECT_NE(out.find(r.message), std::string::npos) << out;
    }
    // Every row above exits before the store file is created.
    EXPECT_FALSE(EntryExists(dir.file("work/DownLoad/DownLoad.dat"))) << "no usage error touched the store";

    Nginx nginx;
    StartNginx(nginx);
    std::string out;
    // A 404 is not a usage error. The job fails, the CLI exits 1, and it prints the job's own
    // error line.
    EXPECT_EQ(Cli({"get", "-d", dir.file("out"), Url(nginx, "/missing.bin")}, &out), 1) << out;
    EXPECT_NE(out.find("missing.bin failed: "), std::string::npos) << out;
    EXPECT_NE(out.find("无法找到文件!"), std::string::npos) << "the job's error line\n" << out;
}

TEST_F(GetCli, CertificateOptionsStayWithTheAddedJobsForTheRun) {
    // The content is not a real certificate. Only the path is stored with the jobs, and no
    // connection is made.
    WriteFile(dir.file("ca.pem"), "pem");
    std::string out;
    ASSERT_EQ(Cli({"add", "--insecure", "--ca-certificate", dir.file("ca.pem"), "-d", dir.file("out"),
                   "https://127.0.0.1:1/a.bin", "ftpes://127.0.0.1:1/b.bin"},
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("add: warning: --insecure: server certificates are not checked"), std::string::npos) << out;
    ASSERT_EQ(Cli({"add", "-d", dir.file("out"), "ftps://127.0.0.1:1/c.bin"}, &out), 0) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;

    // What a later "run" hands its drivers.
    TQNoption options(dir.file("registry.db"));
    THeadlessDesktop desktop;
    TGloatData manager(dir.file("work"), options, desktop);
    ASSERT_TRUE(manager.OpenStore()) << manager.LastError();
    std::map<std::string, TTransferTrust> trust;
    // The map is keyed by file name. Each job's settings come from the options, the download
    // folder and the job's ExdNumber.
    for (const auto& job : manager.RunningList())
        trust[job->Data->FileName] = JobTrust(options, manager.DownloadDir(), job->Data->ExdNumber);
    ASSERT_EQ(trust.size(), 3u);
    for (const char* name : {"a.bin", "b.bin"}) {
        EXPECT_EQ(trust[name].CaFile, dir.file("ca.pem")) << name;
        EXPECT_TRUE(trust[name].Insecure) << name;
    }
    EXPECT_EQ(trust["c.bin"].CaFile, "");
    EXPECT_FALSE(trust["c.bin"].Insecure);
}

TEST_F(GetCli, AddedJobsWaitForRunWhichCompletesThem) {
    Nginx nginx;
    const std::string a = PatternBytes(150000, 8), b = PatternBytes(90000, 9);
    nginx.AddFile("one.bin", a);
    nginx.AddFile("two.bin", b);
    StartNginx(nginx);

    std::string out;
    ASSERT_EQ(Cli({"add", "-d", dir.file("out"), Url(nginx, "/one.bin")}, &out), 0) << out;
    // The job ID is read after the first '[' in add's output. stoi stops at the first character
    // that is not a digit, so "[12]" gives 12.
    const int id1 = std::stoi(out.substr(out.find('[') + 1));
    ASSERT_EQ(Cli({"add", "-d", dir.file("out"), Url(nginx, "/two.bin")}, &out), 0) << out;
    const int id2 = std::stoi(out.substr(out.find('[') + 1));
    // A second add of a URL that is still waiting is refused with exit 1.
    EXPECT_EQ(Cli({"add", "-d", dir.file("out"), Url(nginx, "/two.bin")}, &out), 1);
    EXPECT_NE(out.find("已经在正在下在列表中"), std::string::npos) << out;
    EXPECT_TRUE(nginx.AccessLog().empty()) << "add downloads nothing";

    auto stateOf = [&](int id) {
        std::string list;
        Cli({"list"}, &list);
        // The ID is found with four blanks before it and two after. The state is the 9 characters
        // that follow, padded with blanks. For ID 7, that is pos + 6 + 1. A row that is not found
        // gives "absent".
        const size_t pos = list.find("    " + std::to_string(id) + "  ");
        return pos == std::string::npos ? std::string("absent") : list.substr(pos + 6 + std::to_string(id).size(), 9);
    };
    EXPECT_EQ(stateOf(id1), "waiting  ");
    ASSERT_EQ(Cli({"stop", std::to_string(id1)}, &out), 0) << out;
    EXPECT_EQ(stateOf(id1), "stopped  ");
    EXPECT_EQ(stateOf(id2), "waiting  ");
    ASSERT_EQ(Cli({"start", std::to_string(id1)}, &out), 0) << out;
    EXPECT_EQ(stateOf(id1), "waiting  ");
    // An ID that no job has is a failed command with exit 1, not a usage error with 2.
    EXPECT_EQ(Cli({"start", "99999"}, &out), 1);
    EXPECT_NE(out.find("no job 99999"), std::string::npos) << out;

    ASSERT_EQ(Cli({"run"}, &out), 0) << out;
    EXPECT_TRUE(ReadFile(Out("one.bin")) == a);
    EXPECT_TRUE(ReadFile(Out("two.bin")) == b);
    ASSERT_EQ(Cli({"list"}, &out), 0);
    EXPECT_NE(out.find("[202] 下载完成  save: "), std::string::npos);
    EXPECT_NE(out.find("jobs: 2  done: 2"), std::string::npos) << out;
    ASSERT_EQ(Cli({"run"}, &out), 0) << out;
    // A "run" with no waiting job still exits 0 and says so.
    EXPECT_NE(out.find("No job waits"), std::string::npos) << out;
}

} // namespace
} // namespace tq::test
