/*
 * Builds default site records, copies them while keeping their store position and session fields,
 * and writes and reads their stored form: a fixed numeric part followed by Strings, with the
 * password scrambled. Option slots are reached only through range-checked accessors. The
 * encryption setting sits on top of these accessors, and so does the rule that refuses
 * site-to-site transfer when either site is encrypted.
 */
#include "ftp/FtpMange.h"

#include "foundation/Scramble.h"

#include <cstdlib>

namespace tq {

namespace {

// The user's documents folder: XDG_DOCUMENTS_DIR is not read here (that needs the
// user-dirs file); HOME/Documents when HOME is known, else the temporary folder.
std::string DefaultLocalPath() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unknown, just as an unset one does.
    if (home && *home) return std::string(home) + "/Documents";
    return "/tmp";
}

// One default per option slot, copied whole into each new record by NewFTPMangeData.
constexpr std::array<int32_t, kSiteOptionCount> kDefaultOptions = {
    1, 0, 1, 0, 0, 1, 6, 5, 1, 1,      // 0..9
    5000, 0, 1, 0, 1, 0, 3, 7, 1, 0,   // 10..19
    1, 0, 0, 0, 0, 0, 0, 0, 0,         // 20..28
    0, 0, 0, 0, 0, 0,                  // 29..34 reserved
};

} // namespace

std::unique_ptr<TFTPMangeData> NewFTPMangeData() {
    auto d = std::make_unique<TFTPMangeData>();
    d->Options = kDefaultOptions;
    // Encryption is set explicitly after the table is copied, so a new site starts plain
    // regardless of the table's value.
    SetSiteEncryption(*d, TFtpEncryption::Plain);
    d->PassWord = kAnonymousPassword;
    d->LocalPath = DefaultLocalPath();
    return d;
}

void FreeFTPMangeData(std::unique_ptr<TFTPMangeData>& data) { data.reset(); }

void CopyFTPMangeData(const TFTPMangeData& from, TFTPMangeData& to, bool full) {
    // DataPos and Session are saved first because the assignment below overwrites them. Without
    // full they are put back, so a record read from disk or edited elsewhere never changes the
    // target's store position or session.
    const int64_t dataPos = to.DataPos;
    const TFTPSessionState session = to.Session;
    to = from;
    if (!full) {
        to.DataPos = dataPos;
        to.Session = session;
    }
}

void WriteFTPMangeData(const TFTPMangeData& d, TQNStream& s, bool numbersOnly) {
    // Six leading integers, the 35 slots and 21 zeros make 62 four-byte values: the 248 bytes of
    // kSiteNumericSize.
    StreamWriteInteger(s, -1);
    StreamWriteCardinal(s, static_cast<uint32_t>(d.Deleted));
    StreamWriteCardinal(s, static_cast<uint32_t>(d.SiteID));
    StreamWriteCardinal(s, static_cast<uint32_t>(d.ClassID));
    StreamWriteCardinal(s, static_cast<uint32_t>(d.Reserved1));
    StreamWriteCardinal(s, static_cast<uint32_t>(d.Reserved2));
    for (int32_t v : d.Options) StreamWriteCardinal(s, static_cast<uint32_t>(v));
    WriteZeros(s, 21);
    if (numbersOnly) return;
    StreamWriteString(s, d.SiteName);
    StreamWriteString(s, d.ServerName);
    StreamWriteString(s, d.UserName);
    // A site that does not keep its password stores none, whatever memory holds.
    const bool keep = GetSiteOption(d, SiteOpt::SavePassword) != 0;
    StreamWriteString(s, keep && !d.PassWord.empty() ? ScrambleText(d.PassWord) : std::string());
    // This order must match the reading loop in ReadFTPMangeData.
    for (const std::string* v : {&d.Port, &d.Reserved3, &d.Reserved4, &d.DataDir, &d.LocalPath,
                                 &d.RemotePath, &d.DiskShowMasks, &d.DiskHideMasks,
                                 &d.FtpShowMasks, &d.FtpHideMasks})
        StreamWriteString(s, *v);
    WriteEmptyStrings(s, 11);
}

