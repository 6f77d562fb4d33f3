// The sharing section's rows for each server state and set of switches, the paired-phones submenu, and
// what choosing each row does.
#include "core/App/SharingMenuSection.h"

#include "tests/fixtures/fakes/FakeSharingServer.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using testing::FakeSharingServer;
using testing::MemorySettingsStore;
using Section = SharingMenuSection;
using State = SessionServer::ServerState;
using Calls = std::vector<std::string>;

// Dates become "@" and whole seconds, so the expected rows do not depend on a time zone or a
// locale: at(100) is shown as "@100".
std::string dateText(DeviceDate at) { return "@" + std::to_string(static_cast<long long>(referenceSeconds(at))); }

DeviceDate at(double seconds) { return dateFromReferenceSeconds(seconds); }

// A compact picture of a row: kind, title, enabled, checked, action and argument.
std::string describe(const MenuItem& row) {
    // Indexed by the numeric value of MenuItem::Kind, so the names must stay in the order of that
    // enum. A new kind needs a name here too, or the index would run past the end of the array.
    static const char* kinds[] = {"status", "button", "toggle", "text", "note", "separator", "submenu"};
    std::string out = std::string(kinds[static_cast<int>(row.kind)]) + " \"" + row.title + "\"";
    if (!row.enabled) out += " disabled";
    // The checked flag is printed for toggles only. A revoke row, which has an action and an
    // argument, reads: button "Revoke…" -> revokePhone(k1).
    if (row.kind == MenuItem::Kind::toggle) out += row.checked ? " on" : " off";
    if (!row.action.empty()) out += " -> " + row.action;
    if (!row.argument.empty()) out += "(" + row.argument + ")";
    return out;
}

// Gives one text for each row of the list and does not go into submenus; their children have to be
// described by a call of their own.
std::vector<std::string> describe(const std::vector<MenuItem>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(describe(row));
    return out;
}

