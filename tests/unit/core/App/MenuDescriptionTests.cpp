/*
 * Builds menus from hand-filled snapshots and checks the rows that come out.
 * MenuDescription::build takes the state in a MenuSnapshot and returns the finished list, so no
 * window or tray is involved. The tests look at the status line, the setup title, the send row
 * with its note, and the order of the whole menu. They find a row by its action through find(),
 * except where its position is what matters.
 */
#include "core/App/MenuActions.h"
#include "core/App/MenuDescription.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

constexpr auto granted = PermissionStatus::granted;
constexpr auto needed = PermissionStatus::needed;
constexpr auto unknown = PermissionStatus::unknown;

// Fills only the two permissions these tests vary; the remaining inputs keep their defaults.
OnboardingInputs permissions(PermissionStatus screen, PermissionStatus accessibility) {
    OnboardingInputs inputs;
    inputs.screenRecording = screen;
    inputs.accessibility = accessibility;
    return inputs;
}

// Returns the first row with this action, or nullptr. The pointer leads into the caller's vector,
// so it is good only while that vector lives and is not changed.
const MenuItem* find(const std::vector<MenuItem>& rows, const std::string& action) {
    for (const auto& row : rows)
        if (row.action == action) return &row;
    return nullptr;
}

// One state and the status line it must give; name appears only in the failure message.
struct StatusCase {
    const char* name;
    std::optional<std::string> failure;
    bool connected;
    std::optional<std::string> phone;
    OnboardingInputs inputs;
    StatusDot dot;
    std::string label;
};

TEST(MenuDescription, StatusLineFollowsTheFirstMatchingCondition) {
    // The conditions are tried in the order failure, connected phone, missing permission, waiting,
    // and several cases meet more than one of them to prove that order. Only needed counts as
    // missing: two needed give "Permissions missing (2)", while two unknown leave the line at
    // "Waiting for phone".
    const std::vector<StatusCase> cases = {
        {"failure beats a connected phone", std::string("Port 51920 is in use"), true, std::string("Pixel"),
         permissions(granted, granted), StatusDot::red, "Port 51920 is in use"},
        {"failure beats missing permissions", std::string("listener failed"), false, std::nullopt,
         permissions(needed, needed), StatusDot::red, "listener failed"},
        {"connected with a name", std::nullopt, true, std::string("Pixel 8"), permissions(granted, granted),
         StatusDot::mint, "Connected to Pixel 8"},
        {"connected without a name", std::nullopt, true, std::nullopt, permissions(granted, granted), StatusDot::mint,
         "Connected to phone"},
        {"connected beats missing permissions", std::nullopt, true, std::string("Pixel"), permissions(needed, granted),
         StatusDot::mint, "Connected to Pixel"},
        {"one permission missing", std::nullopt, false, std::nullopt, permissions(granted, needed), StatusDot::yellow,
         "Permission missing"},
        {"two permissions missing", std::nullopt, false, std::nullopt, permissions(needed, needed), StatusDot::yellow,
         "Permissions missing (2)"},
        {"unknown is not missing", std::nullopt, false, std::nullopt, permissions(unknown, unknown), StatusDot::amber,
         "Waiting for phone"},
        {"all granted, no phone", std::nullopt, false, std::nullopt, permissions(granted, granted), StatusDot::amber,
         "Waiting for phone"},
    };
    for (const auto& c : cases) {
        MenuSnapshot snapshot;
        snapshot.serverFailure = c.failure;
        snapshot.sessionConnected = c.connected;
        snapshot.phoneName = c.phone;
        snapshot.permissions = c.inputs;
        const auto rows = MenuDescription::build(snapshot);
        ASSERT_FALSE(rows.empty());
        // The status line has to be the first row, and the whole item is compared, so the dot's
        // colour counts as much as the text.
        EXPECT_EQ(rows.front(), MenuItem::statusLine(c.dot, c.label)) << c.name;
        // The line only informs, so it must not be selectable.
        EXPECT_FALSE(rows.front().enabled) << c.name;
    }
}

