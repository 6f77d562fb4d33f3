#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

namespace kestrune::tray {

class RoundedPanel;
class SymbolIcon;

// The top of an onboarding page: a 52 x 52 icon tile tinted with the page's colour, the title (24 px,
// bold) and the explanation (13 px, wrapping), 12 px apart and leading-aligned.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    PageHeader(const QString& icon, const QString& title, const QString& text, const QColor& tint,
               QWidget* parent = nullptr);

    void setIcon(const QString& icon, const QColor& tint);
    QString icon() const;
    QColor tint() const;
    QString title() const;

private:
    RoundedPanel* tile;
    SymbolIcon* symbol;
    QLabel* titleLabel;
};

}  // namespace kestrune::tray
