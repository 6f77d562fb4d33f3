#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;

namespace kestrune::tray::OnboardingText {

// A one-line plain-text label in the system face at a pixel size, weight and colour.
QLabel* label(const QString& text, int pixelSize, const QColor& colour, QFont::Weight weight = QFont::Normal);
// The same, wrapping onto as many lines as it needs.
QLabel* paragraph(const QString& text, int pixelSize, const QColor& colour, QFont::Weight weight = QFont::Normal);
// Changes a label's colour.
void setColour(QLabel& label, const QColor& colour);

}  // namespace kestrune::tray::OnboardingText
