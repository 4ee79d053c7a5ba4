#pragma once
// The speed graph's data: speeds scaled to a percent of the user's full scale, one
// column per update, each remembering whether it came from downloads or from the FTP
// transfer queue (they are drawn in different colours). The status bar's graph
// draws these columns; the window asks Accepts() before feeding the drop window too,
// so both graphs follow the same kind while downloads and FTP run at once.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace tq {

enum class TSpeedKind { Download, Ftp };

// bytesPerSecond * 100 / (fullScaleKB * 1024), where a full scale of 0 (or less)
// counts as 8 KB/s and a negative speed as 0. Not capped: a speed above the scale
// gives more than 100.
int64_t SpeedPercent(int64_t bytesPerSecond, int32_t fullScaleKB);

class TSpeedGraphModel {
public:
    struct TColumn {
        int Percent = 0;            // capped to 0..100 for drawing
        TSpeedKind Kind = TSpeedKind::Download;
        int64_t BytesPerSecond = 0;
    };

    // capacity: the most columns kept (the widest graph they may fill).
    explicit TSpeedGraphModel(size_t capacity = 1024);

    // The option BL, in KB/s.
    void SetFullScale(int32_t fullScaleKB) { fullScale_ = fullScaleKB; }
    int32_t FullScale() const { return fullScale_; }

    // What runs now; while both kinds run, only updates of `shown` are drawn.
    void SetActivity(bool downloading, bool transferring, TSpeedKind shown);
    bool Accepts(TSpeedKind kind) const;

    // Appends one column, newest last; false (nothing appended) when the kind is
    // ignored.
    bool AddValue(int64_t bytesPerSecond, TSpeedKind kind);
    void Clear() { columns_.clear(); }

    const std::deque<TColumn>& Columns() const { return columns_; }
    size_t Capacity() const { return capacity_; }

private:
    size_t capacity_;
    int32_t fullScale_ = 8;
    bool downloading_ = false;
    bool transferring_ = false;
    TSpeedKind shown_ = TSpeedKind::Download;
    std::deque<TColumn> columns_;
};

} // namespace tq
