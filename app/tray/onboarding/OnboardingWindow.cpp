/*
 * Builds the fixed-size dark window around an OnboardingView, which fills it edge to edge and does
 * the actual work. The window's own part in the flow is to wrap the onFinish hook before handing
 * the hooks on, so that finishing also closes it.
 */
#include "app/tray/onboarding/OnboardingWindow.h"

#include "app/tray/Theme.h"
#include "app/tray/onboarding/OnboardingView.h"

#include <QVBoxLayout>

namespace kestrune::tray {

namespace {

// The dark palette every widget of the window inherits.
QPalette darkPalette() {
    QPalette palette;
    // Setting all three groups keeps the colours the same when the window loses focus or a widget
    // is disabled; a disabled widget gets no grey text from this palette.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, Theme::bg());
        palette.setColor(group, QPalette::WindowText, Theme::textPrimary());
        palette.setColor(group, QPalette::Base, Theme::panel());
        palette.setColor(group, QPalette::Text, Theme::textPrimary());
        palette.setColor(group, QPalette::Button, Theme::panel());
        palette.setColor(group, QPalette::ButtonText, Theme::textPrimary());
        palette.setColor(group, QPalette::Highlight, Theme::amber());
        palette.setColor(group, QPalette::Link, Theme::amber());
        palette.setColor(group, QPalette::ToolTipBase, Theme::panel());
        palette.setColor(group, QPalette::ToolTipText, Theme::textPrimary());
    }
    return palette;
}

}  // namespace

OnboardingWindow::OnboardingWindow(OnboardingFlow start, OnboardingInputs inputs, bool sessionConnected,
                                   OnboardingProgressStore& progress, OnboardingHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setWindowTitle("Set Up Varno");
    // These are the class's own constants, which hide QWidget's width() and height().
    setFixedSize(width, height);
    setPalette(darkPalette());
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // "Done" closes the window after whatever the creator asked for.
    hooks.onFinish = [this, finish = std::move(hooks.onFinish)] {
        // The creator's callback was moved into this closure and may be empty; the window closes
        // either way.
        if (finish) finish();
        close();
    };
    // The hooks are moved away here, so onFinish has to be wrapped before this line.
    content = new OnboardingView(start, inputs, sessionConnected, progress, std::move(hooks));
    layout->addWidget(content);
}

}  // namespace kestrune::tray
