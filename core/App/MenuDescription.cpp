/*
 * Turns a menu snapshot into rows without keeping state, so an equal snapshot gives an equal menu.
 * `build` derives the status once and uses it for both the dot and the label of the first row; the
 * other rows take their titles and switches from the snapshot.
 */
#include "core/App/MenuDescription.h"

#include "core/App/MenuActions.h"
#include "core/Onboarding/OnboardingState.h"

namespace kestrune::MenuDescription {

MenuStatus status(const MenuSnapshot& snapshot) {
    return MenuStatus::derive(snapshot.serverFailure, snapshot.sessionConnected, snapshot.phoneName,
                              OnboardingState{snapshot.permissions});
}

// The switch has no default, so a compiler can warn when a new kind is added. Waiting leaves the
// switch and gets amber, as would a value outside the enumeration.
StatusDot dot(const MenuStatus& status) {
    switch (status.kind) {
        case MenuStatus::Kind::permissionMissing:
            return StatusDot::yellow;
        case MenuStatus::Kind::connected:
            return StatusDot::mint;
        case MenuStatus::Kind::failed:
            return StatusDot::red;
        case MenuStatus::Kind::waiting:
            break;
    }
    return StatusDot::amber;
}

std::string setupTitle(const MenuSnapshot& snapshot) {
    const bool nothingMissing = OnboardingState{snapshot.permissions}.missingPermissions().empty();
    return snapshot.onboardingCompleted && nothingMissing ? "Setup & Permissions…" : "Finish Setup…";
}

std::vector<MenuItem> build(const MenuSnapshot& snapshot) {
    const MenuStatus line = status(snapshot);
    std::vector<MenuItem> rows;
    rows.push_back(MenuItem::statusLine(dot(line), line.label()));
    rows.push_back(MenuItem::separatorLine());
    rows.push_back(MenuItem::button("Show Pairing QR…", MenuActions::showPairing));
    // The row stays in place without a connected phone but is disabled, so the rows below do not
    // move.
    rows.push_back(MenuItem::button("Send File to Phone…", MenuActions::sendFile, snapshot.sessionConnected));
    // This row exists only while there is a note, so later rows have no fixed index.
    if (snapshot.transferNote) rows.push_back(MenuItem::noteLine(*snapshot.transferNote));
    rows.push_back(MenuItem::separatorLine());
    rows.insert(rows.end(), snapshot.sharingSection.begin(), snapshot.sharingSection.end());
    rows.push_back(MenuItem::separatorLine());
    rows.push_back(MenuItem::button(setupTitle(snapshot), MenuActions::showSetup));
    rows.push_back(MenuItem::button("Use from Anywhere…", MenuActions::showAnywhere));
    rows.push_back(MenuItem::toggle("Launch at Login", MenuActions::launchAtLogin, snapshot.loginItemRegistered));
    rows.push_back(MenuItem::button("Reset Pairing…", MenuActions::resetPairing));
    rows.push_back(MenuItem::separatorLine());
    MenuItem quit = MenuItem::button("Quit", MenuActions::quit);
    // Set afterwards because the button factory takes no shortcut.
    quit.shortcut = "Ctrl+Q";
    rows.push_back(std::move(quit));
    return rows;
}

}  // namespace kestrune::MenuDescription
