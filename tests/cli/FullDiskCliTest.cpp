// tarvolin-cli on a full disk: the data folder, the registry or a download's folder on a
// small tmpfs that is filled up (mounted in a private mount namespace). Every command
// ends with exit code 1 and says what it could not write; nothing stored before is lost.

#include "tests/support/HttpServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <sys/stat.h>

namespace tq::test {
namespace {

// Runs script with sh as root of a new user and mount namespace, the CLI as $1 and the
// test's folder as $2 (a tmpfs goes on $2/<name> with "disk NAME SIZE"). Each "run NAME
// COMMAND..." writes the command's output to $2/out/NAME and its exit code to the
// result. False when this machine allows no user namespaces.
class FullDisk {
public:
    bool Run(const std::string& script) {
        ::mkdir(dir.file("out").c_str(), 0700);
        const std::string prelude =
            "set -u\n"
            "C=$1; T=$2\n"
            "disk() { mkdir -p $T/$1 && mount -t tmpfs -o size=$2 tmpfs $T/$1 || exit 90; }\n"
            "fill() { dd if=/dev/zero of=$T/$1/fill bs=4k >/dev/null 2>&1; }\n"
            "run() { n=$1; shift; \"$@\" >$T/out/$n 2>&1; echo \"$n $?\" >>$T/out/codes; }\n";
        std::string out;
        const int rc = RunProgram({"unshare", "-rm", "sh", "-c", prelude + script, "sh", TQ_CLI_PATH, dir.path()},
                                  &out, "", true);
        if (rc == 90 || out.find("unshare") != std::string::npos) {
            why = out;
            return false;
        }
        EXPECT_EQ(rc, 0) << out;
        std::istringstream lines(ReadFile(dir.file("out/codes")));
        std::string name;
        int code = 0;
        while (lines >> name >> code) codes[name] = code;
        return true;
    }
    std::string Out(const std::string& name) const { return ReadFile(dir.file("out/" + name)); }

    TempDir dir;
    std::map<std::string, int> codes;
    std::string why;
};

TEST(FullDiskCli, DataFolderAndRegistryFullGiveExitOneWithTheCauseAndKeepWhatWasStored) {
    FullDisk f;
    const bool ran = f.Run(
        // The data folder: a site and a job stored first, then the disk is filled.
        "disk data 512k\n"
        "run pre-site $C --registry $T/out/reg.db --data $T/data site add --name keep ftp://keep.example\n"
        "run pre-add $C --registry $T/out/reg.db --data $T/data add http://127.0.0.1:9/a.bin -d $T/out\n"
        "fill data\n"
        "run add $C --registry $T/out/reg.db --data $T/data add http://127.0.0.1:9/b.bin -d $T/out\n"
        "run get $C --registry $T/out/reg.db --data $T/data get http://127.0.0.1:9/c.bin -d $T/out\n"
        "run site-add $C --registry $T/out/reg.db --data $T/data site add --name new ftp://new.example\n"
        "run site-edit $C --registry $T/out/reg.db --data $T/data site edit keep --remote /elsewhere\n"
        "run site-list $C --registry $T/out/reg.db --data $T/data site list\n"
        "run list $C --registry $T/out/reg.db --data $T/data list\n"
        // The registry: a value stored first, then its disk is filled.
        "disk reg 512k\n"
        "run pre-options $C --registry $T/reg/r.db --data $T/out/data options MaxCanRunJob 7\n"
        "fill reg\n"
        "run options $C --registry $T/reg/r.db --data $T/out/data options MaxCanRunJob 9\n"
        "run reg-add $C --registry $T/reg/r.db --data $T/out/data add http://127.0.0.1:9/d.bin -d $T/out\n"
        "run reg-get $C --registry $T/reg/r.db --data $T/out/data get http://127.0.0.1:9/e.bin -d $T/out\n"
        "run reg-site $C --registry $T/reg/r.db --data $T/out/data site add --name s ftp://s.example\n"
        "rm $T/reg/fill\n"
        "run options-after $C --registry $T/reg/r.db --data $T/out/data options MaxCanRunJob\n");
    if (!ran) GTEST_SKIP() << "no user namespaces here (unshare -rm): " << f.why;

    for (const char* before : {"pre-site", "pre-add", "pre-options"}) EXPECT_EQ(f.codes[before], 0) << f.Out(before);
    for (const char* failed : {"add", "get", "site-add", "site-edit", "options", "reg-add", "reg-get"}) {
        EXPECT_EQ(f.codes[failed], 1) << failed << ": " << f.Out(failed);
        EXPECT_NE(f.Out(failed).find("No space left on device"), std::string::npos) << failed << ": " << f.Out(failed);
    }
    // The data folder's files by name; the registry by its path.
    EXPECT_NE(f.Out("add").find("/data/DownLoad/"), std::string::npos) << f.Out("add");
    EXPECT_NE(f.Out("site-add").find("/data/ftpData/"), std::string::npos) << f.Out("site-add");
    EXPECT_NE(f.Out("reg-add").find("/reg/r.db"), std::string::npos) << f.Out("reg-add");
    // The site store does not need the registry.
    EXPECT_EQ(f.codes["reg-site"], 0) << f.Out("reg-site");

    // What was stored before the disks filled is all there.
    EXPECT_EQ(f.codes["site-list"], 0) << f.Out("site-list");
    EXPECT_NE(f.Out("site-list").find("site    keep  ftp://keep.example:21"), std::string::npos) << f.Out("site-list");
    EXPECT_EQ(f.Out("site-list").find("new"), std::string::npos) << f.Out("site-list");
    EXPECT_EQ(f.codes["list"], 0) << f.Out("list");
    EXPECT_NE(f.Out("list").find("a.bin"), std::string::npos) << f.Out("list");
    EXPECT_EQ(f.codes["options-after"], 0) << f.Out("options-after");
    EXPECT_NE(f.Out("options-after").find("7"), std::string::npos) << f.Out("options-after");
}

// A download whose folder fills up while it runs (the partial file is sparse: the
// writes fail part way) fails with the driver's own words and exit code 1.
TEST(FullDiskCli, DownloadFolderFillingUpFailsTheJob) {
    Nginx nginx;
    nginx.AddFile("big.bin", PatternBytes(4 << 20));
    ASSERT_TRUE(nginx.Start("")) << nginx.Why();
    FullDisk f;
    const bool ran = f.Run("disk dl 1m\n"
                           "run get $C --registry $T/out/reg.db --data $T/out/data get -n 2 http://127.0.0.1:" +
                           std::to_string(nginx.Port()) + "/big.bin -d $T/dl\n"
                           "run list $C --registry $T/out/reg.db --data $T/out/data list\n");
    if (!ran) GTEST_SKIP() << "no user namespaces here (unshare -rm): " << f.why;
    EXPECT_EQ(f.codes["get"], 1) << f.Out("get");
    EXPECT_NE(f.Out("get").find("big.bin failed: "), std::string::npos) << f.Out("get");
    EXPECT_NE(f.Out("get").find("磁盘已满, 本任务还需要 "), std::string::npos) << f.Out("get");
    EXPECT_EQ(f.codes["list"], 0) << f.Out("list");
    EXPECT_NE(f.Out("list").find("big.bin"), std::string::npos) << "the job stays, to be resumed: " << f.Out("list");
}

} // namespace
} // namespace tq::test
