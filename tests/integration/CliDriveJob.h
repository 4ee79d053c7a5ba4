#pragma once
// One download job in a temporary save folder and store, run by a job driver to its end.

#include "download/JobFiles.h"
#include "download/QNCliDrive.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace tq::test {

struct DriveJob {
    TempDir dir;
    TDLMangeData job;
    TDriverSettings settings;
    int32_t peak = 0;
    std::vector<std::vector<std::string>> logs;

    DriveJob()
    {
        std::filesystem::create_directories(dir.file("save"));
        std::filesystem::create_directories(dir.file("store"));
    }

    DriveJob(const std::string& url, const std::string& fileName, int maxConnections) : DriveJob()
    {
        Prepare(url, fileName, maxConnections);
    }

    void Prepare(const std::string& url, const std::string& fileName, int maxConnections)
    {
        job.URL = url;
        job.Protocol = url.rfind("ftp://", 0) == 0 ? 1 : 2;
        job.SavePath = dir.file("save");
        job.FileName = fileName;
        job.TempFileName = fileName + "." + kPartialFileExt;
        job.BlockFileName = "1.blk";
        job.MaxConnections = maxConnections;
        job.RetryDelay = 0;
        // The program's options always give a data time-out (90 s by default): a range
        // whose server goes silent is cut and fetched again instead of holding the job.
        job.DataTimeout = 20;
    }

    static std::string LastLines(const std::vector<std::vector<std::string>>& logs, size_t n)
    {
        std::string text;
        for (size_t c = 0; c < logs.size(); ++c) {
            text += "connection " + std::to_string(c) + ":\n";
            for (size_t i = logs[c].size() > n ? logs[c].size() - n : 0; i < logs[c].size(); ++i)
                text += "  " + logs[c][i] + "\n";
        }
        return text;
    }

    std::string Saved() const { return ReadFile(dir.file("save/" + job.FileName)); }

    // Runs one driver on the job; during is called on the test's thread while it runs.
    void Run(bool fresh = true, const std::function<void(QNCliDrive&)>& during = {},
             std::chrono::seconds limit = std::chrono::seconds(60))
    {
        QNCliDrive drive(job, dir.file("store"));
        TDriverSettings copy;
        copy.AnonPassword = settings.AnonPassword;
        copy.CheckDisk = settings.CheckDisk;
        copy.Passive = settings.Passive;
        copy.HttpAgent = settings.HttpAgent;
        copy.HttpCookie = settings.HttpCookie;
        copy.HttpHeaders = settings.HttpHeaders;
        if (settings.HttpProxy)
            copy.HttpProxy = std::make_unique<TproxyData>(*settings.HttpProxy);
        if (settings.FtpProxy)
            copy.FtpProxy = std::make_unique<TproxyData>(*settings.FtpProxy);
        for (const auto& p : settings.ProxyList)
            copy.ProxyList.push_back(std::make_unique<TproxyData>(*p));
        drive.Configure(std::move(copy));
        ASSERT_TRUE(drive.OpenJob(job.Protocol, fresh));
        drive.StartThread();
        if (during)
            during(drive);
        const bool ended = drive.WaitEnded(limit);
        // A job that hangs shows what each connection did last.
        EXPECT_TRUE(ended) << (ended ? std::string() : LastLines(drive.CopyConnLogs(), 20));
        EXPECT_TRUE(drive.Ended());
        peak = drive.PeakConnections();
        logs = drive.CopyConnLogs();
    }
};

inline std::unique_ptr<TproxyData> MakeProxy(int32_t type, int port)
{
    auto p = std::make_unique<TproxyData>();
    p->Type = type;
    p->ServerName = "127.0.0.1";
    p->ServerPort = std::to_string(port);
    return p;
}

} // namespace tq::test
