#pragma once

#include <QString>

#include "app/tray/RoundedPanel.h"

namespace kestrune::tray {

// One default on the ready page: an amber symbol 24 px wide, a title (13 px semibold) over a line
// (11 px, secondary), then the control at the trailing edge; inset 14 on a panel card with an outline.
class SettingCard : public RoundedPanel {
    Q_OBJECT
public:
    SettingCard(const QString& icon, const QString& title, const QString& line, QWidget* control,
                QWidget* parent = nullptr);

    QWidget* control() const { return controlWidget; }

private:
    QWidget* controlWidget;
};

}  // namespace kestrune::tray
