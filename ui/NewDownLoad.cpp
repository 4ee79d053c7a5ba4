#include "ui/NewDownLoad.h"

#include "download/QNDataSaveDataDefUnit.h"
#include "foundation/Encoding.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <utility>

namespace tq {

namespace {

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t Utf8Chars(const std::string& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !IsUtf8Continuation(c); }));
}

// The first maxChars characters of s (sequences kept whole).
std::string CutUtf8(const std::string& s, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (IsUtf8Continuation(s[i])) continue;
        if (chars == maxChars) return s.substr(0, i);
        ++chars;
    }
    return s;
}

int32_t ClampConnections(int32_t n) {
    return std::clamp(n, TDLFormLogic::kMinConnections, TDLFormLogic::kMaxConnections);
}

bool ValidStartMode(int32_t mode) { return mode >= 0 && mode <= 2; }

std::string SchemeBase(int kind, const std::string& host) {
    return std::string(SchemeOf(kind)) + "://" + host;
}

} // namespace

TDLFormLogic::TDLFormLogic(TDLMangeData& record, const TQNoption& options, TJobDialogArgs args)
    : record_(record), options_(options), args_(std::move(args)) {}

int32_t TDLFormLogic::ChosenClassID() const {
    if (ClassIndex < 0 || ClassIndex >= static_cast<int>(args_.Classes.size())) return 0;
    return args_.Classes[static_cast<size_t>(ClassIndex)].ID;
}

void TDLFormLogic::FirstShow() {
    if (shown_) return;
    shown_ = true;

    normalURL_ = record_.URL;
    UrlText = record_.URL;

    DirHistory.clear();
    options_.LoadDownDirs(DirHistory);

    int32_t classID = args_.PresetClassID;
    if (args_.Editing) {
        classID = record_.DoneClassID;
    } else {
        const int32_t last = options_.ReadIntOpt(ioLastDLClassID);
        if (last != kOptNotSet) classID = last;
    }
    ClassIndex = args_.Classes.empty() ? -1 : 0;
    for (size_t i = 0; i < args_.Classes.size(); ++i) {
        if (args_.Classes[i].ID == classID) {
            ClassIndex = static_cast<int>(i);
            break;
        }
    }
    const std::string classDir =
        ClassIndex >= 0 ? args_.Classes[static_cast<size_t>(ClassIndex)].SavePath : std::string();

    PortText = std::to_string(record_.Port);
    Connections = ClampConnections(record_.MaxConnections);
    UseLogin = record_.UseLogin == 1;
    UserName = UseLogin ? record_.UserName : std::string();
    Password = UseLogin ? record_.Password : std::string();
    passwordLimit_ = std::max<int>(kPasswordMaxChars, static_cast<int>(Utf8Chars(Password)));
    StartMode = ValidStartMode(record_.StartMode) ? record_.StartMode : 0;
    Comment = record_.Comment;
    MultiProxy = record_.MultiProxy == 1;
    UseProxy = record_.UseProxy == 1;

    int32_t httpID = options_.ReadIntOpt(ioDefaultForHttp);
    int32_t ftpID = options_.ReadIntOpt(ioDefaultForFtp);
    if (record_.UseProxy == 1) {
        httpID = record_.HttpProxyID;
        ftpID = record_.FtpProxyID;
    }
    Proxies.clear();
    TproxyList list;
    options_.LoadProxyList(list);
    for (const std::unique_ptr<TproxyData>& p : list) Proxies.push_back({p->ID, p->ProxyName, p->Type});
    const int32_t firstID = Proxies.empty() ? 0 : Proxies.front().ID;
    HttpProxyID = FindProxy(httpID) ? httpID : firstID;
    FtpProxyID = FindProxy(ftpID) ? ftpID : firstID;

    hasReferer_ = record_.HasReferer;
    RefererText = record_.HasReferer == 1 ? record_.Referer : std::string();
    FileNameText = record_.FileName;
    // An edited job whose name the user chose keeps that name unless it is typed over
    // or the URL changes; a new job always starts from the server's name.
    nameTyped_ = record_.UseServerName == 0;

    if (args_.Editing) {
        SaveDir = record_.SavePath;
    } else {
        SaveDir = classDir;
        const std::string lastDir = options_.ReadStrOpt(soLastDLFormSavepath);
        if (!Trim(lastDir).empty()) SaveDir = lastDir;
        const int32_t mode = options_.ReadIntOpt(ioLastDLBeginMode);
        if (mode != kOptNotSet && ValidStartMode(mode)) StartMode = mode;
        const int32_t number = options_.ReadIntOpt(ioLastDLTreeNumber);
        if (number != kOptNotSet) Connections = ClampConnections(number);
    }
    Page = TDLFormPage::General;

    if (!args_.Editing) UrlChanged(UrlText);
    if (Trim(UrlText).empty()) FileNameText = kDefaultDLFileName;
}

void TDLFormLogic::UrlChanged(const std::string& text) {
    UrlText = text;
    TURLInfo info;
    // Pasted URLs often carry a blank or line end around them.
    urlKind_ = AnalyseURL(Trim(text), info);
    FileNameText = info.FileName;
    if (!IsDownloadKind(urlKind_)) return;  // the last valid settings stay

    PortText = std::to_string(DefaultPort(urlKind_));
    // The stored URL never carries user, password or port: they have their own fields.
    normalURL_ = SchemeBase(urlKind_, UrlHost(info.Host)) + "/" + info.PathNoSlash;
    if (!info.User.empty()) {
        UserName = info.User;
        Password = info.Pass;
        passwordLimit_ = std::max<int>(kPasswordMaxChars, static_cast<int>(Utf8Chars(Password)));
        UseLogin = true;
    }
    if (!info.Port.empty()) PortText = info.Port;
    if (!FileNameText.empty()) {
        // Percent-encoded names are often GBK bytes: shown as readable text.
        if (options_.ReadIntOpt(ioChineseAuto) == 1)
            FileNameText = ServerTextToUtf8(DecodePercentText(FileNameText));
    } else {
        FileNameText = kDefaultDLFileName;
    }
    nameTyped_ = false;
}

