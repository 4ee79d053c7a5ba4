#include "ftp/FtpUrlParts.h"

#include "foundation/TextUtils.h"

namespace tq {

TFtpUrlParts DecodeFtpUrlParts(const TURLParts& parts) {
    TFtpUrlParts out;
    out.User = DecodePercentText(parts.User);
    out.Password = DecodePercentText(parts.Pass);
    out.Path = FtpUrlPath(parts.Path);
    return out;
}

std::string FtpUrlPath(std::string_view rawPath) {
    // The "/" after the authority only separates it from the path.
    if (!rawPath.empty() && rawPath.front() == '/') rawPath.remove_prefix(1);
    // Whether the path is absolute is read from the encoded text: decoding first would
    // make a name's "%252F" look like the "%2F" that marks the root.
    if (rawPath.size() >= 3 && rawPath[0] == '%' && rawPath[1] == '2' && (rawPath[2] == 'F' || rawPath[2] == 'f'))
        return "/" + DecodePercentText(rawPath.substr(3));
    return DecodePercentText(rawPath);
}

std::string FtpServerPath(const std::string& urlPath, const std::string& loginDir) {
    if (IsAbsoluteRemotePath(urlPath) || !IsAbsoluteRemotePath(loginDir)) return urlPath;
    if (urlPath.empty()) return loginDir;
    std::string base = loginDir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base == "/" ? "/" + urlPath : base + "/" + urlPath;
}

} // namespace tq
