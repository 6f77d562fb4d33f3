/*
 * Paints a checkable button as a capsule with a sliding knob; the base class handles clicks and
 * keeps the on/off state, which painting reads back.
 */
#include "app/tray/ToggleSwitch.h"

#include "app/tray/Theme.h"

#include <QPainter>

namespace kestrune::tray {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize ToggleSwitch::sizeHint() const { return {38, 22}; }

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? Theme::amber() : Theme::withOpacity(Qt::white, 0.18));
    painter.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 4;
    // At 38 by 22 the track is 36 by 20 and the knob 16 wide, so the knob's left edge moves from 3
    // when off to 19 when on.
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(isDown() ? QColor(225, 225, 225) : QColor(Qt::white));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace kestrune::tray
