/*
 * Builds the secondary button's look from the theme colours and applies it to an existing button.
 */
#include "app/tray/QuietButtonStyle.h"

#include "app/tray/Theme.h"

#include <QAbstractButton>
#include <QString>

namespace kestrune::tray {

QString QuietButtonStyle::styleSheet() const {
    // The padding is 7 pixels above and below and 12 at the sides.
    return QStringLiteral(
               "QAbstractButton { color: %1; background-color: transparent; border: none; padding: 7px 12px; }"
               "QAbstractButton:pressed { color: %2; }")
        .arg(Theme::css(Theme::textSecondary()), Theme::css(Theme::withOpacity(Theme::textSecondary(), 0.6)));
}

void QuietButtonStyle::apply(QAbstractButton& button) const {
    // The font is set separately because the style sheet has no font rule.
    button.setFont(Theme::font(12, QFont::Medium));
    button.setStyleSheet(styleSheet());
    button.setCursor(Qt::PointingHandCursor);
}

}  // namespace kestrune::tray