TEST(MenuDescription, SetupTitleAsksToFinishUntilCompletedAndNothingIsMissing) {
    struct Case {
        const char* name;
        bool completed;
        OnboardingInputs inputs;
        std::string title;
    };
    // Completing the setup once is not enough: a permission revoked later brings "Finish Setup…"
    // back. A probe without an answer does not, otherwise an unknown state would keep nagging a
    // user who has finished.
    const std::vector<Case> cases = {
        {"never completed", false, permissions(granted, granted), "Finish Setup…"},
        {"completed, all granted", true, permissions(granted, granted), "Setup & Permissions…"},
        {"completed, then a permission revoked", true, permissions(granted, needed), "Finish Setup…"},
        {"completed, probes without an answer", true, permissions(unknown, unknown), "Setup & Permissions…"},
    };
    for (const auto& c : cases) {
        MenuSnapshot snapshot;
        snapshot.onboardingCompleted = c.completed;
        snapshot.permissions = c.inputs;
        const auto rows = MenuDescription::build(snapshot);
        const MenuItem* setup = find(rows, MenuActions::showSetup);
        ASSERT_NE(setup, nullptr) << c.name;
        EXPECT_EQ(setup->title, c.title) << c.name;
        // The row can be opened in each of these states, since it is also the way back to the
        // permissions after setup.
        EXPECT_TRUE(setup->enabled) << c.name;
    }
}

TEST(MenuDescription, SendFileNeedsAConnectedPhoneAndTheNoteStaysWithoutOne) {
    struct Case {
        bool connected;
        std::optional<std::string> note;
    };
    // All four combinations of connection and note, because the two are independent: the
    // connection decides whether the row is enabled, the note whether another row follows.
    for (const auto& c : std::vector<Case>{{false, std::nullopt},
                                           {false, std::string("Sent report.pdf")},
                                           {true, std::nullopt},
                                           {true, std::string("Sent report.pdf")}}) {
        MenuSnapshot snapshot;
        snapshot.sessionConnected = c.connected;
        snapshot.transferNote = c.note;
        const auto rows = MenuDescription::build(snapshot);
        const MenuItem* send = find(rows, MenuActions::sendFile);
        ASSERT_NE(send, nullptr);
        EXPECT_EQ(send->title, "Send File to Phone…");
        // The row stays in the menu without a phone and is only disabled, so the menu keeps its
        // layout.
        EXPECT_EQ(send->enabled, c.connected);
        // The note sits right under the send row, whether or not a phone is connected now.
        const auto next = std::next(rows.begin(), send - rows.data() + 1);
        if (c.note) {
            EXPECT_EQ(*next, MenuItem::noteLine(*c.note));
        } else {
            // Without a note the section ends right here; no empty row is left in its place.
            EXPECT_EQ(next->kind, MenuItem::Kind::separator);
        }
    }
}

TEST(MenuDescription, RowsInOrderWithTheSharingSectionInItsSlot) {
    MenuSnapshot snapshot;
    snapshot.permissions = permissions(granted, granted);
    snapshot.onboardingCompleted = true;
    snapshot.loginItemRegistered = true;
    // The section is supplied ready-made and goes in as it is. Its three rows cover a button, a
    // toggle and a submenu.
    snapshot.sharingSection = {MenuItem::button("Stop Sharing", "stopSharing"),
                               MenuItem::toggle("Allow Control from Phone", "allowControl", true),
                               MenuItem::submenu("Paired Phones", {MenuItem::textLine("No phones approved yet")})};
    const auto rows = MenuDescription::build(snapshot);

    std::vector<std::string> titles;
    // Separators are shown as "--" so that one list of strings checks both the order and the
    // grouping.
    for (const auto& row : rows) titles.push_back(row.kind == MenuItem::Kind::separator ? "--" : row.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Waiting for phone", "--", "Show Pairing QR…", "Send File to Phone…",
                                                "--", "Stop Sharing", "Allow Control from Phone", "Paired Phones",
                                                "--", "Setup & Permissions…", "Use from Anywhere…", "Launch at Login",
                                                "Reset Pairing…", "--", "Quit"}));
    // The titles above say nothing about a submenu's children, so the item at index 7 is compared
    // whole.
    EXPECT_EQ(rows[7], snapshot.sharingSection[2]);

    const MenuItem* login = find(rows, MenuActions::launchAtLogin);
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->kind, MenuItem::Kind::toggle);
    EXPECT_TRUE(login->checked);
    // The shortcut is not among the arguments of button(), so the expected item is built in a
    // lambda and completed there.
    EXPECT_EQ(rows.back(), [] {
        MenuItem quit = MenuItem::button("Quit", MenuActions::quit);
        quit.shortcut = "Ctrl+Q";
        return quit;
    }());
    // These rows work without a phone: the snapshot has none connected.
    for (const char* action : {MenuActions::showPairing, MenuActions::showAnywhere, MenuActions::resetPairing})
        EXPECT_TRUE(find(rows, action)->enabled) << action;

    snapshot.loginItemRegistered = false;
    // The temporary list lives until the end of the full expression, so find()'s pointer still
    // leads to a row when checked is read.
    EXPECT_FALSE(find(MenuDescription::build(snapshot), MenuActions::launchAtLogin)->checked);
}

}  // namespace
}  // namespace kestrune
