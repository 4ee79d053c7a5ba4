#pragma once
// Texts cross between the engine (UTF-8 std::string) and Qt (QString) only here.

#include <QString>
#include <string>

namespace tq {

inline QString QStr(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string StdStr(const QString& s) { return s.toUtf8().toStdString(); }

} // namespace tq
