#pragma once

#include <QAbstractButton>

namespace kestrune::tray {

// An on/off switch without a label: a capsule track, amber when on, with a round knob.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrune::tray
