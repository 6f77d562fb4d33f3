/*
 * Runs the setup pages as one flow: user actions and new permission inputs yield an
 * OnboardingFlow, which move records in the progress store and then shows. The setters for inputs,
 * session, phone name and sound store a value and call render, which hands the dots, footer and
 * pages what to display. Work outside the view, such as requesting a permission or restarting,
 * leaves through hooks, each tested before it is called because it may be empty. The progress
 * store is held by reference and must outlive the view.
 */
#include "app/tray/onboarding/OnboardingView.h"

#include "app/tray/Theme.h"
#include "app/tray/onboarding/AwayPage.h"
#include "app/tray/onboarding/OnboardingFooter.h"
#include "app/tray/onboarding/PairPage.h"
#include "app/tray/onboarding/PermissionPage.h"
#include "app/tray/onboarding/ReadyPage.h"
#include "app/tray/onboarding/StepDots.h"
#include "app/tray/onboarding/WelcomePage.h"
#include "app/tray/pairing/PairingQRCard.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kestrune::tray {

namespace {

constexpr int fadeMs = 200;

// A page with room to grow, its content at the top, inset 28 on the sides and 22 from the top.
QWidget* inset(QWidget* page) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    // In a window 560 wide this leaves the page 560 - 28 - 28 = 504 pixels.
    layout->setContentsMargins(28, 22, 28, 0);
    layout->addWidget(page, 1);
    return box;
}

}  // namespace

// The initialiser list moves the hooks parameter into the member. In the body the bare name still
// means the emptied parameter, so the code there has to write this->hooks.
OnboardingView::OnboardingView(OnboardingFlow start, OnboardingInputs inputs, bool sessionConnected,
                               OnboardingProgressStore& progress, OnboardingHooks hooks, QWidget* parent)
    : QWidget(parent),
      flow_(start),
      inputs_(inputs),
      sessionConnected_(sessionConnected),
      progress(progress),
      hooks(std::move(hooks)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    dots = new StepDots;
    auto* dotsBox = new QWidget;
    auto* dotsLayout = new QVBoxLayout(dotsBox);
    dotsLayout->setContentsMargins(28, 34, 28, 0);
    dotsLayout->addWidget(dots);
    column->addWidget(dotsBox);

    welcome = new WelcomePage;
    screenPage = new PermissionPage(OnboardingPage::screenRecording, [this] {
        if (this->hooks.relaunch) this->hooks.relaunch();
    });
    inputPage = new PermissionPage(OnboardingPage::accessibility, [this] {
        if (this->hooks.relaunch) this->hooks.relaunch();
    });
    constexpr int qrSize = 180;
    // A missing hook and a hook that returns null both fall back to the built-in card.
    QWidget* card = this->hooks.makeQrCard ? this->hooks.makeQrCard(qrSize) : nullptr;
    pair = new PairPage(card ? card : new PairingQRCard(qrSize));
    ready = new ReadyPage(
        [this](bool on) {
            if (this->hooks.setLoginItem) this->hooks.setLoginItem(on);
        },
        [this] {
            if (this->hooks.requestMacSound) this->hooks.requestMacSound();
            // No session flag is passed here, unlike the refresh in setSessionConnected.
            if (this->hooks.refresh) this->hooks.refresh(std::nullopt);
        });
    away = new AwayPage(this->hooks.tailscaleAddress);

    // The stack's index is the page's raw value.
    pages = new QStackedWidget;
    // A new page must be added at the position of its enum value, because render casts flow_.page
    // straight to a stack index.
    for (QWidget* page : std::initializer_list<QWidget*>{welcome, screenPage, inputPage, pair, ready, away})
        pages->addWidget(inset(page));
    column->addWidget(pages, 1);

    // The second callback moves on without consulting primaryAction; the third lets the current
    // state decide what happens.
    footer_ = new OnboardingFooter([this] { move(flow_.back()); }, [this] { move(flow_.next()); },
                                   [this] { primary(); });
    auto* footerBox = new QWidget;
    auto* footerLayout = new QVBoxLayout(footerBox);
    footerLayout->setContentsMargins(20, 20, 20, 20);
    footerLayout->addWidget(footer_);
    column->addWidget(footerBox);

    // Return presses the primary button, as a dialog's default button.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Key_Enter is the keypad's key. Clicking the button instead of calling primary() keeps
        // keyboard and mouse on one path.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (footer_->primaryButton()->isEnabled()) footer_->primaryButton()->click();
        });
    }
    // A start page other than the first is switched to here without a fade.
    render(false);
}

void OnboardingView::setInputs(const OnboardingInputs& inputs) {
    if (inputs == inputs_) return;
    // autoAdvanced compares both states, so the old one is copied first. inputs_ must be new
    // before move runs, since the render inside it reads inputs_ through state().
    const OnboardingInputs old = inputs_;
    inputs_ = inputs;
    // Every change is a move, also one that stays: on the last pages it records completion again.
    move(flow_.autoAdvanced(old, inputs));
    // move draws nothing when the flow is unchanged, yet a status may have changed. After a page
    // change this second render finds the index already set and leaves the running fade alone.
    render(false);
}

