/*
 * Reads and rewrites the one-key list and the site-to-site list, both INI files whose [data] keys
 * are decimal site IDs. ReadSection gives the keys in file order with decoded values, and both
 * readers build their entries from it. The writers build the whole file text in memory, drop
 * repeated IDs through AddLine, and pass it to ReplaceList, which keeps the previous file as
 * "_bak" before replacing it.
 */
#include "ftp/SiteLists.h"

#include <set>

#include "foundation/IniFile.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "store/QNRecordFile.h"

namespace tq {

namespace {

constexpr const char* kSection = "data";
constexpr const char* kChecked = "_Y_";
constexpr const char* kMirror = "_B_";
constexpr const char* kNameSeparator = "%%";

// The site IDs of the section in file order, with their decoded values.
std::vector<std::pair<int32_t, std::string>> ReadSection(const std::string& fileName) {
    std::vector<std::pair<int32_t, std::string>> entries;
    if (!FileExists(fileName)) return entries;
    std::vector<std::string> keys;
    IniReadKeys(fileName, kSection, keys);
    for (const std::string& raw : keys) {
        const std::string key = Trim(DecodeIniText(raw));
        // Only 1 to 9 digits pass, so std::stoi cannot throw or overflow: "007" reads as 7, while
        // "-3" or "12a" is skipped.
        if (key.empty() || key.size() > 9 || key.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The value is looked up by the raw key as the file spells it, not by the decoded one.
        entries.emplace_back(std::stoi(key), DecodeIniText(IniReadRaw(kSection, raw, "", false, fileName)));
    }
    return entries;
}

void AddLine(std::string& text, std::set<int32_t>& written, int32_t id, const std::string& value) {
    // The first entry for an ID wins; a later duplicate is dropped without notice.
    if (!written.insert(id).second) return;
    text += EncodeIniText(std::to_string(id)) + "=" + EncodeIniText(value) + "\n";
}

bool ReplaceList(const std::string& fileName, const std::string& text) {
    try {
        // The old list stays beside the new one, as it always did.
        if (FileExists(fileName)) ReplaceFileAtomically(fileName + "_bak", ReadWholeFile(fileName));
        ReplaceFileAtomically(fileName, text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::vector<TOneKeySite> ReadUpdateNowList(const std::string& fileName) {
    std::vector<TOneKeySite> list;
    for (const auto& [id, value] : ReadSection(fileName)) {
        TOneKeySite site;
        site.SiteID = id;
        const size_t sep = value.find(kNameSeparator);
        bool mirror = false;
        if (sep == std::string::npos) {
            site.Name = value;
        } else {
            // Only the prefix carries flags: a name may hold "_Y_" itself.
            const std::string prefix = value.substr(0, sep);
            site.Name = value.substr(sep + 2);
            site.Checked = prefix.find(kChecked) != std::string::npos;
            mirror = prefix.find(kMirror) != std::string::npos;
        }
        // A mirror joins the main site read just before it; with none yet, it becomes a main site
        // of its own.
        if (mirror && !list.empty())
            list.back().Mirrors.push_back(std::move(site));
        else
            list.push_back(std::move(site));
    }
    return list;
}

bool WriteUpdateNowList(const std::string& fileName, const std::vector<TOneKeySite>& list) {
    std::string text = std::string("[") + kSection + "]\n";
    std::set<int32_t> written;
    for (const TOneKeySite& main : list) {
        // A main site is written as "_Y_%%Name" when checked and "%%Name" when not; a mirror's
        // prefix also holds "_B_", which the reader looks for.
        AddLine(text, written, main.SiteID, std::string(main.Checked ? kChecked : "") + kNameSeparator + main.Name);
        for (const TOneKeySite& m : main.Mirrors)
            AddLine(text, written, m.SiteID,
                    std::string(m.Checked ? "_Y_&&_B_" : "&&_B_") + kNameSeparator + m.Name);
    }
    return ReplaceList(fileName, text);
}

std::vector<TSiteToSiteEntry> ReadSiteToSiteList(const std::string& fileName) {
    std::vector<TSiteToSiteEntry> list;
    for (const auto& [id, value] : ReadSection(fileName))
        if (!Trim(value).empty()) list.push_back({id, value});
    return list;
}

bool WriteSiteToSiteList(const std::string& fileName, const std::vector<TSiteToSiteEntry>& list) {
    std::string text = std::string("[") + kSection + "]\n";
    std::set<int32_t> written;
    for (const TSiteToSiteEntry& e : list)
        if (!Trim(e.Name).empty()) AddLine(text, written, e.SiteID, e.Name);
    return ReplaceList(fileName, text);
}

} // namespace tq
