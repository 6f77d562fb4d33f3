#pragma once

#include "core/Onboarding/OnboardingPage.h"

#include <QString>

#include "app/tray/RoundedPanel.h"

class QLabel;

namespace kestrune::tray {

class BusyIndicator;
class SymbolIcon;

// One line saying how a page's request stands: a dashed amber circle and the needed text, a small
// progress indicator and the waiting text, or a mint check and the granted text in mint. 13 px medium,
// inset 14 on a panel card with an outline.
class GrantStatusRow : public RoundedPanel {
    Q_OBJECT
public:
    GrantStatusRow(PageStatus status, QString grantedText, QString waitingText, QString neededText,
                   QWidget* parent = nullptr);

    void setStatus(PageStatus status);
    void setGrantedText(const QString& text);
    PageStatus status() const { return current; }
    QString text() const;
    bool showsProgress() const;

private:
    void apply();

    PageStatus current;
    QString grantedText;
    QString waitingText;
    QString neededText;
    SymbolIcon* symbol;
    BusyIndicator* progress;
    QLabel* label;
};

}  // namespace kestrune::tray
