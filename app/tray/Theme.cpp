/*
 * Supplies the tray windows' colours as shared constants, each built on its first call and
 * returned by reference for the rest of the run, plus helpers that fade a colour, size the
 * application font and write a colour as style sheet text.
 */
#include "app/tray/Theme.h"

#include <QApplication>
#include <QString>

namespace kestrune::tray::Theme {

const QColor& bg() {
    static const QColor colour(15, 17, 21);
    return colour;
}

const QColor& panel() {
    static const QColor colour(22, 26, 32);
    return colour;
}

const QColor& stroke() {
    static const QColor colour = withOpacity(Qt::white, 0.07);
    return colour;
}

const QColor& amber() {
    static const QColor colour(255, 138, 76);
    return colour;
}

const QColor& mint() {
    static const QColor colour(61, 220, 151);
    return colour;
}

const QColor& textPrimary() {
    static const QColor colour = withOpacity(Qt::white, 0.94);
    return colour;
}

const QColor& textSecondary() {
    static const QColor colour = withOpacity(Qt::white, 0.58);
    return colour;
}

QColor withOpacity(const QColor& colour, double opacity) {
    QColor result = colour;
    // Scales the alpha the colour already has, so fading a half-transparent colour by 0.5 leaves a
    // quarter.
    result.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return result;
}

QFont font(int pixelSize, QFont::Weight weight) {
    QFont result = QApplication::font();
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    return result;
}

// Alpha is written as a whole number up to 255, which Qt style sheets accept: amber gives
// rgba(255, 138, 76, 255).
QString css(const QColor& colour) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

}  // namespace kestrune::tray::Theme
