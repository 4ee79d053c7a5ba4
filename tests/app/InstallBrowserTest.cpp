// scripts/install-browser.sh in a home of its own: the host manifests the browsers read
// (valid JSON naming the host and the one extension each browser may let in) and the
// extension folders, whose manifests name only files that are there.

#include "app/nativehost/NativeJson.h"
#include "app/nativehost/NativeRequest.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tq::test {
namespace {

namespace fs = std::filesystem;

// The ID Chromium gives the unpacked extension, worked out once from the "key" of
// browser/chromium/manifest.json with openssl (SHA-256 of the key, 32 hex digits as a-p).
constexpr const char* kChromiumId = "nejdfiapgnjielmahdkihkkcpjhpnfpm";
// The only extension the Firefox host manifest may let in.
constexpr const char* kFirefoxId = "handover@tarvolin.org";

// A parse failure is a non-fatal failure naming the file; the default value is returned so the
// remaining checks still run.
TJsonValue ReadJson(const std::string& path) {
    TJsonValue v;
    std::string error;
    EXPECT_TRUE(ParseJson(ReadFile(path), v, error)) << path << ": " << error;
    return v;
}

// "(none)" stands for a missing or non-string member, so a failed comparison shows a readable
// value.
std::string Str(const TJsonValue& object, const char* key) {
    const TJsonValue* v = object.Find(key);
    return v != nullptr && v->Type == TJsonType::String ? v->String : "(none)";
}

// A null array gives an empty list; each item's String is taken whatever its type.
std::vector<std::string> Strings(const TJsonValue* array) {
    std::vector<std::string> out;
    if (array != nullptr)
        for (const TJsonValue& item : array->Items) out.push_back(item.String);
    return out;
}

class InstallBrowserTest : public ::testing::Test {
protected:
    // Runs the script under bash with HOME and both XDG folders inside the temporary home, so
    // every file it writes lands there. The output is kept for failure messages.
    int Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"bash", std::string(TQ_SOURCE_DIR) + "/scripts/install-browser.sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        const int rc = RunProgram(argv, &out, "", true,
                                  {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + home_.file("config"),
                                   "XDG_DATA_HOME=" + home_.file("share")});
        output_ = out;
        return rc;
    }

    // The Firefox manifest comes first and the two Chromium-family manifests after it; the tests
    // rely on this order.
    std::vector<std::string> HostManifests() const {
        return {home_.file(".mozilla/native-messaging-hosts/org.tarvolin.host.json"),
                home_.file("config/chromium/NativeMessagingHosts/org.tarvolin.host.json"),
                home_.file("config/google-chrome/NativeMessagingHosts/org.tarvolin.host.json")};
    }

    TempDir home_;
    std::string output_;
};

TEST_F(InstallBrowserTest, HostManifestsNameTheHostAndTheExtension) {
    // A folder name JSON must escape.
    const std::string dir = home_.file("build \"x\" \\ 云");
    fs::create_directories(dir);
    const std::string host = dir + "/tarvolin-native-host";
    fs::copy_file(TQ_NATIVE_HOST_PATH, host);
    ASSERT_EQ(Run({host}), 0) << output_;

    const std::vector<std::string> manifests = HostManifests();
    for (const std::string& path : manifests) {
        SCOPED_TRACE(path);
        const TJsonValue m = ReadJson(path);
        EXPECT_EQ(Str(m, "name"), kNativeHostName);
        EXPECT_EQ(Str(m, "path"), host);
        EXPECT_EQ(Str(m, "type"), "stdio");
        // Each manifest must be mode 0644: owner read-write, everyone else read-only.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
    EXPECT_EQ(Strings(ReadJson(manifests[0]).Find("allowed_extensions")), std::vector<std::string>{kFirefoxId});
    for (size_t i = 1; i < manifests.size(); ++i)
        EXPECT_EQ(Strings(ReadJson(manifests[i]).Find("allowed_origins")),
                  std::vector<std::string>{std::string("chrome-extension://") + kChromiumId + "/"});

    // Removal must delete every host manifest and the shared extension folder.
    ASSERT_EQ(Run({"--remove"}), 0) << output_;
    for (const std::string& path : manifests) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(home_.file("share/tarvolin-browser")));
}

TEST_F(InstallBrowserTest, ExtensionFoldersHoldWhatTheirManifestsName) {
    ASSERT_EQ(Run({TQ_NATIVE_HOST_PATH}), 0) << output_;
    for (const std::string browser : {"chromium", "firefox"}) {
        SCOPED_TRACE(browser);
        const std::string folder = home_.file("share/tarvolin-browser/" + browser);
        const TJsonValue m = ReadJson(folder + "/manifest.json");
        // The installed manifest is a byte-for-byte copy of the one in the source tree.
        EXPECT_EQ(ReadFile(folder + "/manifest.json"),
                  ReadFile(std::string(TQ_SOURCE_DIR) + "/browser/" + browser + "/manifest.json"));
        std::vector<std::string> named;
        const TJsonValue* background = m.Find("background");
        ASSERT_NE(background, nullptr);
        // Whichever form of background the manifest uses (service_worker or scripts), it must name
        // exactly background.js.
        if (const TJsonValue* worker = background->Find("service_worker")) named.push_back(worker->String);
        for (const std::string& s : Strings(background->Find("scripts"))) named.push_back(s);
        EXPECT_EQ(named, std::vector<std::string>{"background.js"});
        ASSERT_NE(m.Find("options_ui"), nullptr);
        named.push_back(Str(*m.Find("options_ui"), "page"));
        ASSERT_NE(m.Find("icons"), nullptr);
        for (const auto& [size, icon] : m.Find("icons")->Members) named.push_back(icon.String);
        for (const std::string& file : named) EXPECT_TRUE(fs::is_regular_file(folder + "/" + file)) << file;
        // The scripts talk to the host by the name the manifests give it.
        for (const std::string script : {"background.js", "options.js"})
            EXPECT_NE(ReadFile(folder + "/" + script).find(std::string("\"") + kNativeHostName + "\""),
                      std::string::npos)
                << script;
    }
    // The script must print the Chromium extension ID.
    EXPECT_NE(output_.find(kChromiumId), std::string::npos) << output_;
}

TEST_F(InstallBrowserTest, RefusesAMissingHost) {
    // A missing host program gives exit status 1 and a message, and no manifest is written.
    EXPECT_EQ(Run({home_.file("no-such-host")}), 1);
    EXPECT_NE(output_.find("no program at"), std::string::npos) << output_;
    for (const std::string& path : HostManifests()) EXPECT_FALSE(fs::exists(path)) << path;
}

} // namespace
} // namespace tq::test
