#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QPainter;
class QRectF;

namespace kestrune::tray {

// A small vector glyph drawn by name ("checkmark.circle.fill", "qrcode", "globe"...), in one colour,
// at a size in logical pixels. Names without a drawing paint nothing.
class SymbolIcon : public QWidget {
    Q_OBJECT
public:
    SymbolIcon(QString name, int pixelSize, QColor colour, QFont::Weight weight = QFont::Normal,
               QWidget* parent = nullptr);

    const QString& name() const { return symbol; }
    const QColor& colour() const { return tint; }
    void setSymbol(const QString& name, const QColor& colour);

    // Draws the glyph called name into box (a square works best); false when the name is unknown.
    static bool paint(QPainter& painter, const QRectF& box, const QString& name, const QColor& colour,
                      QFont::Weight weight = QFont::Normal);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol;
    int size;
    QColor tint;
    QFont::Weight weight;
};

}  // namespace kestrune::tray
