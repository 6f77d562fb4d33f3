/*
 * Lays out the three buttons and derives their titles, visibility and enabled state from the
 * onboarding flow. Clicks go straight to the callbacks given at construction; the footer never
 * changes the flow itself, so its owner must call setState() after each change.
 */
#include "app/tray/onboarding/OnboardingFooter.h"

#include "app/tray/AmberButtonStyle.h"
#include "app/tray/QuietButtonStyle.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPushButton>

namespace kestrune::tray {

namespace {

// An empty action makes a button that does nothing when clicked. The button has no parent until
// the caller adds it to a layout.
QPushButton* button(const QString& title, std::function<void()> action) {
    auto* result = new QPushButton(title);
    result->setAutoDefault(false);
    QObject::connect(result, &QPushButton::clicked, result, [action = std::move(action)] {
        if (action) action();
    });
    return result;
}

}  // namespace

OnboardingFooter::OnboardingFooter(std::function<void()> onBack, std::function<void()> onSkip,
                                   std::function<void()> onPrimary, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    back = button("Back", std::move(onBack));
    QuietButtonStyle{}.apply(*back);
    skip = button({}, std::move(onSkip));
    QuietButtonStyle{}.apply(*skip);
    primary = button({}, std::move(onPrimary));
    AmberButtonStyle{true}.apply(*primary);
    // The button owns the effect. setState() casts it back without a check, so it must be in place
    // before the first setState() and stay of this type.
    primary->setGraphicsEffect(new QGraphicsOpacityEffect(primary));
    row->addWidget(back, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(skip, 0, Qt::AlignVCenter);
    row->addWidget(primary, 0, Qt::AlignVCenter);
    setState({}, {});
}

void OnboardingFooter::setState(const OnboardingFlow& flow, const OnboardingState& state) {
    back->setVisible(flow.page != OnboardingPage::welcome);
    const bool canSkip = flow.canSkip(state);
    skip->setVisible(canSkip);
    // The title is left alone when skipping is not possible, because the button is hidden then.
    if (canSkip) skip->setText(skipLabel(flow.page));
    primary->setText(primaryLabel(flow, state));
    const bool waiting = flow.primaryAction(state) == OnboardingAction::waitForPhone;
    primary->setEnabled(!waiting);
    // Opacity is set both ways, so the button returns to full strength once the wait is over.
    static_cast<QGraphicsOpacityEffect*>(primary->graphicsEffect())->setOpacity(waiting ? 0.55 : 1.0);
}

// The action picks the title, and the page or status refines it: advance gives "Get started" on
// the welcome page and "Continue" elsewhere, while openSettings gives "Open Settings again" once
// the status is waiting.
QString OnboardingFooter::primaryLabel(const OnboardingFlow& flow, const OnboardingState& state) {
    switch (flow.primaryAction(state)) {
    case OnboardingAction::advance:
        return flow.page == OnboardingPage::welcome ? "Get started" : "Continue";
    case OnboardingAction::openSettings:
        return flow.status(state) == PageStatus::waiting ? "Open Settings again" : "Open Desktop Settings";
    case OnboardingAction::waitForPhone:
        return QString::fromUtf8("Waiting for phone…");
    case OnboardingAction::finish:
        return "Done";
    }
    return {};
}

QString OnboardingFooter::skipLabel(OnboardingPage page) {
    return page == OnboardingPage::pairPhone ? "Pair later" : "Not now";
}

}  // namespace kestrune::tray