void OnboardingView::setMacSoundRequesting(bool requesting) {
    macSoundRequesting_ = requesting;
    render(false);
}

void OnboardingView::setSessionConnected(bool connected) {
    if (connected == sessionConnected_) return;
    // Stored before the hook runs, so a nested call with the same value ends at the check above.
    sessionConnected_ = connected;
    render(false);
    // A true flag marks the phone as paired; the monitor's new inputs then move the pairing page on.
    if (hooks.refresh) hooks.refresh(connected);
}

void OnboardingView::setPhoneName(const std::optional<std::string>& name) {
    phoneName_ = name;
    render(false);
}

void OnboardingView::setPairingLink(const std::optional<std::string>& link) {
    if (auto* card = qobject_cast<PairingQRCard*>(pair->qrCard())) card->setLink(link);
}

void OnboardingView::setLoginItemRegistered(bool registered) { ready->setLoginItemRegistered(registered); }

void OnboardingView::move(const OnboardingFlow& next) {
    if (flow_.page == OnboardingPage::welcome && next.page != OnboardingPage::welcome) progress.markWelcomeSeen();
    if (next.completesOnboarding()) progress.markCompleted();
    if (next == flow_) return;
    // Compared before flow_ is overwritten. If only openedSettings differs, this is false and the
    // same page is redrawn without a fade.
    const bool pageChanged = next.page != flow_.page;
    flow_ = next;
    render(pageChanged);
}

void OnboardingView::primary() {
    const OnboardingState snapshot = state();
    switch (flow_.primaryAction(snapshot)) {
    case OnboardingAction::advance:
        move(flow_.next());
        break;
    case OnboardingAction::openSettings:
        // Only these two pages have a permission to request; on another page neither the hook nor
        // the flow is touched.
        if (flow_.page != OnboardingPage::screenRecording && flow_.page != OnboardingPage::accessibility) return;
        if (hooks.request)
            hooks.request(flow_.page == OnboardingPage::screenRecording ? OnboardingStep::screenRecording
                                                                        : OnboardingStep::accessibility);
        move(flow_.openingSettings());
        break;
    case OnboardingAction::waitForPhone:
        break;
    case OnboardingAction::finish:
        // Completion is recorded before onFinish, which may close the window.
        progress.markCompleted();
        if (hooks.onFinish) hooks.onFinish();
        break;
    }
}

// Returns the page itself, while pages->currentWidget() is the inset box around it. The fade's
// effect sits on the box, which is why settled looks there.
QWidget* OnboardingView::currentPage() const {
    switch (flow_.page) {
    case OnboardingPage::welcome: return welcome;
    case OnboardingPage::screenRecording: return screenPage;
    case OnboardingPage::accessibility: return inputPage;
    case OnboardingPage::pairPhone: return pair;
    case OnboardingPage::ready: return ready;
    case OnboardingPage::away: return away;
    }
    return welcome;
}

PermissionPage* OnboardingView::permissionPage(OnboardingPage page) const {
    return page == OnboardingPage::accessibility ? inputPage : screenPage;
}

bool OnboardingView::settled() const { return pages->currentWidget()->graphicsEffect() == nullptr; }

// hideEvent calls the same hook with false, so the faster polling does not go on behind a hidden
// window.
void OnboardingView::showEvent(QShowEvent*) {
    if (hooks.startPolling) hooks.startPolling(true);
}

void OnboardingView::hideEvent(QHideEvent*) {
    if (hooks.startPolling) hooks.startPolling(false);
}

// Updates hidden pages too, so a page already shows the right state when the stack turns to it.
void OnboardingView::render(bool pageChanged) {
    const OnboardingState snapshot = state();
    dots->setState(flow_, snapshot);
    footer_->setState(flow_, snapshot);
    for (PermissionPage* page : {screenPage, inputPage}) {
        // Each permission page is judged as if the flow stood on it, but openedSettings counts
        // only for the current one. With the flow at {accessibility, true}, the screen page is
        // given {screenRecording, false} and the input page {accessibility, true}.
        const OnboardingFlow asShown{page->page(), flow_.page == page->page() && flow_.openedSettings};
        page->setStatus(asShown.status(snapshot), asShown.offersRelaunch(snapshot));
    }
    pair->setState(snapshot.state(OnboardingStep::pairPhone) == StepState::done, sessionConnected_, phoneName_);
    ready->setMacSound(snapshot.state(OnboardingStep::macSound), macSoundRequesting_);
    const int index = static_cast<int>(flow_.page);
    if (pages->currentIndex() != index) {
        pages->setCurrentIndex(index);
        if (pageChanged) fadeIn(pages->currentWidget());
    }
}

void OnboardingView::fadeIn(QWidget* page) {
    auto* effect = new QGraphicsOpacityEffect(page);
    // Zero before the animation starts, so the page does not flash at full strength first.
    effect->setOpacity(0);
    page->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", page);
    animation->setDuration(fadeMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QPropertyAnimation::finished, page, [page, effect] {
        // Removing the effect is what makes settled() true. The comparison keeps an older fade
        // from removing the effect of a newer one on the same page.
        if (page->graphicsEffect() == effect) page->setGraphicsEffect(nullptr);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace kestrune::tray
