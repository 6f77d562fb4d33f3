#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace kestrune::tray {

// A small indeterminate progress indicator: a turning arc that moves only while it is on screen.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int pixelSize = 14, QWidget* parent = nullptr);

    bool spinning() const { return timer.isActive(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer;
    int size;
    int angle = 0;
};

}  // namespace kestrune::tray
