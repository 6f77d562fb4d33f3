#pragma once

#include <QWidget>

#include <functional>

#include "app/tray/RoundedPanel.h"

class QPushButton;

namespace kestrune::tray {

// The offer to restart the application after its screen-sharing settings were opened: a turning arrow,
// the explanation and "Quit & Reopen", inset 12 on an amber-tinted card.
class RelaunchHint : public RoundedPanel {
    Q_OBJECT
public:
    explicit RelaunchHint(std::function<void()> onRelaunch, QWidget* parent = nullptr);

    QPushButton* button() const { return relaunchButton; }

private:
    QPushButton* relaunchButton;
};

}  // namespace kestrune::tray
