#pragma once
// The two lists kept beside the site store in "ftpData": the one-key synchronisation
// list "UpdataNow.dat" (main sites, each with its mirror sites, each checked or not)
// and the site-to-site transfer list "SiteToSite.dat". Both are INI files with the
// section "data", keyed by the decimal SiteID, keys and values escaped as
// IniWriteText does.

#include <cstdint>
#include <string>
#include <vector>

namespace tq {

constexpr const char* kUpdateNowFile = "UpdataNow.dat";
constexpr const char* kSiteToSiteFile = "SiteToSite.dat";
// Refused when a folder is put on either list.
constexpr const char* kMsgFolderNotListed = "类不可以添加";

struct TOneKeySite {
    int32_t SiteID = 0;
    std::string Name;
    bool Checked = false;                 // included in the next one-key run
    std::vector<TOneKeySite> Mirrors;     // only on main sites
};

// Main sites in file order, each with the mirrors written after it. A mirror before
// any main site becomes a main site; a value without "%%" is an unchecked main site
// named by the whole value. A missing file gives an empty list.
std::vector<TOneKeySite> ReadUpdateNowList(const std::string& fileName);
// Rewrites the list in tree order (each main site, then its mirrors). The old file is
// kept as fileName + "_bak"; the new one replaces it whole. A site ID written before
// is not written again. False when the file could not be written.
bool WriteUpdateNowList(const std::string& fileName, const std::vector<TOneKeySite>& list);

struct TSiteToSiteEntry {
    int32_t SiteID = 0;
    std::string Name;
};

// The sites whose key holds a non-blank value, in file order.
std::vector<TSiteToSiteEntry> ReadSiteToSiteList(const std::string& fileName);
bool WriteSiteToSiteList(const std::string& fileName, const std::vector<TSiteToSiteEntry>& list);

} // namespace tq