void TDLFormLogic::FileNameTyped(const std::string& text) {
    FileNameText = text;
    nameTyped_ = true;
}

void TDLFormLogic::RefererTyped(const std::string& text) {
    RefererText = text;
    hasReferer_ = 1;
}

void TDLFormLogic::ClassChosen(int index) {
    if (index < 0 || index >= static_cast<int>(args_.Classes.size())) return;
    ClassIndex = index;
    SaveDir = args_.Classes[static_cast<size_t>(index)].SavePath;
}

void TDLFormLogic::LoginToggled(bool checked) { UseLogin = checked; }

void TDLFormLogic::PasswordTyped(const std::string& text) {
    Password = CutUtf8(text, static_cast<size_t>(passwordLimit_));
}

const TProxyChoice* TDLFormLogic::FindProxy(int32_t id) const {
    for (const TProxyChoice& p : Proxies)
        if (p.ID == id) return &p;
    return nullptr;
}

std::string TDLFormLogic::AutoReferer(int kind, const TURLInfo& info) {
    const std::string base = SchemeBase(kind, UrlHost(info.Host));
    return info.Dir.empty() ? base : base + "/" + info.Dir;
}

std::string TDLFormLogic::Ok() {
    // A relative folder would land wherever the program happened to start.
    const std::string dir = Trim(SaveDir);
    if (dir.empty() || dir.front() != '/' || !ForceDirectories(dir))
        return kMsgBadPath;

    TURLInfo info;
    const int kind = AnalyseURL(Trim(UrlText), info);
    if (!IsDownloadKind(kind)) return kMsgBadInput;
    if (Trim(UrlText).empty()) return kMsgBadInput;
    if (Trim(FileNameText).empty()) return kMsgNoFileName;
    int32_t port = 0;
    if (!ParsePortNumber(Trim(PortText), port)) return kMsgBadInput;

    Store(kind, info, port, dir);
    Page = TDLFormPage::General;
    return {};
}

void TDLFormLogic::Store(int kind, const TURLInfo& info, int32_t port, const std::string& dir) {
    TDLMangeData& r = record_;
    r.SavePath = dir;
    // The name becomes a file inside SavePath: a typed "a/b" must not leave the folder.
    r.FileName = SanitizeFileName(FileNameText);
    r.Port = port;
    r.MaxConnections = ClampConnections(Connections);
    r.UseServerName = nameTyped_ ? 0 : 1;

    if (hasReferer_ == 1 && !Trim(RefererText).empty()) {
        r.HasReferer = 1;
        r.Referer = RefererText;
    } else {
        r.HasReferer = 0;
        r.Referer = AutoReferer(kind, info);
    }

    r.UseLogin = UseLogin ? 1 : 0;
    r.UserName = UserName;
    r.Password = Password;
    r.StartMode = ValidStartMode(StartMode) ? StartMode : 0;
    r.Comment = Comment;
    r.URL = normalURL_;
    // The chooser may show a category the user never clicked (the last one used): the
    // job goes where the chooser shows.
    if (ClassIndex >= 0 && ClassIndex < static_cast<int>(args_.Classes.size()))
        r.DoneClassID = args_.Classes[static_cast<size_t>(ClassIndex)].ID;

    r.UseProxy = UseProxy ? 1 : 0;
    r.MultiProxy = MultiProxy ? 1 : 0;
    r.HttpProxyID = FindProxy(HttpProxyID) ? HttpProxyID : 0;
    r.FtpProxyID = FindProxy(FtpProxyID) ? FtpProxyID : 0;
    // The protocol follows the URL each time, so an edited job that no longer goes
    // through an HTTP proxy is fetched over FTP again. Only plain ftp:// is handed to an
    // HTTP proxy: the proxy would speak FTP to the server itself, and the TLS that an
    // ftps:// or ftpes:// URL asks for would be lost on the way.
    r.Protocol = StoredProtocol(JobProtocolOf(kind));
    r.FtpViaHttpProxy = 0;
    const TProxyChoice* ftpProxy = FindProxy(r.FtpProxyID);
    if (r.UseProxy == 1 && kind == ukFtp && ftpProxy && (ftpProxy->Type == 1 || ftpProxy->Type == 2)) {
        r.Protocol = StoredProtocol(TJobProtocol::Http);
        r.FtpViaHttpProxy = 1;
    }

    AddToDirHistory(dir);
}

void TDLFormLogic::AddToDirHistory(const std::string& dir) {
    // Folders are told apart exactly: "/data" is new even when "/data/old" is listed.
    if (std::find(DirHistory.begin(), DirHistory.end(), dir) != DirHistory.end()) return;
    DirHistory.insert(DirHistory.begin(), dir);
    options_.SaveDownDirs(DirHistory);
}

void TDLFormLogic::SaveAsDefault() {
    options_.WriteIntOpt(ioLastDLBeginMode, ValidStartMode(StartMode) ? StartMode : 0);
    options_.WriteStrOpt(soLastDLFormSavepath, SaveDir);
    options_.WriteIntOpt(ioLastDLTreeNumber, ClampConnections(Connections));
    if (ClassIndex >= 0 && ClassIndex < static_cast<int>(args_.Classes.size()))
        options_.WriteIntOpt(ioLastDLClassID, ChosenClassID());
}

} // namespace tq
