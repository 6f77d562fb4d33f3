/*
 * Draws the setup progress row from a stored copy of the flow and the state. setState replaces
 * both copies, refreshes the counter and the accessible name, and asks the capsules to repaint.
 * The capsules hold no colours of their own: each paint asks StepDots::color for every page.
 */
#include "app/tray/onboarding/StepDots.h"

#include "app/tray/Theme.h"
#include "app/tray/onboarding/OnboardingText.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kestrune::tray {

namespace {
constexpr int capsuleHeight = 4;
constexpr int spacing = 6;
// The capsules cover the pages from firstStep to lastStep by integer value, so the enum values
// between them must be consecutive.
constexpr int firstStep = static_cast<int>(OnboardingPage::screenRecording);
constexpr int lastStep = static_cast<int>(OnboardingPage::away);
}  // namespace

class StepDots::Capsules : public QWidget {
public:
    explicit Capsules(const StepDots& dots) : dots(dots) {
        setMinimumHeight(capsuleHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const int count = lastStep - firstStep + 1;
        // The gaps are taken off before dividing. With five capsules in 224 px, (224 - 24) / 5
        // gives 40 px each, starting at 0, 46, 92 and so on.
        const double width = (this->width() - spacing * (count - 1)) / static_cast<double>(count);
        const double top = (height() - capsuleHeight) / 2.0;
        for (int i = 0; i < count; ++i) {
            painter.setBrush(dots.color(static_cast<OnboardingPage>(firstStep + i)));
            painter.drawRoundedRect(QRectF(i * (width + spacing), top, width, capsuleHeight), capsuleHeight / 2.0,
                                    capsuleHeight / 2.0);
        }
    }

private:
    const StepDots& dots;
};

StepDots::StepDots(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    capsules = new Capsules(*this);
    row->addWidget(capsules, 1, Qt::AlignVCenter);
    counter = OnboardingText::label({}, 11, Theme::textSecondary());
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    mono.setWeight(QFont::DemiBold);
    counter->setFont(mono);
    // A fixed width keeps the capsules from changing size when the counter text changes or is
    // empty.
    counter->setFixedWidth(34);
    counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(counter, 0, Qt::AlignVCenter);
    // Fills in the text and the accessible name for the default state; it uses both child widgets,
    // so it has to come after they are created.
    setState(flow, state);
}

void StepDots::setState(const OnboardingFlow& newFlow, const OnboardingState& newState) {
    flow = newFlow;
    state = newState;
    counter->setText(counterText());
    // The row reads as one element.
    setAccessibleName(flow.page == OnboardingPage::welcome
                          ? QString("Welcome")
                          : QString("Step %1 of %2").arg(static_cast<int>(flow.page)).arg(OnboardingFlow::stepCount));
    capsules->update();
}

// The order of the tests matters: a finished step is mint even when it is the current page or lies
// after it, and an earlier page is faded amber only if its step is not done.
QColor StepDots::color(OnboardingPage page) const {
    if (OnboardingFlow::isDone(page, state)) return Theme::mint();
    if (page == flow.page) return Theme::amber();
    if (static_cast<int>(page) < static_cast<int>(flow.page)) return Theme::withOpacity(Theme::amber(), 0.45);
    return Theme::stroke();
}

QString StepDots::counterText() const {
    if (flow.page == OnboardingPage::welcome) return {};
    return QString("%1/%2").arg(static_cast<int>(flow.page)).arg(OnboardingFlow::stepCount);
}

}  // namespace kestrune::tray
