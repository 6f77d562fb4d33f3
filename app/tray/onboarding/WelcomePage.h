#pragma once

#include <QWidget>

namespace kestrune::tray {

class PageHeader;

// The first onboarding page: what setup asks for, in three bullets.
class WelcomePage : public QWidget {
    Q_OBJECT
public:
    explicit WelcomePage(QWidget* parent = nullptr);

    PageHeader* header() const { return pageHeader; }

private:
    PageHeader* pageHeader;
};

}  // namespace kestrune::tray
