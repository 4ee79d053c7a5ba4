#pragma once
// A download job on a URL over TLS (https://, ftps://, ftpes://), run by a job driver
// with the trust its TLS connections are given.

#include "foundation/UrlUtils.h"
#include "tests/integration/CliDriveJob.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tq::test {

struct TlsDriveJob : DriveJob {
    TTransferTrust trust;

    TlsDriveJob(const std::string& url, const std::string& fileName, int maxConnections, std::string caFile = {})
        : DriveJob(url, fileName, maxConnections)
    {
        TURLInfo info;
        job.Protocol = IsFtpKind(AnalyseURL(url, info)) ? 1 : 3;
        trust.CaFile = std::move(caFile);
    }

    // As DriveJob::Run, with the trust in the settings.
    void Run(bool fresh = true, const std::function<void(QNCliDrive&)>& during = {},
             std::chrono::seconds limit = std::chrono::seconds(60))
    {
        QNCliDrive drive(job, dir.file("store"));
        TDriverSettings s;
        s.Passive = settings.Passive;
        if (settings.HttpProxy)
            s.HttpProxy = std::make_unique<TproxyData>(*settings.HttpProxy);
        if (settings.FtpProxy)
            s.FtpProxy = std::make_unique<TproxyData>(*settings.FtpProxy);
        s.TlsCaFile = trust.CaFile;
        s.TlsInsecure = trust.Insecure;
        drive.Configure(std::move(s));
        ASSERT_TRUE(drive.OpenJob(job.Protocol, fresh));
        drive.StartThread();
        if (during)
            during(drive);
        EXPECT_TRUE(drive.WaitEnded(limit));
        peak = drive.PeakConnections();
        logs = drive.CopyConnLogs();
    }
};

inline size_t CountLogged(const std::vector<std::vector<std::string>>& logs, const std::string& text)
{
    size_t n = 0;
    for (const auto& log : logs)
        for (const auto& line : log)
            n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

} // namespace tq::test
