#pragma once

class QAbstractButton;
class QString;

namespace kestrune::tray {

// The accent button: 12-pixel semibold label inset 14 x 7 on a rounded (radius 10) amber fill when
// prominent (label black at 85 %), else amber at 14 % under an amber label; the whole button at 80 %
// while pressed.
struct AmberButtonStyle {
    bool prominent = false;

    QString styleSheet() const;
    void apply(QAbstractButton& button) const;
};

}  // namespace kestrune::tray
