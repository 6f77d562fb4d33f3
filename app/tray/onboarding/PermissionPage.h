#pragma once

#include "core/Onboarding/OnboardingPage.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace kestrune::tray {

class GrantStatusRow;
class PageHeader;
class RelaunchHint;

// The screen-access or the input page: what the permission is for, whether it is granted, the offer to
// restart (screen access only, once its settings were opened) and how to grant it while it is not.
class PermissionPage : public QWidget {
    Q_OBJECT
public:
    // page: screenRecording or accessibility.
    PermissionPage(OnboardingPage page, std::function<void()> onRelaunch, QWidget* parent = nullptr);

    void setStatus(PageStatus status, bool offersRelaunch);

    OnboardingPage page() const { return page_; }
    PageHeader* header() const { return pageHeader; }
    GrantStatusRow* statusRow() const { return row; }
    RelaunchHint* relaunchHint() const { return relaunch; }
    QLabel* hint() const { return hintLabel; }

private:
    OnboardingPage page_;
    PageHeader* pageHeader;
    GrantStatusRow* row;
    RelaunchHint* relaunch;
    QLabel* hintLabel;
};

}  // namespace kestrune::tray