bool ReadFTPMangeData(TFTPMangeData& data, TQNStream& s) {
    // Everything is read into a scratch record, so a read that stops part way leaves data
    // unchanged.
    TFTPMangeData d;
    int32_t marker = 0;
    if (!StreamReadInteger(s, marker) || !StreamReadInteger(s, d.Deleted) ||
        !StreamReadInteger(s, d.SiteID) || !StreamReadInteger(s, d.ClassID) ||
        !StreamReadInteger(s, d.Reserved1) || !StreamReadInteger(s, d.Reserved2))
        return false;
    for (int32_t& v : d.Options)
        if (!StreamReadInteger(s, v)) return false;
    std::string password;
    if (!SkipIntegers(s, 21) || !StreamReadString(s, d.SiteName) ||
        !StreamReadString(s, d.ServerName) || !StreamReadString(s, d.UserName) ||
        !StreamReadString(s, password))
        return false;
    for (std::string* v : {&d.Port, &d.Reserved3, &d.Reserved4, &d.DataDir, &d.LocalPath,
                           &d.RemotePath, &d.DiskShowMasks, &d.DiskHideMasks, &d.FtpShowMasks,
                           &d.FtpHideMasks})
        if (!StreamReadString(s, *v)) return false;
    if (!SkipStrings(s, 11)) return false;
    // Unscrambled only once every field has been read.
    d.PassWord = UnscrambleText(password);
    // Copied without full, so data keeps its own DataPos and session fields.
    CopyFTPMangeData(d, data, false);
    return true;
}

void TFTPMangeData::WriteRecord(TQNStream& s, bool numbersOnly) const {
    WriteFTPMangeData(*this, s, numbersOnly);
}

bool TFTPMangeData::ReadRecord(TQNStream& s, const std::string&) {
    return ReadFTPMangeData(*this, s);
}

int32_t GetSiteOption(const TFTPMangeData& data, int slot) {
    // An out-of-range slot reads 0 instead of indexing outside Options.
    if (slot < 0 || slot >= kSiteOptionCount) return 0;
    return data.Options[size_t(slot)];
}

bool SetSiteOption(TFTPMangeData& data, int slot, int32_t value) {
    if (slot < 0 || slot >= kSiteOptionCount) return false;
    data.Options[size_t(slot)] = value;
    return true;
}

const char* SiteOptionName(int slot) {
    static const char* const kNames[kSiteOptionCount] = {
        "PasvMode", "LoginType", "SavePassword", "ServerType", "LinkType", "ReLogin",
        "ReLoginCount", "ReLoginInterval", "UseDirBuffer", "", "", "FileNameCase", "",
        "SyncMode", "", "", "LenCompare", "DateCompare", "CompareMode", "", "SyncDeleteAsk", "",
        "UseProxy", "ProxyID", "DropMode", "DiskFilter", "DiskFilterDirs", "FtpFilter",
        "FtpFilterDirs", "Encryption", "", "", "", "", ""};
    // The same "" serves a slot out of range and a slot without a use.
    return slot >= 0 && slot < kSiteOptionCount ? kNames[slot] : "";
}

TFtpEncryption SiteEncryption(const TFTPMangeData& data) {
    const int32_t v = GetSiteOption(data, SiteOpt::Encryption);
    // A stored 7 reads as ExplicitRequired; a stored 3 reads as Implicit.
    if (v < 0 || v > int32_t(TFtpEncryption::Implicit)) return TFtpEncryption::ExplicitRequired;
    return TFtpEncryption(v);
}

void SetSiteEncryption(TFTPMangeData& data, TFtpEncryption encryption) {
    SetSiteOption(data, SiteOpt::Encryption, int32_t(encryption));
}

std::string SiteToSiteRefusal(const TFTPMangeData& here, const TFTPMangeData& there) {
    // Only a pair of plain sites gets the empty string; one encrypted side is enough to refuse.
    if (SiteEncryption(here) == TFtpEncryption::Plain && SiteEncryption(there) == TFtpEncryption::Plain) return {};
    return "加密(TLS)站点不能互传: 服务器之间的直接传送不能经过加密连接";
}

} // namespace tq
