#pragma once
// The two per-site caches of the FTP client, kept in the site's working folder W:
//   W/LST/index.dat, W/LST/N.lst  the last listing of each remote directory: first line
//                                  the directory, then the listing text as received
//   W/UPD/index.dat, W/UPD/N.dat  per remote directory, date and size of every file
//                                  uploaded there (INI section "Data", key = the name in
//                                  upper case, value "Y_M_D_h_m_size")
// The index files are those of DirBuff.h.
//
// Several session drivers of one site (the transfer queue runs many, in threads and in
// other processes) write these files at once. Every writer here therefore takes the
// site folder's lock (TSiteFolderLock), reloads the index from disk under it, creates
// new cache files exclusively and writes whole files through a temporary sibling that
// is renamed over the old one. Readers take no lock: a file is always seen whole.
//
// Sessions that are not saved sites share the working folder "1111"; they get no
// cache at all (SiteCacheFolder answers nullopt), so one such session can never show
// another server's listing.

#include "ftp/DirBuff.h"
#include "ftp/FtpParse.h"
#include "foundation/TQNFileData.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tq {

struct TFTPMangeData;

inline constexpr const char* kListCacheFolderName = "LST";
inline constexpr const char* kUploadRecordFolderName = "UPD";
inline constexpr const char* kDirBuffIndexName = "index.dat";
// SiteID and DataDir of a site record that was never saved (the record defaults).
inline constexpr int32_t kUnsavedSiteID = 1111;
inline constexpr const char* kUnsavedSiteDataDir = "1111";

// The session's name filter (the site's masks): keep an entry when it answers true.
using TDirBuffFilter = std::function<bool(const std::string& name, bool isDir)>;

// ---- where the caches live ----

// The working folder whose caches a session of this site may use: nullopt for a
// session that is not a saved site (SiteID or DataDir 1111) and for a record whose
// DataDir is no plain decimal number (SiteFolderPath). The session driver asks this
// once per site and keeps no cache when the answer is nullopt.
std::optional<std::string> SiteCacheFolder(const std::string& ftpDataDir, const TFTPMangeData& site);
std::string ListCacheFolder(const std::string& siteFolder);     // W/LST
std::string UploadRecordFolder(const std::string& siteFolder);  // W/UPD
std::string DirBuffIndexFile(const std::string& cacheFolder);   // cacheFolder/index.dat
// Creates W, W/LST and W/UPD when missing.
bool EnsureSiteCacheFolders(const std::string& siteFolder);

// ---- listing cache ----

// After a successful listing of remoteDir: stores the listing text (first line the
// directory) in the directory's cache file, reusing its file when it has one, and
// writes its valid index line. lstIndex is reloaded from disk first, so entries that
// other drivers wrote are kept. False when a file could not be written.
bool SaveCachedListing(const std::string& siteFolder, const std::string& remoteDir,
                       std::string_view listingText, TQNDirBuffList& lstIndex);

// The remote directory's content changed: its entry becomes stale, so the next listing
// goes to the server. lstIndex is reloaded from disk first. False when there was no
// entry or the folder could not be locked.
bool InvalidateCachedListing(const std::string& siteFolder, const std::string& remoteDir,
                             TQNDirBuffList& lstIndex);

// Fills result from the cache file of the first index entry for path (valid or not):
// the first line is skipped; "." and ".." lines and names, lines LineToFileData cannot
// read and entries the filter refuses are left out; every record gets Dir = path.
// False when there is no entry or its file is missing; a file with only its first
// line gives an empty, successful result.
bool LoadCachedListing(const std::string& path, const std::string& lstFolder,
                       const TQNDirBuffList& index, const TDirBuffFilter& filter,
                       uint8_t serverType, TQNFileDataList& result);

// What a driver with UseDirBuffer 1 calls before asking the server: reloads lstIndex,
// and only when the first entry for remoteDir is valid loads it (LoadCachedListing).
// False: ask the server.
bool LookupCachedListing(const std::string& siteFolder, const std::string& remoteDir,
                         TQNDirBuffList& lstIndex, const TDirBuffFilter& filter,
                         uint8_t serverType, TQNFileDataList& result);

// ---- upload records ----

// "%d_%d_%d_%d_%d_%d" of Year, Month, Day, Hour, Minute, FileSize (64-bit).
std::string UploadRecordValue(const TQNFileData& entry);
// Splits value at "_" into Year, Month, Day, Hour, Minute, FileSize, storing each as it
// is read. False for an empty value, a field that is not a plain decimal number or out
// of its range, or a count of fields other than six; the fields read before the
// fault keep their new values, the others stay as they were.
bool ParseUploadRecordValue(std::string_view value, TQNFileData& entry);
// Key = FileName in upper case (ASCII), value = UploadRecordValue.
bool WriteUploadRecord(const TQNFileData& entry, const std::string& recordFile);
// Reads the value for the upper-cased entry.FileName; ParseUploadRecordValue.
bool ReadUploadRecord(TQNFileData& entry, const std::string& recordFile);

// After file was uploaded into remoteDir: writes its record into the directory's
// upload record file (reusing it when there is one) and the valid index line.
// updIndex is reloaded from disk first; a batch driver passes a list of its own that
// it frees afterwards.
bool RecordUpload(const std::string& siteFolder, const std::string& remoteDir,
                  const TQNFileData& file, TQNDirBuffList& updIndex);

// One record per key of the first index entry's file for path: Dir = path, FileName =
// the key (unescaped, so in upper case), date and size from the value (a malformed
// value leaves the defaults); the filter is asked with (name, false). False when there
// is no entry or its file is missing.
bool LoadUploadRecords(const std::string& path, const std::string& updFolder,
                       const TQNDirBuffList& index, const TDirBuffFilter& filter,
                       TQNFileDataList& result);

// ---- clearing and converting ----

// Deletes the site's LST (or UPD) folder with its contents and creates it again empty.
// The folder is made by SiteFolderPath from the stored DataDir: a DataDir that is no
// plain decimal number, or a working folder that is a symbolic link, is refused
// (false) and nothing is deleted.
bool ClearListCache(const std::string& ftpDataDir, const std::string& dataDir);
bool ClearUploadRecords(const std::string& ftpDataDir, const std::string& dataDir);

// Makes the listing cache the upload records: UPD is cleared and updIndex emptied;
// then the listing of every LST entry (valid or not) whose file exists is parsed and
// every entry written as an upload record of that directory, so the next
// synchronisation treats the listed remote files as uploaded. onDir (may be empty)
// is told each directory as it is converted. False when a file could not be written.
bool ConvertListCacheToUploadRecords(const std::string& siteFolder, uint8_t serverType,
                                     TQNDirBuffList& updIndex,
                                     const std::function<void(const std::string& dir)>& onDir);

// ---- display ----

// Readable description of a site's caches. remoteDir empty: one line per cached
// directory (path, valid or stale, cache file, entry count, upload record count).
// Otherwise the directory's cached entries as parsed (type, size, date, name) and its
// upload records.
void DescribeSiteCache(std::ostream& out, const std::string& siteFolder,
                       const std::string& remoteDir, uint8_t serverType = ftpstAutoDetect);

} // namespace tq
