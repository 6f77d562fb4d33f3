/*
 * Draws a ring with a 100-degree arc turning over it, driven by a timer that runs between the show
 * and hide events.
 */
#include "app/tray/BusyIndicator.h"

#include "app/tray/Theme.h"

#include <QPainter>

namespace kestrune::tray {

BusyIndicator::BusyIndicator(int pixelSize, QWidget* parent) : QWidget(parent), size(pixelSize) {
    setFixedSize(sizeHint());
    timer.setInterval(40);
    connect(&timer, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 40 ms make a full turn in 480 ms; the modulo keeps the
        // angle below 360.
        angle = (angle + 30) % 360;
        update();
    });
}

QSize BusyIndicator::sizeHint() const { return {size, size}; }

void BusyIndicator::showEvent(QShowEvent*) { timer.start(); }

void BusyIndicator::hideEvent(QHideEvent*) { timer.stop(); }

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 14-pixel indicator gets a 1.75-pixel line; at 8 pixels the 1.5 minimum applies.
    const double width = std::max(1.5, size / 8.0);
    const QRectF box = QRectF(rect()).adjusted(width, width, -width, -width);
    painter.setPen(QPen(Theme::stroke(), width));
    painter.drawEllipse(box);
    painter.setPen(QPen(Theme::textSecondary(), width, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counterclockwise, so the negative start turns the
    // arc clockwise.
    painter.drawArc(box, -angle * 16, 100 * 16);
}

}  // namespace kestrune::tray
