/*
 * Scales speeds to percents of the full scale and keeps them as a bounded queue of columns.
 * SetActivity decides which kind AddValue takes, and the oldest columns drop once capacity is
 * passed.
 */
#include "ui/SpeedGraphModel.h"

#include <algorithm>
#include <limits>

namespace tq {

int64_t SpeedPercent(int64_t bytesPerSecond, int32_t fullScaleKB)
{
    const int64_t scale = (fullScaleKB > 0 ? fullScaleKB : 8) * int64_t{1024};
    const int64_t v = std::max<int64_t>(0, bytesPerSecond);
    // v * 100 stays far inside 64 bits for any real speed; guard the absurd ones.
    if (v > std::numeric_limits<int64_t>::max() / 100)
        return v / scale * 100;
    // Example: a full scale of 8 KB is 8192, so 4096 bytes/s gives 409600 / 8192 = 50.
    return v * 100 / scale;
}

TSpeedGraphModel::TSpeedGraphModel(size_t capacity) : capacity_(std::max<size_t>(1, capacity)) {}

void TSpeedGraphModel::SetActivity(bool downloading, bool transferring, TSpeedKind shown)
{
    downloading_ = downloading;
    transferring_ = transferring;
    shown_ = shown;
}

bool TSpeedGraphModel::Accepts(TSpeedKind kind) const
{
    // Every kind is taken unless downloads and FTP both run; then only the shown kind.
    return !(downloading_ && transferring_) || kind == shown_;
}

bool TSpeedGraphModel::AddValue(int64_t bytesPerSecond, TSpeedKind kind)
{
    if (!Accepts(kind))
        return false;
    TColumn c;
    c.Percent = static_cast<int>(std::min<int64_t>(100, SpeedPercent(bytesPerSecond, fullScale_)));
    c.Kind = kind;
    c.BytesPerSecond = std::max<int64_t>(0, bytesPerSecond);
    columns_.push_back(c);
    while (columns_.size() > capacity_)
        columns_.pop_front();
    return true;
}

} // namespace tq