TEST(SharingMenuSectionTest, RowsFollowTheServerStateAndTheSwitches) {
    struct Case {
        State state;
        SharingSettings settings;
        std::vector<std::string> rows;
    };
    // The three settings appear as the three toggles: {false, true, false} gives off, on, off. The
    // first button depends on the server state alone, with Stop Sharing only for the running
    // server.
    const std::vector<Case> cases = {
        {State::running(51920), {true, true, true},
         {"button \"Stop Sharing\" -> stopSharing", "toggle \"Allow Control from Phone\" on -> allowControl",
          "toggle \"Keep Computer Awake While Sharing\" on -> keepAwake",
          "toggle \"Start Sharing When the App Opens\" on -> startOnLaunch", "submenu \"Paired Phones\""}},
        {State::stopped(), {false, true, false},
         {"button \"Start Sharing\" -> startSharing", "toggle \"Allow Control from Phone\" off -> allowControl",
          "toggle \"Keep Computer Awake While Sharing\" on -> keepAwake",
          "toggle \"Start Sharing When the App Opens\" off -> startOnLaunch", "submenu \"Paired Phones\""}},
        // A failed server (the port is taken) offers to start again.
        {State::failed("address in use"), {true, false, true},
         {"button \"Start Sharing\" -> startSharing", "toggle \"Allow Control from Phone\" on -> allowControl",
          "toggle \"Keep Computer Awake While Sharing\" off -> keepAwake",
          "toggle \"Start Sharing When the App Opens\" on -> startOnLaunch", "submenu \"Paired Phones\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows[0]);
        auto rows = Section::rows(c.settings, {}, c.state, dateText);
        EXPECT_EQ(describe(rows), c.rows);
        // Rows other than the submenu must carry an action that handles() accepts; otherwise a row
        // could be shown whose choice this section does not recognise. The submenu itself has no
        // action.
        for (const auto& row : rows) EXPECT_TRUE(row.kind == MenuItem::Kind::submenu || Section::handles({row.action, {}, false}));
    }
}

TEST(SharingMenuSectionTest, PairedPhonesListsEachPhoneWithItsDatesAndARevoke) {
    // With no phones the submenu holds one disabled text instead of being empty.
    auto empty = Section::pairedPhones({}, dateText);
    EXPECT_EQ(describe(empty.children), (std::vector<std::string>{"text \"No phones approved yet\" disabled"}));

    // The second name contains markup characters, which must reach the title unchanged.
    std::vector<PairedDevice> devices = {{"k1", "Pixel", at(100), at(200)}, {"k2", "Galaxy <b>Tab</b>", at(300), at(400)}};
    auto menu = Section::pairedPhones(devices, dateText);
    EXPECT_EQ(menu.title, "Paired Phones");
    EXPECT_EQ(describe(menu.children), (std::vector<std::string>{"submenu \"Pixel\"", "submenu \"Galaxy <b>Tab</b>\""}));
    // The revoke button carries the key of the device, not its name, so phones that share a name
    // can still be told apart.
    EXPECT_EQ(describe(menu.children[0].children),
              (std::vector<std::string>{"text \"First connected @100\" disabled", "text \"Last connected @200\" disabled",
                                        "separator \"\" disabled", "button \"Revoke\u2026\" -> revokePhone(k1)"}));
    EXPECT_EQ(menu.children[1].children.back().argument, "k2");
}

class SharingMenuChoiceTest : public ::testing::Test {
protected:
    // The phone is put on the server's list before the model is attached, so it is there from the
    // model's first look at the server.
    void SetUp() override {
        server->listed = {{"k1", "Pixel", at(1), at(2)}};
        model.attach(server);
    }
    Calls callsAfterAttach() {
        auto calls = server->calls();
        // Leaves out the first two recorded calls, which attach() makes in SetUp. The number must
        // follow what attach does: with fewer than two calls, begin() + 2 would lie past the end.
        return Calls(calls.begin() + 2, calls.end());
    }

    std::shared_ptr<MemorySettingsStore> defaults = std::make_shared<MemorySettingsStore>();
    std::shared_ptr<FakeSharingServer> server = std::make_shared<FakeSharingServer>();
    // Members are initialised in the order of their declaration, so the store has to stand above
    // the model that is built from it.
    AccessModel model{defaults};
};

TEST_F(SharingMenuChoiceTest, EachRowActsThroughTheModelAndItsServer) {
    std::vector<std::string> confirmed;
    auto confirm = [&](const PairedDevice& device) {
        confirmed.push_back(device.name);
        return true;
    };
    // The choices run one after the other on the same model, so the checks below see their
    // combined result. "quit" belongs to another part of the menu and must pass through without
    // effect.
    for (const MenuChoice& choice : std::vector<MenuChoice>{{Section::stopSharing, {}, false},
                                                            {Section::startSharing, {}, false},
                                                            {Section::allowControl, {}, false},
                                                            {Section::keepAwake, {}, false},
                                                            {Section::startOnLaunch, {}, false},
                                                            {Section::revokePhone, "k1", false},
                                                            {"quit", {}, false}})
        Section::perform(choice, model, confirm);
    // The start-on-launch switch is missing from this list because it changes only the saved
    // settings and asks nothing of the server.
    EXPECT_EQ(callsAfterAttach(), (Calls{"stopSharing", "startSharing", "setAllowControl false", "setKeepAwake false",
                                         "revoke k1"}));
    EXPECT_EQ(model.settings(), (SharingSettings{false, false, false}));
    // Loading through a new store object shows that the switches were saved and not just changed
    // in the model.
    EXPECT_EQ(SharingSettingsStore(defaults).load(), (SharingSettings{false, false, false}));
    EXPECT_EQ(confirmed, (std::vector<std::string>{"Pixel"}));
    EXPECT_FALSE(Section::handles({"quit", {}, false}));
}

// A refused confirmation, a key that is not on the list and a missing confirm function each stop
// the revoke before it reaches the server.
TEST_F(SharingMenuChoiceTest, ARevokeNeedsConfirmationAListedPhoneAndAServer) {
    const MenuChoice revoke{Section::revokePhone, "k1", false};
    Section::perform(revoke, model, [](const PairedDevice&) { return false; });
    Section::perform({Section::revokePhone, "unknown", false}, model, [](const PairedDevice&) { return true; });
    Section::perform(revoke, model, {});
    EXPECT_TRUE(callsAfterAttach().empty());

    // Confirmed while the server went away: nothing is left to ask.
    Section::perform(revoke, model, [&](const PairedDevice&) {
        // Drops the fixture's pointer in the middle of perform(), between the question and the
        // revoke. The model does not keep the server alive, so perform() has to cope with finding
        // none. This step comes last because callsAfterAttach() needs the server.
        server.reset();
        return true;
    });
    EXPECT_EQ(model.server(), nullptr);
}

TEST(SharingMenuSectionTest, RevokeConfirmationTexts) {
    // The dates are left at their defaults, as the question uses only the name, set in curly
    // quotes.
    EXPECT_EQ(Section::revokeMessage({"k", "Pixel 8", {}, {}}), "Revoke \u201cPixel 8\u201d?");
    // Compares the characters; EXPECT_EQ on C strings would compare their addresses.
    EXPECT_STREQ(Section::revokeInformative,
                 "If it is connected it is disconnected now. Next time it connects you will be asked to allow it again.");
}

}  // namespace
}  // namespace kestrune
