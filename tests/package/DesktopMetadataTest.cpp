// What the desktop and the software centre read of the program: the menu entry and the
// entries the options write (desktop-file-validate), the AppStream metadata (appstreamcli
// validate, offline), and the native-messaging manifests an installation puts where the
// browsers look.

#include "app/nativehost/NativeJson.h"
#include "foundation/Version.h"
#include "platform/DesktopEntries.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tq::test {
namespace {

namespace fs = std::filesystem;

const std::string kSource = TQ_SOURCE_DIR;
const std::string kMetainfo = std::string(TQ_BINARY_DIR) + "/share/metainfo/org.tarvolin.Tarvolin.metainfo.xml";

// The text between the first open and the close after it; "" when either is missing.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t at = text.find(open);
    if (at == std::string::npos) return {};
    const size_t end = text.find(close, at + open.size());
    return end == std::string::npos ? std::string() : text.substr(at + open.size(), end - at - open.size());
}

// Runs a validator; a missing one fails the test (scripts/packages.txt installs them).
int Validate(const std::vector<std::string>& argv, std::string& out) {
    if (FindOnPath(argv[0], std::getenv("PATH") ? std::getenv("PATH") : "").empty()) {
        ADD_FAILURE() << argv[0] << " is not installed (scripts/deps.sh installs it)";
        return -1;
    }
    return RunProgram(argv, &out, "", true);
}

TEST(DesktopMetadataTest, DesktopEntriesPassTheValidator) {
    TempDir dir;
    std::vector<std::string> files{kSource + "/app/tarvolin.desktop"};
    // The link handler and the "open with" entry the options register.
    for (TDesktopEntry entry : {TDesktopEntry::Links, TDesktopEntry::Upload}) {
        const std::string name = entry == TDesktopEntry::Links ? kLinksEntryName : kUploadEntryName;
        WriteFile(dir.file(name), DesktopEntryText(entry, "/usr/bin/tarvolin"));
        files.push_back(dir.file(name));
    }
    for (const std::string& file : files) {
        std::string out;
        EXPECT_EQ(Validate({"desktop-file-validate", file}, out), 0) << file << "\n" << out;
        // Hints are printed too; the entry must give none.
        EXPECT_EQ(out, "") << file;
    }
    const std::string menu = ReadFile(files[0]);
    EXPECT_NE(menu.find("\nCategories=Network;FileTransfer;"), std::string::npos);
}

TEST(DesktopMetadataTest, AppStreamMetadataValidatesAndNamesThisVersion) {
    std::string out;
    EXPECT_EQ(Validate({"appstreamcli", "validate", "--no-net", "--no-color", kMetainfo}, out), 0) << out;
    EXPECT_EQ(out.find("W:"), std::string::npos) << out;
    EXPECT_EQ(out.find("E:"), std::string::npos) << out;

    const std::string xml = ReadFile(kMetainfo);
    // The newest (first) release is the program's version, with its day.
    const std::string release = Between(xml, "<release version=\"", "\"");
    EXPECT_EQ(release, kProgramVersion);
    const std::string day = Between(xml, "<release version=\"" + release + "\" date=\"", "\"");
    EXPECT_EQ(day.size(), 10u) << day;
    EXPECT_EQ(day.find_first_not_of("0123456789-"), std::string::npos) << day;
    // Chinese and English: name, summary, description.
    for (const char* part : {"<name>Tarvolin</name>", "<name xml:lang=\"zh-CN\">云棹</name>", "<summary>",
                             "<summary xml:lang=\"zh-CN\">", "<p xml:lang=\"zh-CN\">",
                             "<category>Network</category>", "<category>FileTransfer</category>",
                             "<content_rating type=\"oars-1.1\"/>"})
        EXPECT_NE(xml.find(part), std::string::npos) << part;
    // It starts the menu entry that exists, and shows screenshots of docs/screenshots.
    const std::string launchable = Between(xml, "<launchable type=\"desktop-id\">", "</launchable>");
    EXPECT_TRUE(fs::exists(kSource + "/app/" + launchable)) << launchable;
    int shots = 0;
    for (size_t at = xml.find("<image"); at != std::string::npos; at = xml.find("<image", at + 1), ++shots) {
        const std::string url = Between(xml.substr(at), ">", "</image>");
        const size_t slash = url.rfind("/screenshots/");
        ASSERT_NE(slash, std::string::npos) << url;
        EXPECT_TRUE(fs::exists(kSource + "/docs/screenshots/" + url.substr(slash + 13))) << url;
    }
    EXPECT_GE(shots, 1);
}

std::string Str(const TJsonValue& object, const char* key) {
    const TJsonValue* v = object.Find(key);
    return v != nullptr && v->Type == TJsonType::String ? v->String : "(none)";
}

std::vector<std::string> Strings(const TJsonValue& object, const char* key) {
    std::vector<std::string> out;
    if (const TJsonValue* a = object.Find(key))
        for (const TJsonValue& item : a->Items) out.push_back(item.String);
    return out;
}

TEST(DesktopMetadataTest, SystemHostManifestsLetInOurExtensionsOnly) {
    // Chromium's ID of the unpacked extension: the SHA-256 of its manifest's key, 32 hex
    // digits written a-p.
    std::string id;
    ASSERT_EQ(RunProgram({"bash", "-c",
                          "set -o pipefail; sed -n 's/^ *\"key\": *\"\\([^\"]*\\)\".*/\\1/p' \"$0\" | base64 -d | "
                          "sha256sum | cut -c1-32 | tr 0-9a-f a-p | tr -d '\\n'",
                          kSource + "/browser/chromium/manifest.json"},
                         &id),
              0);
    ASSERT_EQ(id.size(), 32u) << id;
    TJsonValue firefoxExtension;
    std::string error;
    ASSERT_TRUE(ParseJson(ReadFile(kSource + "/browser/firefox/manifest.json"), firefoxExtension, error)) << error;
    const TJsonValue* gecko = firefoxExtension.Find("browser_specific_settings");
    gecko = gecko ? gecko->Find("gecko") : nullptr;
    ASSERT_NE(gecko, nullptr);

    const std::string dir = std::string(TQ_BINARY_DIR) + "/share/native-messaging/";
    for (const char* browser : {"chromium", "firefox"}) {
        SCOPED_TRACE(browser);
        TJsonValue m;
        ASSERT_TRUE(ParseJson(ReadFile(dir + browser + "/org.tarvolin.host.json"), m, error)) << error;
        EXPECT_EQ(Str(m, "name"), "org.tarvolin.host");
        EXPECT_EQ(Str(m, "type"), "stdio");
        EXPECT_EQ(Str(m, "path"), std::string(TQ_INSTALL_BINDIR) + "/tarvolin-native-host");
        if (std::string(browser) == "chromium") {
            EXPECT_EQ(Strings(m, "allowed_origins"), std::vector<std::string>{"chrome-extension://" + id + "/"});
            EXPECT_EQ(m.Find("allowed_extensions"), nullptr);
        } else {
            EXPECT_EQ(Strings(m, "allowed_extensions"), std::vector<std::string>{Str(*gecko, "id")});
            EXPECT_EQ(m.Find("allowed_origins"), nullptr);
        }
    }
}

} // namespace
} // namespace tq::test
