#pragma once

#include <QColor>
#include <QFont>

// The application's colours (sRGB, of 255) and its one text face. The onboarding window, the menu's
// status line, the pairing window and the "Use from Anywhere" window draw with these.
namespace kestrune::tray::Theme {

const QColor& bg();             // 15, 17, 21: window background
const QColor& panel();          // 22, 26, 32: card and status-row fill
const QColor& stroke();         // white at 7 %: card outlines, later step dots
const QColor& amber();          // 255, 138, 76: accent, current step, buttons, waiting status
const QColor& mint();           // 61, 220, 151: done steps, granted rows, connected status
const QColor& textPrimary();    // white at 94 %: titles and body text
const QColor& textSecondary();  // white at 58 %: explanatory text, quiet buttons

// colour with its alpha multiplied by opacity (0...1).
QColor withOpacity(const QColor& colour, double opacity);

// The system face at a size in logical pixels and a weight.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

// "rgba(r, g, b, a)" for style sheets.
QString css(const QColor& colour);

}  // namespace kestrune::tray::Theme
