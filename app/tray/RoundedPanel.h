#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace kestrune::tray {

// A container drawn as a rounded rectangle: a fill and, when given, a 1-pixel outline. Cards, status
// rows and icon tiles are made of it.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    RoundedPanel(QColor fill, double radius, std::optional<QColor> outline = std::nullopt, QWidget* parent = nullptr);

    const QColor& fill() const { return fillColour; }
    void setFill(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fillColour;
    double radius;
    std::optional<QColor> outline;
};

}  // namespace kestrune::tray
