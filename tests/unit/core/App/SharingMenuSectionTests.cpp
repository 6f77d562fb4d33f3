// The sharing section's rows for each server state and set of switches, the paired-phones submenu, and
// what each row does.
#include "core/App/SharingMenuSection.h"

#include "tests/fixtures/fakes/FakeSharingServer.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using testing::FakeSharingServer;
using testing::MemorySettingsStore;
using Row = SharingMenuRow;
using Action = SharingMenuAction::Kind;
using State = SessionServer::ServerState;
using Calls = std::vector<std::string>;

std::string dateText(DeviceDate at) { return "@" + std::to_string(static_cast<long long>(referenceSeconds(at))); }

DeviceDate at(double seconds) { return dateFromReferenceSeconds(seconds); }

// A compact picture of a row: kind, text, enabled, checked, action and its value.
std::string describe(const Row& row) {
    static const char* kinds[] = {"button", "toggle", "label", "divider", "submenu"};
    std::string out = std::string(kinds[static_cast<int>(row.kind)]) + " \"" + row.text + "\"";
    if (!row.enabled) out += " disabled";
    if (row.kind == Row::Kind::toggle) out += row.checked ? " on" : " off";
    if (row.action.kind != Action::none) {
        static const char* actions[] = {"none", "start", "stop", "allowControl", "keepAwake", "startOnLaunch", "revoke"};
        out += std::string(" -> ") + actions[static_cast<int>(row.action.kind)];
        if (row.kind == Row::Kind::toggle) out += row.action.value ? "(true)" : "(false)";
        if (!row.action.deviceKey.empty()) out += "(" + row.action.deviceKey + ")";
    }
    return out;
}

std::vector<std::string> describe(const std::vector<Row>& rows) {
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
    const std::vector<Case> cases = {
        {State::running(51920), {true, true, true},
         {"button \"Stop Sharing\" -> stop", "toggle \"Allow Control from Phone\" on -> allowControl(false)",
          "toggle \"Keep Computer Awake While Sharing\" on -> keepAwake(false)",
          "toggle \"Start Sharing When the App Opens\" on -> startOnLaunch(false)", "submenu \"Paired Phones\""}},
        {State::stopped(), {false, true, false},
         {"button \"Start Sharing\" -> start", "toggle \"Allow Control from Phone\" off -> allowControl(true)",
          "toggle \"Keep Computer Awake While Sharing\" on -> keepAwake(false)",
          "toggle \"Start Sharing When the App Opens\" off -> startOnLaunch(true)", "submenu \"Paired Phones\""}},
        // A failed server (the port is taken) offers to start again.
        {State::failed("address in use"), {true, false, true},
         {"button \"Start Sharing\" -> start", "toggle \"Allow Control from Phone\" on -> allowControl(false)",
          "toggle \"Keep Computer Awake While Sharing\" off -> keepAwake(true)",
          "toggle \"Start Sharing When the App Opens\" on -> startOnLaunch(false)", "submenu \"Paired Phones\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows[0]);
        EXPECT_EQ(describe(SharingMenuSection::rows(c.settings, {}, c.state, dateText)), c.rows);
    }
}

TEST(SharingMenuSectionTest, PairedPhonesListsEachPhoneWithItsDatesAndARevoke) {
    auto empty = SharingMenuSection::pairedPhones({}, dateText);
    EXPECT_EQ(describe(empty.submenu), (std::vector<std::string>{"label \"No phones approved yet\" disabled"}));

    std::vector<PairedDevice> devices = {{"k1", "Pixel", at(100), at(200)}, {"k2", "Galaxy <b>Tab</b>", at(300), at(400)}};
    auto menu = SharingMenuSection::pairedPhones(devices, dateText);
    EXPECT_EQ(menu.text, "Paired Phones");
    ASSERT_EQ(menu.submenu.size(), 2u);
    EXPECT_EQ(describe(menu.submenu[0].submenu),
              (std::vector<std::string>{"label \"First connected @100\" disabled", "label \"Last connected @200\" disabled",
                                        "divider \"\" disabled", "button \"Revoke\u2026\" -> revoke(k1)"}));
    EXPECT_EQ(menu.submenu[1].text, "Galaxy <b>Tab</b>");
    EXPECT_EQ(menu.submenu[1].submenu.back().action.deviceKey, "k2");
}

class SharingMenuActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        server->listed = {{"k1", "Pixel", at(1), at(2)}};
        model.attach(server);
    }
    Calls callsAfterAttach() {
        auto calls = server->calls();
        return Calls(calls.begin() + 2, calls.end());
    }
    SharingMenuAction action(Action kind, bool value = false, std::string key = {}) { return {kind, value, key}; }

    std::shared_ptr<MemorySettingsStore> defaults = std::make_shared<MemorySettingsStore>();
    std::shared_ptr<FakeSharingServer> server = std::make_shared<FakeSharingServer>();
    AccessModel model{defaults};
};

TEST_F(SharingMenuActionTest, EachRowActsThroughTheModelAndItsServer) {
    std::vector<std::string> confirmed;
    auto confirm = [&](const PairedDevice& device) {
        confirmed.push_back(device.name);
        return true;
    };
    SharingMenuSection::perform(action(Action::stopSharing), model, confirm);
    SharingMenuSection::perform(action(Action::startSharing), model, confirm);
    SharingMenuSection::perform(action(Action::setAllowControl, false), model, confirm);
    SharingMenuSection::perform(action(Action::setKeepAwake, false), model, confirm);
    SharingMenuSection::perform(action(Action::setStartOnLaunch, false), model, confirm);
    SharingMenuSection::perform(action(Action::revoke, false, "k1"), model, confirm);
    EXPECT_EQ(callsAfterAttach(), (Calls{"stopSharing", "startSharing", "setAllowControl false", "setKeepAwake false",
                                         "revoke k1"}));
    EXPECT_EQ(model.settings(), (SharingSettings{false, false, false}));
    EXPECT_EQ(confirmed, (std::vector<std::string>{"Pixel"}));
}

TEST_F(SharingMenuActionTest, ARevokeNeedsConfirmationAListedPhoneAndAServer) {
    SharingMenuSection::perform(action(Action::revoke, false, "k1"), model, [](const PairedDevice&) { return false; });
    SharingMenuSection::perform(action(Action::revoke, false, "unknown"), model, [](const PairedDevice&) { return true; });
    SharingMenuSection::perform(action(Action::revoke, false, "k1"), model, {});
    EXPECT_TRUE(callsAfterAttach().empty());

    // Confirmed while the server went away: nothing is left to ask.
    SharingMenuSection::perform(action(Action::revoke, false, "k1"), model, [&](const PairedDevice&) {
        server.reset();
        return true;
    });
    EXPECT_EQ(model.server(), nullptr);
}

TEST(SharingMenuSectionTest, RevokeConfirmationTexts) {
    EXPECT_EQ(SharingMenuSection::revokeMessage({"k", "Pixel 8", {}, {}}), "Revoke \u201cPixel 8\u201d?");
    EXPECT_STREQ(SharingMenuSection::revokeInformative,
                 "If it is connected it is disconnected now. Next time it connects you will be asked to allow it again.");
}

}  // namespace
}  // namespace kestrune
