#pragma once
// TSpeedGraph: the status bar's speed graph. Each update adds one column at the right
// and scrolls the older ones left; download and FTP columns have their own colours.
// The scaling and the choice of which updates count live in TSpeedGraphModel.

#include "ui/SpeedGraphModel.h"

#include <QWidget>

#include <cstdint>

namespace tq {

class TSpeedGraph : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 2;

    explicit TSpeedGraph(QWidget* parent = nullptr);

    // The option BL: the speed of a full column, in KB/s (0 counts as 8).
    void SetFullScale(int32_t fullScaleKB);
    // What runs now; while both kinds run, only updates of the shown kind are drawn.
    void SetActivity(bool downloading, bool transferring, bool showFtp);
    bool Accepts(bool ftp) const;
    // One update in bytes per second; false when it was ignored.
    bool AddValue(int64_t bytesPerSecond, bool ftp);
    void Clear();

    const TSpeedGraphModel& Model() const { return model_; }
    // The colours of the two kinds for the current palette.
    QColor KindColour(bool ftp) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TSpeedGraphModel model_;
};

} // namespace tq
