#include "ftp/FtpUrlParts.h"

#include "foundation/TextUtils.h"

namespace tq {

TFtpUrlParts DecodeFtpUrlParts(const TURLParts& parts) {
    TFtpUrlParts out;
    out.User = DecodePercentText(parts.User);
    out.Password = DecodePercentText(parts.Pass);
    out.Path = DecodePercentText(parts.Path);
    return out;
}

} // namespace tq
