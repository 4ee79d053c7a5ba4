// The Firefox build of the extension under Mozilla's linter, web-ext lint: no error, no
// warning, no notice. web-ext comes from npm, installed once into a cache folder of the
// build; where npm is missing or cannot fetch it, the test is skipped and says why.

#include "app/nativehost/NativeJson.h"
#include "platform/DesktopEntries.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tq::test {
namespace {

namespace fs = std::filesystem;

// The version the extension is checked with: a newer web-ext may know newer rules.
constexpr const char* kWebExt = "web-ext@10.9.0";

TEST(WebExtLintTest, FirefoxExtensionPassesTheLinter) {
    const char* path = std::getenv("PATH");
    if (FindOnPath("npm", path ? path : "").empty())
        GTEST_SKIP() << "npm is not installed: web-ext lint was not run on the Firefox extension";
    const std::string cache = std::string(TQ_BINARY_DIR) + "/npm-cache/" + kWebExt;
    const std::string webExt = cache + "/node_modules/.bin/web-ext";
    if (!fs::exists(webExt)) {
        std::string out;
        const int rc = RunProgram({"npm", "install", "--no-audit", "--no-fund", "--no-save", "--loglevel=error",
                                   "--fetch-retries=1", "--fetch-timeout=60000", "--prefix", cache, kWebExt},
                                  &out, "", true);
        if (rc != 0 || !fs::exists(webExt))
            GTEST_SKIP() << "npm could not install " << kWebExt << " (exit code " << rc
                         << "): web-ext lint was not run\n" << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    }

    // The extension as Firefox loads it: the shared files and Firefox's manifest.
    TempDir dir;
    const std::string source = dir.file("firefox");
    fs::copy(std::string(TQ_SOURCE_DIR) + "/browser/common", source, fs::copy_options::recursive);
    fs::copy_file(std::string(TQ_SOURCE_DIR) + "/browser/firefox/manifest.json", source + "/manifest.json");

    std::string out;
    const int rc = RunProgram({webExt, "lint", "--source-dir", source, "--output", "json", "--no-input",
                               "--no-config-discovery"},
                              &out, "", false, {"HOME=" + dir.path(), "npm_config_update_notifier=false"});
    TJsonValue report;
    std::string error;
    ASSERT_TRUE(ParseJson(out, report, error)) << error << "\n" << out;
    EXPECT_EQ(rc, 0) << out;
    const TJsonValue* summary = report.Find("summary");
    ASSERT_NE(summary, nullptr) << out;
    for (const char* kind : {"errors", "warnings", "notices"}) {
        const TJsonValue* n = summary->Find(kind);
        ASSERT_NE(n, nullptr) << kind;
        EXPECT_EQ(n->Number, 0) << kind << ":\n" << out;
    }
}

} // namespace
} // namespace tq::test
