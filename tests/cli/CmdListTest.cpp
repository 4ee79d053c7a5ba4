/*
 * Checks the CLI's list command. With no store it prints the default category tree and creates
 * nothing; with a store built in-process holding two running jobs and one done job, it prints each
 * category with its save path and counts, then its jobs in saved order, leaving DownLoad.dat
 * unchanged. A category ID narrows the output; malformed or unknown IDs exit with 2.
 */
#include "download/TQNDataSaveUnit.h"

#include "foundation/PathUtils.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tq::test {
namespace {

TEST(CmdListTest, MissingStoreShowsTheDefaultTreeAndCreatesNothing) {
    TempDir dir;
    std::string out;
    ASSERT_EQ(RunProgram({TQ_CLI_PATH, "--data", dir.file("work"), "list"}, &out), 0);
    EXPECT_NE(out.find("No download store"), std::string::npos) << out;
    EXPECT_NE(out.find("[201] 正在下载"), std::string::npos) << out;
    EXPECT_NE(out.find("  [10012] 我的游戏"), std::string::npos) << out;
    // list only reads: the data folder it was pointed at must still not exist afterwards.
    EXPECT_FALSE(EntryExists(dir.file("work")));
}

TEST(CmdListTest, PrintsCategoriesAndTheirJobs) {
    TempDir dir;
    const std::string storeDir = dir.file("DownLoad");
    {
        TQNDataSaveTree store;
        // OpenStore returns the running category the jobs are added to; /srv/dl reappears as each
        // category's save path in the output.
        TQNIndexData* active = store.OpenStore(storeDir, "/srv/dl");
        ASSERT_NE(active, nullptr);
        for (const char* url : {"http://127.0.0.1/a.iso", "http://127.0.0.1/b.iso"}) {
            auto job = NewJobData();
            job->Data->URL = url;
            job->Data->FileName = std::string(url).substr(17);
            // 5 << 30 computed in 64 bits is 5368709120, the size the output line must show.
            job->Data->FileSize = int64_t{5} << 30;
            job->Data->DoneSize = 4096;
            // State 6 prints as stopped; the done job's state 3 prints as completed.
            job->Data->State = 6;
            store.AddNode(active, *job, -1, active->DataFile.get());
            store.JobList.push_back(std::move(job));
        }
        auto done = NewJobData();
        done->Data->URL = "ftp://127.0.0.1/c.txt";
        done->Data->FileName = "c.txt";
        done->Data->State = 3;
        store.AddNode(store.FindClass(202), *done, -1, nullptr);
        store.SaveTree();
        // Swapping the in-memory order and saving it puts b.iso before a.iso in the stored running
        // list, which the printed order must follow.
        std::swap(store.JobList[0], store.JobList[1]);
        store.SaveJobOrder();
    }
    // Snapshot of the index file, compared after list to show it wrote nothing.
    const std::string before = ReadFile(storeDir + "/DownLoad.dat");
    std::string out;
    ASSERT_EQ(RunProgram({TQ_CLI_PATH, "--data", dir.path(), "list"}, &out), 0) << out;
    EXPECT_NE(out.find("[201] 正在下载 (running)  save: /srv/dl  jobs: 2  done: 0"), std::string::npos) << out;
    EXPECT_NE(out.find("[202] 下载完成  save: /srv/dl  jobs: 1  done: 1"), std::string::npos) << out;
    EXPECT_NE(out.find("10013  stopped    size 5368709120  done 4096  a.iso  http://127.0.0.1/a.iso"),
              std::string::npos) << out;
    EXPECT_LT(out.find("b.iso"), out.find("a.iso")) << "running list in its saved order";
    EXPECT_NE(out.find("completed  size 0  done 0  c.txt  ftp://127.0.0.1/c.txt"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(storeDir + "/DownLoad.dat"), before);

    // One category: its line and its jobs, nothing of the others.
    ASSERT_EQ(RunProgram({TQ_CLI_PATH, "--data", dir.path(), "list", "202"}, &out), 0) << out;
    EXPECT_EQ(out.find("[201]"), std::string::npos) << out;
    EXPECT_NE(out.find("[202] 下载完成"), std::string::npos) << out;
    EXPECT_NE(out.find("c.txt"), std::string::npos) << out;
    EXPECT_EQ(out.find("a.iso"), std::string::npos) << out;

    // An extra word, zero, two IDs, a negative and an unknown ID are each refused with exit code
    // 2.
    const std::vector<std::vector<std::string>> bad{{"extra"}, {"0"}, {"202", "203"}, {"-5"}, {"99999"}};
    for (const std::vector<std::string>& args : bad) {
        std::vector<std::string> argv{TQ_CLI_PATH, "--data", dir.path(), "list"};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(RunProgram(argv, &out), 2) << args.back();
    }
}

} // namespace
} // namespace tq::test
