#pragma once
// TFormDrop: the small floating window (35 x 35, borderless, always on top, no
// taskbar entry). Idle it shows the program icon; while downloads or transfers run it
// shows a scrolling speed graph and the progress percent (or "FTP"). Links dropped
// on it are handed to the window as urlDropped; dragging it with the left button
// moves it; a double click asks for the main window.
//
// Create it without a parent so it stays visible while the main window is hidden in
// the tray. The picture is painted from TDropGraph on every repaint, so it is sharp
// at any scale.

#include "ui/DropGraph.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

class QMenu;
class QMimeData;

namespace tq {

class TFormDrop : public QWidget {
    Q_OBJECT
public:
    explicit TFormDrop(QWidget* parent = nullptr);

    // Switches between the icon (idle) and the graph; a change clears the graph.
    void SetIdle(bool idle);
    bool Idle() const { return idle_; }
    // Appends a graph column for percent (capped to 0..100) in colour when useColour
    // is set, else in the bar colour; nothing is drawn while idle. fromFtp decides
    // whether the text reads "FTP".
    void AddGraphColumn(int percent, const QColor& colour, bool fromFtp, bool useColour);
    // The percent shown (capped to 0..100) and the colour it is written in.
    void SetDropProgress(int percent, const QColor& textColour);

    int Percent() const { return percent_; }
    bool FtpShown() const { return ftpShown_; }
    QColor TextColour() const { return textColour_; }
    const TDropGraph& Graph() const { return graph_; }
    // "FTP" or the percent, as painted.
    QString Text() const;

    // The menu shown on a right click (the tray menu); not owned.
    void setContextMenu(QMenu* menu);

    // The link a drag carries: the first URL of a URL list, else the first non-empty
    // line of its text, trimmed; empty when it carries neither.
    static QString DroppedUrl(const QMimeData* data);

signals:
    void urlDropped(const QString& url);
    // The window's new top left after a drag moved it.
    void positionChanged(const QPoint& topLeft);
    void activated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool idle_ = true;
    int percent_ = 0;
    bool ftpShown_ = false;
    QColor textColour_;
    TDropGraph graph_;
    bool dragging_ = false;
    QPoint dragOffset_;     // the mouse point within the window where the drag began
    QString enteredUrl_;    // taken when the drag entered
    QPointer<QMenu> menu_;
};

} // namespace tq
