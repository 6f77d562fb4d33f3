/*
 * Makes the onboarding pages' labels with one font and colour treatment; paragraph() is label()
 * with wrapping, and both colour through setColour().
 */
#include "app/tray/onboarding/OnboardingText.h"

#include "app/tray/Theme.h"

#include <QLabel>

namespace kestrune::tray::OnboardingText {

// Plain text keeps markup characters in a text literal; a caller wanting a link must change the
// format.
QLabel* label(const QString& text, int pixelSize, const QColor& colour, QFont::Weight weight) {
    auto* result = new QLabel(text);
    result->setTextFormat(Qt::PlainText);
    result->setFont(Theme::font(pixelSize, weight));
    setColour(*result, colour);
    return result;
}

QLabel* paragraph(const QString& text, int pixelSize, const QColor& colour, QFont::Weight weight) {
    QLabel* result = label(text, pixelSize, colour, weight);
    result->setWordWrap(true);
    return result;
}

// Starts from the label's own palette, so its other colours stay.
void setColour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label.setPalette(palette);
}

}  // namespace kestrune::tray::OnboardingText
