/*
 * Checks the bundle id rule, the activation order and the list builder that merges running apps,
 * the frontmost id and that order. The order is a plain value: activated and terminated return a
 * new one, so several results can be compared with one starting order. The builder is then tested
 * for ranking, the cap, the active flag and repeated ids.
 */
#include "core/Apps/AppListBuilder.h"
#include "core/Apps/AppsWire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune {
namespace {

TEST(AppsWireTest, BundleIdRules) {
    struct Case {
        std::string id;
        bool valid;
    };
    // Length is counted in bytes, so 255 passes and 256 fails. A dot may separate parts but may
    // not lead or be doubled.
    const std::vector<Case> cases = {
        {"com.example.Editor", true},
        {"org.gnome.Nautilus", true},
        {"firefox-esr", true},
        {"a_b-c.9", true},
        {"", false},
        {".hidden", false},
        {"com..example", false},
        {"with space", false},
        {"caf\xC3\xA9", false},
        {"slash/inside", false},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
    };
    // The id is cut to 40 bytes in the failure text to keep the long cases readable.
    for (const auto& c : cases) EXPECT_EQ(AppsWire::isValidBundleId(c.id), c.valid) << c.id.substr(0, 40);
}

TEST(AppMRUTest, ActivatedMovesToFrontAndTerminatedRemoves) {
    AppMRU mru{{"a", "b", "c"}};
    EXPECT_EQ(mru.activated("c").order, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(mru.activated("new").order, (std::vector<std::string>{"new", "a", "b", "c"}));
    EXPECT_EQ(mru.terminated("b").order, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(mru.terminated("absent"), mru);
}

TEST(AppMRUTest, OrderedIsStableForUnknownIds) {
    AppMRU mru{{"b", "a"}};
    const std::vector<std::string> items = {"x", "a", "y", "b", "z"};
    // Ids found in the order come first, in its sequence; x, y and z then keep their input
    // positions.
    EXPECT_EQ(mru.ordered(items, [](const std::string& s) { return s; }),
              (std::vector<std::string>{"b", "a", "x", "y", "z"}));
}

std::vector<RunningAppInfo> apps(int count) {
    std::vector<RunningAppInfo> out;
    for (int i = 0; i < count; ++i) out.push_back({"app." + std::to_string(i), "App " + std::to_string(i)});
    return out;
}

TEST(AppListBuilderTest, CapLeavesOutTheLastInMruThenWorkspaceOrder) {
    // 41 apps, none ever activated: the last in workspace order is left out.
    auto list = AppListBuilder::build(apps(41), std::nullopt, AppMRU{}, 40);
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(list.back().id, "app.39");

    // All activated, app.0 the least recent: app.0 is the one left out.
    AppMRU mru;
    // Each activation moves its id to the front, so this ends with app.40 first and app.0 last, in
    // place 41 of a list capped at 40.
    for (int i = 0; i < 41; ++i) mru = mru.activated("app." + std::to_string(i));
    list = AppListBuilder::build(apps(41), std::nullopt, mru, 40);
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(list.front().id, "app.40");
    for (const auto& entry : list) EXPECT_NE(entry.id, "app.0");
}

TEST(AppListBuilderTest, FrontmostFirstAndOnlyActiveEvenWhenNeverSeen) {
    // app.2 leads as frontmost though the order lacks it, app.1 follows from the order, and app.0
    // comes last.
    const auto list = AppListBuilder::build(apps(3), std::string("app.2"), AppMRU{{"app.1"}}, 40);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (AppEntry{"app.2", "App 2", true}));
    EXPECT_EQ(list[1], (AppEntry{"app.1", "App 1", false}));
    EXPECT_EQ(list[2], (AppEntry{"app.0", "App 0", false}));
}

TEST(AppListBuilderTest, FrontmostThatIsNotRunningGivesNoActiveEntry) {
    // The frontmost id is neither added to the list nor marked.
    const auto list = AppListBuilder::build(apps(2), std::string("agent.background"), AppMRU{}, 40);
    ASSERT_EQ(list.size(), 2u);
    for (const auto& entry : list) EXPECT_FALSE(entry.active);
}

TEST(AppListBuilderTest, DuplicateIdsKeepTheFirstName) {
    const std::vector<RunningAppInfo> running = {{"x", "First"}, {"y", "Y"}, {"x", "Second"}};
    const auto list = AppListBuilder::build(running, std::nullopt, AppMRU{}, 40);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "First");
}

}  // namespace
}  // namespace kestrune
