/*
 * Turns the prominent flag into a label and a fill colour, builds a Qt style sheet from them with
 * a second rule for the pressed state, and sets it on a button with the font and the hand cursor.
 */
#include "app/tray/AmberButtonStyle.h"

#include "app/tray/Theme.h"

#include <QAbstractButton>
#include <QString>

namespace kestrune::tray {

namespace {
constexpr double pressedOpacity = 0.8;
}

QString AmberButtonStyle::styleSheet() const {
    const QColor label = prominent ? Theme::withOpacity(Qt::black, 0.85) : Theme::amber();
    const QColor fill = prominent ? Theme::amber() : Theme::withOpacity(Theme::amber(), 0.14);
    // The four arguments replace %1 to %4 in one pass: label and fill first, then the same two
    // colours through pressedOpacity.
    return QStringLiteral(
               "QAbstractButton { color: %1; background-color: %2; border: none; border-radius: 10px;"
               " padding: 7px 14px; }"
               "QAbstractButton:pressed { color: %3; background-color: %4; }")
        .arg(Theme::css(label), Theme::css(fill), Theme::css(Theme::withOpacity(label, pressedOpacity)),
             Theme::css(Theme::withOpacity(fill, pressedOpacity)));
}

void AmberButtonStyle::apply(QAbstractButton& button) const {
    button.setFont(Theme::font(12, QFont::DemiBold));
    button.setStyleSheet(styleSheet());
    button.setCursor(Qt::PointingHandCursor);
}

}  // namespace kestrune::tray
