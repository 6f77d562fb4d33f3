#pragma once

class QAbstractButton;
class QString;

namespace kestrune::tray {

// The secondary button: 12-pixel medium label in the secondary text colour, inset 12 x 7 with no fill
// (the whole inset rectangle takes clicks), at 60 % while pressed.
struct QuietButtonStyle {
    QString styleSheet() const;
    void apply(QAbstractButton& button) const;
};

}  // namespace kestrune::tray
