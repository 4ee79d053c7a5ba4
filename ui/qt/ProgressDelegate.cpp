/*
 * Paints a view's percent cells. PercentOf reads the model's percent role, and paint falls back to
 * ordinary item drawing when that gives -1. Otherwise it draws the item's background, then a
 * rounded track, then the filled share clipped to the percent. The text is drawn twice with
 * complementary clips so each half gets a readable colour. All colours are blends of palette
 * colours chosen for the cell's enabled and active state.
 */
#include "ui/qt/ProgressDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tq {

namespace {

// Linear blend per channel: t = 0 gives a, t = 1 gives b, and 0.25 is a quarter of the way toward
// b; the result is always opaque.
QColor Mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

} // namespace

// Gives -1 for a missing value, a non-integer or a negative number, and caps anything above 100,
// so 150 shows as a full bar.
int TProgressDelegate::PercentOf(const QModelIndex& index)
{
    const QVariant v = index.data(kPercentRole);
    bool ok = false;
    const int pct = v.toInt(&ok);
    if (!v.isValid() || !ok || pct < 0)
        return -1;
    return std::min(pct, 100);
}

void TProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    const int pct = PercentOf(index);
    if (pct < 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // The display text is kept here because text and icon are cleared next, so the style paints
    // only the cell's background.
    const QString text = opt.text;
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The cell's own background and selection, without its text.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Active
                                                                             : QPalette::Inactive;
    const QPalette& pal = opt.palette;
    const bool selected = opt.state & QStyle::State_Selected;
    const QColor base = pal.color(group, QPalette::Base);
    const QColor textColour = pal.color(group, QPalette::Text);
    const QColor highlight = pal.color(group, QPalette::Highlight);
    const QColor highlightedText = pal.color(group, QPalette::HighlightedText);
    // On a selected row the bar is drawn in the selection's text colour, so it does
    // not vanish into the highlight.
    const QColor track = selected ? Mix(highlight, highlightedText, 0.25) : Mix(base, textColour, 0.12);
    const QColor fill = selected ? Mix(highlight, highlightedText, 0.85) : highlight;
    const QColor onFill = selected ? highlight : highlightedText;
    const QColor onTrack = selected ? highlightedText : textColour;

    const QRect cell = opt.rect;
    // The bar is the font height plus 2, at least 12, but never taller than the cell minus 4. For
    // a 20-pixel cell with a 15-pixel font, min(16, 17) gives 16, centred with 2 pixels above.
    const int barH = std::min(cell.height() - 4, std::max(opt.fontMetrics.height() + 2, 12));
    const QRectF bar(cell.left() + 2, cell.top() + (cell.height() - barH) / 2.0, std::max(0, cell.width() - 4),
                     std::max(0, barH));
    // A cell 4 pixels or less in either dimension gets only its background.
    if (bar.width() <= 0 || bar.height() <= 0)
        return;
    // The radius is capped at half the height so the rounded ends never overlap on a thin bar.
    const qreal radius = std::min<qreal>(3.0, bar.height() / 2);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(bar, radius, radius);
    painter->fillPath(shape, track);
    // The filled width is proportional: 40% of a 200-wide bar gives 80.
    const QRectF done(bar.left(), bar.top(), bar.width() * pct / 100.0, bar.height());
    // Filling the same rounded shape through a rectangular clip keeps the left end rounded and
    // cuts the fill straight at the percent.
    painter->setClipRect(done);
    painter->fillPath(shape, fill);

    // The text in two colours: light over the filled part, normal over the rest.
    painter->setFont(opt.font);
    painter->setPen(onFill);
    // This pass is still clipped to the filled part by the clip set above.
    painter->drawText(bar, Qt::AlignCenter, text);
    QPainterPath rest;
    rest.addRect(bar);
    QPainterPath filled;
    filled.addRect(done);
    painter->setClipPath(rest.subtracted(filled));
    painter->setPen(onTrack);
    painter->drawText(bar, Qt::AlignCenter, text);
    // Restoring drops the clip, antialiasing, font and pen before the next cell is painted.
    painter->restore();
}

} // namespace tq
