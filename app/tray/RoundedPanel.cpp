/*
 * Paints a rounded background with an optional outline, and repaints when the fill changes.
 */
#include "app/tray/RoundedPanel.h"

#include <QPainter>

namespace kestrune::tray {

RoundedPanel::RoundedPanel(QColor fill, double radius, std::optional<QColor> outline, QWidget* parent)
    : QWidget(parent), fillColour(std::move(fill)), radius(radius), outline(std::move(outline)) {}

void RoundedPanel::setFill(const QColor& colour) {
    if (colour == fillColour) return;
    fillColour = colour;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel of inset keeps the 1-pixel outline inside the widget: centred on 0.5, it covers
    // 0 to 1 instead of being cut at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(outline ? QPen(*outline, 1) : QPen(Qt::NoPen));
    painter.setBrush(fillColour);
    painter.drawRoundedRect(box, radius, radius);
}

}  // namespace kestrune::tray
