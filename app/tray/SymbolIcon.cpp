/*
 * Draws named symbols as vector shapes at any size. paint() looks the name up in a table of
 * drawing functions, maps their 24-unit box onto the centre of the target and picks a line width
 * from the font weight. The widget keeps a name, colour and weight and paints through the same
 * static function, which other painters can call directly. Drawings may change the pen and brush
 * freely, because paint() saves and restores the painter around them.
 */
#include "app/tray/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>
#include <functional>
#include <map>

namespace kestrune::tray {

namespace {

// Each drawing works in a 24 x 24 box with a pen of the given width.
using Drawing = std::function<void(QPainter&, const QPen&, const QColor&)>;

// The path stays open, so it needs a pen or a stroker to become a visible tick.
QPainterPath checkPath(QPointF a, QPointF b, QPointF c) {
    QPainterPath path(a);
    path.lineTo(b);
    path.lineTo(c);
    return path;
}

void drawSeal(QPainter& p, const QPen& pen) {
    QPainterPath seal;
    constexpr int lobes = 12;
    // Points alternate between radius 10.5 and 8.8 every 15 degrees, starting at the top at (12,
    // 1.5). The last index, 24, lands on the first point again and closes the outline.
    for (int i = 0; i <= lobes * 2; ++i) {
        const double angle = M_PI * i / lobes - M_PI / 2;
        const double radius = (i % 2 == 0) ? 10.5 : 8.8;
        const QPointF point(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
        if (i == 0)
            seal.moveTo(point);
        else
            seal.lineTo(point);
    }
    p.setPen(pen);
    p.drawPath(seal);
}

const std::map<QString, Drawing>& drawings() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid.
    static const std::map<QString, Drawing> table = {
        {"checkmark",
         [](QPainter& p, const QPen& pen, const QColor&) {
             p.setPen(pen);
             p.drawPath(checkPath({4, 12.5}, {9.5, 18}, {20, 6}));
         }},
        {"checkmark.circle.fill",
         [](QPainter& p, const QPen& pen, const QColor& colour) {
             QPainterPath disc;
             disc.addEllipse(QPointF(12, 12), 10.5, 10.5);
             // The tick is turned into a filled shape and cut out of the disc, so the background
             // shows through it and no second colour is needed.
             QPainterPathStroker stroker;
             stroker.setWidth(pen.widthF() * 1.1);
             stroker.setCapStyle(Qt::RoundCap);
             stroker.setJoinStyle(Qt::RoundJoin);
             const QPainterPath check = stroker.createStroke(checkPath({7.2, 12.3}, {10.6, 15.7}, {16.8, 8.6}));
             p.fillPath(disc.subtracted(check), colour);
         }},
        {"circle.dashed",
         [](QPainter& p, const QPen& pen, const QColor&) {
             QPen dashed = pen;
             // Round caps would add half a pen width to both ends of a dash and shrink the
             // 1.6-width gap to 0.6.
             dashed.setCapStyle(Qt::FlatCap);
             // Dash lengths count in pen widths: with a 1.7 pen the dash is 3.74 units and the gap
             // 2.72.
             dashed.setDashPattern({2.2, 1.6});
             p.setPen(dashed);
             p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
         }},
        {"arrow.clockwise",
         [](QPainter& p, const QPen& pen, const QColor& colour) {
             p.setPen(pen);
             // Leaves a 60-degree gap at the top, between 60 and 120 degrees, where the filled
             // head sits.
             p.drawArc(QRectF(3.5, 3.5, 17, 17), 60 * 16, -300 * 16);
             QPainterPath head;
             head.moveTo(13.2, 1.5);
             head.lineTo(18.5, 4.9);
             head.lineTo(13.0, 8.3);
             head.closeSubpath();
             p.fillPath(head, colour);
         }},
        {"rectangle.on.rectangle",
         [](QPainter& p, const QPen& pen, const QColor&) {
             p.setPen(pen);
             p.drawRoundedRect(QRectF(7, 3.5, 14, 11), 2, 2);
             // The rear rectangle is an open path of left, bottom and a short right edge, so no
             // line crosses the front one.
             QPainterPath back;
             back.moveTo(3, 11.5);
             back.lineTo(3, 18.5);
             back.quadTo(3, 20.5, 5, 20.5);
             back.lineTo(15, 20.5);
             back.quadTo(17, 20.5, 17, 18.5);
             p.drawPath(back);
         }},
        {"cursorarrow.click.2",
         [](QPainter& p, const QPen& pen, const QColor&) {
             p.setPen(pen);
             // The pointer is a closed outline; the four short lines below are the click marks
             // around its tip.
             QPolygonF arrow({{9, 8}, {9, 22}, {12.5, 18.5}, {15, 23}, {17, 22}, {14.8, 17.6}, {19.5, 17.2}});
             p.drawPolygon(arrow);
             p.drawLine(QPointF(9, 1.5), QPointF(9, 4.5));
             p.drawLine(QPointF(2, 8), QPointF(5, 8));
             p.drawLine(QPointF(3.6, 2.6), QPointF(5.6, 4.6));
             p.drawLine(QPointF(14.4, 2.6), QPointF(12.4, 4.6));
         }},
        {"qrcode",
         [](QPainter& p, const QPen& pen, const QColor& colour) {
             p.setPen(pen);
             for (QPointF corner : {QPointF(3, 3), QPointF(14, 3), QPointF(3, 14)}) {
                 p.drawRect(QRectF(corner, QSizeF(7, 7)));
                 // The 2-unit centre starts 2.5 units in, leaving 2.5 on the far side of the
                 // 7-unit square.
                 p.fillRect(QRectF(corner + QPointF(2.5, 2.5), QSizeF(2, 2)), colour);
             }
             for (QPointF dot : {QPointF(14, 14), QPointF(18.5, 14), QPointF(16.2, 16.5), QPointF(14, 19),
                                 QPointF(19, 19)})
                 p.fillRect(QRectF(dot, QSizeF(2.5, 2.5)), colour);
         }},
        {"laptopcomputer.and.iphone",
         [](QPainter& p, const QPen& pen, const QColor&) {
             p.setPen(pen);
             p.drawRoundedRect(QRectF(2.5, 4, 14, 10), 1.5, 1.5);
             p.drawLine(QPointF(0.5, 17), QPointF(15, 17));
             p.drawRoundedRect(QRectF(17.5, 8, 6, 12), 1.5, 1.5);
         }},
        {"checkmark.seal",
         [](QPainter& p, const QPen& pen, const QColor&) {
             // drawSeal() also sets the pen that the tick is drawn with.
             drawSeal(p, pen);
             p.drawPath(checkPath({8, 12.2}, {10.9, 15.1}, {16.2, 9.2}));
         }},
        {"power",
         [](QPainter& p, const QPen& pen, const QColor&) {
             p.setPen(pen);
             // Runs counterclockwise from 120 to 420 degrees, which is 60, leaving the gap at the
             // top for the upright line.
             p.drawArc(QRectF(3.5, 4.5, 17, 17), 120 * 16, 300 * 16);
             p.drawLine(QPointF(12, 2), QPointF(12, 11));
         }},
        {"speaker.wave.2.fill",
         [](QPainter& p, const QPen& pen, const QColor& colour) {
             QPainterPath speaker;
             speaker.moveTo(2, 9);
             speaker.lineTo(6, 9);
             speaker.lineTo(11, 4.5);
             speaker.lineTo(11, 19.5);
             speaker.lineTo(6, 15);
             speaker.lineTo(2, 15);
             speaker.closeSubpath();
             p.fillPath(speaker, colour);
             p.setPen(pen);
             // Both waves are centred on the right-hand direction: 50 degrees either way here, 55
             // for the larger one.
             p.drawArc(QRectF(8, 7, 10, 10), -50 * 16, 100 * 16);
             p.drawArc(QRectF(7, 3, 16, 18), -55 * 16, 110 * 16);
         }},
        {"doc.on.clipboard",
         [](QPainter& p, const QPen& pen, const QColor&) {
             p.setPen(pen);
             p.drawRoundedRect(QRectF(4, 4, 16, 18.5), 2.5, 2.5);
             p.drawRoundedRect(QRectF(8.5, 2, 7, 4), 1.5, 1.5);
             p.drawLine(QPointF(8, 11), QPointF(16, 11));
             p.drawLine(QPointF(8, 14.5), QPointF(16, 14.5));
             p.drawLine(QPointF(8, 18), QPointF(13, 18));
         }},
        {"globe",
         [](QPainter& p, const QPen& pen, const QColor&) {
             p.setPen(pen);
             p.drawEllipse(QPointF(12, 12), 10, 10);
             p.drawEllipse(QPointF(12, 12), 4.5, 10);
             p.drawLine(QPointF(2, 12), QPointF(22, 12));
             // At 5.5 units from the centre the circle is about 8.35 units wide on either side, so
             // these lines, 8 units each way, end just inside it.
             p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
             p.drawLine(QPointF(4, 17.5), QPointF(20, 17.5));
         }},
        {"exclamationmark.triangle",
         [](QPainter& p, const QPen& pen, const QColor& colour) {
             p.setPen(pen);
             p.drawPolygon(QPolygonF({{12, 2.5}, {22.5, 21}, {1.5, 21}}));
             p.drawLine(QPointF(12, 9), QPointF(12, 14.5));
             // The dot is a filled ellipse without an outline, which would make it larger than its
             // 1.2 radius.
             p.setPen(Qt::NoPen);
             p.setBrush(colour);
             p.drawEllipse(QPointF(12, 17.8), 1.2, 1.2);
         }},
    };
    return table;
}

double penWidth(QFont::Weight weight) {
    // Widths are in units of the 24-unit box and scale with the icon: the lightest, 1.7, comes to
    // about 1 pixel at size 14. The tests run from heavy to light, so the first match wins.
    if (weight >= QFont::Bold) return 2.4;
    if (weight >= QFont::DemiBold) return 2.1;
    if (weight >= QFont::Medium) return 1.9;
    return 1.7;
}

}  // namespace

SymbolIcon::SymbolIcon(QString name, int pixelSize, QColor colour, QFont::Weight weight, QWidget* parent)
    : QWidget(parent), symbol(std::move(name)), size(pixelSize), tint(std::move(colour)), weight(weight) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

void SymbolIcon::setSymbol(const QString& name, const QColor& colour) {
    // Skips the repaint when neither the name nor the colour changed.
    if (name == symbol && colour == tint) return;
    symbol = name;
    tint = colour;
    update();
}

QSize SymbolIcon::sizeHint() const { return {size, size}; }

bool SymbolIcon::paint(QPainter& painter, const QRectF& box, const QString& name, const QColor& colour,
                       QFont::Weight weight) {
    const auto found = drawings().find(name);
    // An unknown name returns false before the painter is touched, so the caller can draw
    // something else.
    if (found == drawings().end()) return false;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The symbol stays square and centred: in a 20 x 14 box the side is 14 and the drawing starts
    // 3 pixels from the left.
    const double side = std::min(box.width(), box.height());
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side / 24.0, side / 24.0);
    QPen pen(colour, penWidth(weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Clears any brush the caller left set, which would otherwise fill the outlined shapes.
    painter.setBrush(Qt::NoBrush);
    found->second(painter, pen, colour);
    painter.restore();
    return true;
}

void SymbolIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The result is ignored, so a widget with an unknown symbol name stays empty.
    paint(painter, QRectF(rect()), symbol, tint, weight);
}

}  // namespace kestrune::tray
