/*
 * Pins down the onboarding rules as tables of inputs and expected results. Permission readings go
 * into an OnboardingState, which OnboardingFlow combines with the current page and its
 * openedSettings flag to pick pages, statuses and actions; MenuStatus draws on the same state for
 * its label. The progress store is tested against settings held in memory, so both its answers and
 * the raw keys can be checked. The login item rule and the relaunch command are checked as plain
 * values, and no process is started. Running through the tables is the difference between a
 * permission known to be needed and one that is merely unknown.
 */
#include "core/Onboarding/LoginItemPolicy.h"
#include "core/Onboarding/MenuStatus.h"
#include "core/Onboarding/OnboardingFlow.h"
#include "core/Onboarding/OnboardingProgressStore.h"
#include "core/Onboarding/OnboardingState.h"
#include "core/Onboarding/RelaunchPlan.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// One-letter names keep the table rows below short enough to read as columns.
constexpr auto G = PermissionStatus::granted;
constexpr auto N = PermissionStatus::needed;
constexpr auto U = PermissionStatus::unknown;

using Page = OnboardingPage;
using Step = OnboardingStep;

// Takes paired before sound, the reverse of OnboardingInputs, because more rows set pairing than
// sound. Sound left out means unknown.
OnboardingState stateOf(PermissionStatus screen, PermissionStatus access, bool paired = false,
                        PermissionStatus sound = U) {
    return OnboardingState{OnboardingInputs{screen, access, sound, paired}};
}

// Separates two questions that are not opposites: what is missing, and whether the permissions are
// complete. A permission is missing only when it is known to be needed, while completeness
// requires both screen and accessibility to be granted. Pairing and sound affect neither answer.
TEST(OnboardingState, StepsFollowTheirProbes) {
    struct Case {
        OnboardingState state;
        std::vector<StepState> steps;  // screen, accessibility, sound, local network, pair
        std::vector<Step> missing;
        bool complete;
    };
    using S = StepState;
    // With screen unknown and accessibility needed, for example, the missing list holds
    // accessibility alone and complete is false. The local network step reads info in each row,
    // whatever the other inputs are.
    const Case cases[] = {
        {stateOf(G, G, true, G), {S::done, S::done, S::done, S::info, S::done}, {}, true},
        {stateOf(N, N, false, N), {S::needed, S::needed, S::needed, S::info, S::needed},
         {Step::screenRecording, Step::accessibility}, false},
        // Nothing answered: nothing is missing, and yet nothing is complete.
        {stateOf(U, U), {S::unknown, S::unknown, S::unknown, S::info, S::needed}, {}, false},
        {stateOf(G, N), {S::done, S::needed, S::unknown, S::info, S::needed}, {Step::accessibility}, false},
        {stateOf(U, N), {S::unknown, S::needed, S::unknown, S::info, S::needed}, {Step::accessibility}, false},
        // Sound is optional: missing it is never a missing permission.
        {stateOf(G, G, false, N), {S::done, S::done, S::needed, S::info, S::needed}, {}, true},
    };
    // Must keep the order of Case::steps, since one index walks both.
    const Step all[] = {Step::screenRecording, Step::accessibility, Step::macSound, Step::localNetwork, Step::pairPhone};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        for (size_t s = 0; s < std::size(all); ++s)
            EXPECT_EQ(c.state.state(all[s]), c.steps[s]) << "case " << i << " step " << s;
        // Compared as a vector, so the order counts too: screen recording comes before
        // accessibility.
        EXPECT_EQ(c.state.missingPermissions(), c.missing) << "case " << i;
        EXPECT_EQ(c.state.permissionsComplete(), c.complete) << "case " << i;
    }
}

// The two launch decisions treat unknown differently. The entry page stops at the first step that
// is not done, so unknown holds it there, whereas a finished onboarding is presented again only
// for a permission that is definitely needed.
TEST(OnboardingFlow, EntryPageAndPresentationAtLaunch) {
    struct Case {
        bool welcomeSeen;
        OnboardingState state;
        Page entry;
    };
    // An unseen welcome comes first even with everything granted and paired. After that the order
    // is screen recording, accessibility, pairing, ready: the row with both permissions granted
    // but no phone lands on pairPhone.
    const Case cases[] = {
        {false, stateOf(G, G, true), Page::welcome},
        {true, stateOf(N, G, true), Page::screenRecording},
        {true, stateOf(U, G, true), Page::screenRecording},
        {true, stateOf(G, U), Page::accessibility},  // unknown is not done
        {true, stateOf(G, G), Page::pairPhone},
        {true, stateOf(G, G, true), Page::ready},
    };
    for (const auto& c : cases) EXPECT_EQ(OnboardingFlow::entryPage(c.welcomeSeen, c.state), c.entry);

    struct Launch {
        bool completed;
        OnboardingState state;
        bool present;
    };
    // Before completion the window is presented even when nothing is left to do. After completion
    // one needed permission is enough, as in the last row, where the other one is unknown; a
    // missing phone does not count.
    const Launch launches[] = {
        {false, stateOf(G, G, true), true},
        {true, stateOf(G, G), false},
        {true, stateOf(U, U), false},  // unknown never reopens onboarding
        {true, stateOf(G, N), true},
        {true, stateOf(N, U), true},
    };
    for (const auto& l : launches) EXPECT_EQ(OnboardingFlow::shouldPresentAtLaunch(l.completed, l.state), l.present);
}

// A flow is a value: moves return a new one and leave the old one as it was. The flag belongs to
// the page on which settings were opened, so carrying it along would make the next page look as if
// its settings had been opened too.
TEST(OnboardingFlow, MovesReturnNewFlowsAndClearOpenedSettings) {
    struct Case {
        Page from;
        Page next;
        Page back;
        bool completes;
    };
    // Both ends hold still: back from welcome stays on welcome, and next from away stays on away.
    // Onboarding counts as complete from ready onwards.
    const Case cases[] = {
        {Page::welcome, Page::screenRecording, Page::welcome, false},
        {Page::screenRecording, Page::accessibility, Page::welcome, false},
        {Page::accessibility, Page::pairPhone, Page::screenRecording, false},
        {Page::pairPhone, Page::ready, Page::accessibility, false},
        {Page::ready, Page::away, Page::pairPhone, true},
        {Page::away, Page::away, Page::ready, true},
    };
    for (const auto& c : cases) {
        // Starts with the flag set, so a move that forgot to clear it would show up in the two
        // comparisons below.
        const OnboardingFlow flow{c.from, true};
        EXPECT_EQ(flow.next(), (OnboardingFlow{c.next, false}));
        EXPECT_EQ(flow.back(), (OnboardingFlow{c.back, false}));
        // Opening settings is the opposite kind of change: it sets the flag and keeps the page.
        EXPECT_EQ(OnboardingFlow{c.from}.openingSettings(), (OnboardingFlow{c.from, true}));
        EXPECT_EQ(flow.completesOnboarding(), c.completes);
        EXPECT_EQ(flow, (OnboardingFlow{c.from, true})) << "a move never changes its flow";
    }
    // There are six pages but five counted steps: indices 0 to 4 are the steps, and away sits
    // after them at 5. Indices on either side of that range give no page.
    EXPECT_EQ(OnboardingFlow::stepCount, 5);
    EXPECT_EQ(onboardingPage(5), Page::away);
    EXPECT_EQ(onboardingPage(0), Page::welcome);
    EXPECT_FALSE(onboardingPage(6));
    EXPECT_FALSE(onboardingPage(-1));
}

// Automatic moves depend on a change between two readings, not on the latest reading alone.
// Otherwise someone going back to a page whose permission is already granted would be pushed
// forward again at once.
TEST(OnboardingFlow, AutoAdvanceOnlyWhenTheCurrentPagesThingJustHappened) {
    const OnboardingInputs none{U, U, U, false};
    // Takes the inputs by value, so each variation starts from an untouched base.
    auto with = [](OnboardingInputs in, auto change) {
        change(in);
        return in;
    };
    const auto screenNeeded = with(none, [](auto& in) { in.screenRecording = N; });
    const auto screenGranted = with(none, [](auto& in) { in.screenRecording = G; });
    const auto accessGranted = with(none, [](auto& in) { in.accessibility = G; });
    const auto paired = with(none, [](auto& in) { in.phonePaired = true; });
    const auto all = OnboardingInputs{G, G, G, true};

    struct Case {
        Page page;
        OnboardingInputs from, to;
        OnboardingFlow result;  // from a flow whose openedSettings is true
        const char* note;
    };
    // From none to screenGranted, the screen recording page moves to accessibility and the flag is
    // cleared. From screenGranted to screenGranted nothing has just happened, so the same flow
    // comes back with its flag still true. The page already being left behind is not enough
    // either: the pairPhone row with paired before stays put although both permissions change in
    // that same reading.
    const Case cases[] = {
        {Page::screenRecording, screenNeeded, screenGranted, {Page::accessibility, false}, "needed to granted"},
        {Page::screenRecording, none, screenGranted, {Page::accessibility, false}, "unknown to granted"},
        {Page::screenRecording, screenGranted, screenGranted, {Page::screenRecording, true}, "granted on arrival"},
        {Page::screenRecording, none, accessGranted, {Page::screenRecording, true}, "another permission"},
        {Page::accessibility, none, accessGranted, {Page::pairPhone, false}, "granted"},
        {Page::accessibility, none, screenGranted, {Page::accessibility, true}, "screen granted instead"},
        {Page::pairPhone, none, paired, {Page::ready, false}, "phone paired"},
        {Page::pairPhone, paired, all, {Page::pairPhone, true}, "paired before"},
        {Page::welcome, none, all, {Page::welcome, true}, "welcome never moves"},
        {Page::ready, none, all, {Page::ready, true}, "ready never moves"},
        {Page::away, none, all, {Page::away, true}, "away never moves"},
    };
    for (const auto& c : cases)
        EXPECT_EQ((OnboardingFlow{c.page, true}.autoAdvanced(c.from, c.to)), c.result) << c.note;
}

// Status is decided in order: done if the page's own step is done, else waiting if settings were
// opened, else needed. Welcome, ready and away have no step of their own, so they are not reported
// as done even when everything is granted.
TEST(OnboardingFlow, PresentationOfEachPage) {
    using A = OnboardingAction;
    using P = PageStatus;
    struct Case {
        Page page;
        bool opened;
        OnboardingState state;
        P status;
        bool relaunch;
        A action;
        bool skip;
    };
    // A relaunch is offered only on the screen recording page, after settings were opened and
    // while the permission is still not granted; an unknown reading counts as not granted.
    // Skipping goes with the actions that wait on the user, openSettings and waitForPhone, and
    // disappears once the step is done. Each page looks at its own permission alone: accessibility
    // is done in the row where screen recording is still needed.
    const Case cases[] = {
        {Page::welcome, false, stateOf(N, N), P::needed, false, A::advance, false},
        {Page::screenRecording, false, stateOf(N, N), P::needed, false, A::openSettings, true},
        {Page::screenRecording, true, stateOf(N, N), P::waiting, true, A::openSettings, true},
        {Page::screenRecording, true, stateOf(U, N), P::waiting, true, A::openSettings, true},
        {Page::screenRecording, true, stateOf(G, N), P::done, false, A::advance, false},
        {Page::accessibility, false, stateOf(G, N), P::needed, false, A::openSettings, true},
        {Page::accessibility, true, stateOf(N, N), P::waiting, false, A::openSettings, true},  // no relaunch here
        {Page::accessibility, false, stateOf(N, G), P::done, false, A::advance, false},
        {Page::pairPhone, false, stateOf(G, G), P::needed, false, A::waitForPhone, true},
        {Page::pairPhone, true, stateOf(G, G), P::waiting, false, A::waitForPhone, true},
        {Page::pairPhone, false, stateOf(G, G, true), P::done, false, A::advance, false},
        {Page::ready, false, stateOf(N, N), P::needed, false, A::advance, false},
        {Page::ready, true, stateOf(G, G, true), P::waiting, false, A::advance, false},
        {Page::away, false, stateOf(G, G, true), P::needed, false, A::finish, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const OnboardingFlow flow{c.page, c.opened};
        EXPECT_EQ(flow.status(c.state), c.status) << "case " << i;
        EXPECT_EQ(flow.offersRelaunch(c.state), c.relaunch) << "case " << i;
        EXPECT_EQ(flow.primaryAction(c.state), c.action) << "case " << i;
        EXPECT_EQ(flow.canSkip(c.state), c.skip) << "case " << i;
    }
}

// The sources are ranked: a failure hides a connection, a connection hides missing permissions,
// and those hide plain waiting.
TEST(MenuStatus, DerivationAndLabels) {
    struct Case {
        std::optional<std::string> failure;
        bool connected;
        std::optional<std::string> name;
        OnboardingState state;
        MenuStatus status;
        const char* label;
    };
    // The first row is connected and lacks two permissions, yet shows the port failure. The fourth
    // has a phone name but no connection, so the name is ignored and the two missing permissions
    // are counted. Unknown permissions are not counted, which leaves the row with two of them
    // waiting.
    const Case cases[] = {
        {"Port 51920 is in use", true, "Pixel", stateOf(N, N), MenuStatus::failed("Port 51920 is in use"),
         "Port 51920 is in use"},
        {std::nullopt, true, "Pixel 8", stateOf(N, N), MenuStatus::connected("Pixel 8"), "Connected to Pixel 8"},
        {std::nullopt, true, std::nullopt, stateOf(G, G), MenuStatus::connected(std::nullopt), "Connected to phone"},
        {std::nullopt, false, "Pixel", stateOf(N, N), MenuStatus::permissionMissing(2), "Permissions missing (2)"},
        {std::nullopt, false, std::nullopt, stateOf(G, N), MenuStatus::permissionMissing(1), "Permission missing"},
        {std::nullopt, false, std::nullopt, stateOf(U, U), MenuStatus::waiting(), "Waiting for phone"},
        {std::nullopt, false, std::nullopt, stateOf(G, G), MenuStatus::waiting(), "Waiting for phone"},
    };
    for (const auto& c : cases) {
        const auto status = MenuStatus::derive(c.failure, c.connected, c.name, c.state);
        EXPECT_EQ(status, c.status) << c.label;
        EXPECT_EQ(status.label(), c.label);
    }
    // With nothing missing derive chooses waiting, so this value is built by hand. Only a count of
    // one takes the singular without a number; zero uses the plural.
    EXPECT_EQ(MenuStatus::permissionMissing(0).label(), "Permissions missing (0)");
}

// The test keeps its own pointer to the settings, so it can compare what the store answers with
// what was really written.
TEST(OnboardingProgressStore, FlagsLiveUnderTheirKeys) {
    auto defaults = std::make_shared<testing::MemorySettingsStore>();
    OnboardingProgressStore store(defaults);
    EXPECT_FALSE(store.completed() || store.welcomeSeen() || store.everPaired() || store.loginItemOptedOut());

    store.markCompleted();
    store.markWelcomeSeen();
    store.markPaired();
    store.setLoginItemOptedOut(true);
    // The key strings are spelled out on purpose: flags saved under one key would read as unset if
    // the store began to use another.
    EXPECT_EQ(defaults->values.at("kestrune.onboarding.completed"), true);
    EXPECT_EQ(defaults->values.at("kestrune.onboarding.welcomeSeen"), true);
    EXPECT_EQ(defaults->values.at("kestrune.onboarding.everPaired"), true);
    EXPECT_EQ(defaults->values.at("kestrune.loginItem.optedOut"), true);
    EXPECT_TRUE(store.completed() && store.welcomeSeen() && store.everPaired() && store.loginItemOptedOut());

    store.clearPaired();
    // Clearing the pairing deletes its key, while turning the opt-out off writes an explicit
    // false. Both read back as false through the store.
    EXPECT_FALSE(defaults->values.contains("kestrune.onboarding.everPaired"));
    EXPECT_FALSE(store.everPaired());
    store.setLoginItemOptedOut(false);
    EXPECT_EQ(defaults->values.at("kestrune.loginItem.optedOut"), false);
}

// A true legacy flag becomes welcomeSeen, and also completed when the permissions are complete;
// then the old key is removed. Migration only ever adds: a completed flag that was already set
// survives incomplete permissions, as in the third row.
TEST(OnboardingProgressStore, LegacyMigration) {
    struct Case {
        std::optional<nlohmann::json> legacy;
        bool completedBefore;
        bool permissionsComplete;
        bool welcomeSeen, completed, legacyKept;
    };
    const Case cases[] = {
        {true, false, true, true, true, false},
        {true, false, false, true, false, false},  // completed stays as it was
        {true, true, false, true, true, false},
        {false, false, true, false, false, true},  // a false legacy flag stays in place
        {std::nullopt, false, true, false, false, false},
        {"YES", false, true, true, true, false},   // the settings' boolean reading of a string
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto defaults = std::make_shared<testing::MemorySettingsStore>();
        // An absent key and a stored false are separate cases. Neither marks anything, but the
        // stored false is still there afterwards.
        if (c.legacy) defaults->values["kestrune.onboarding.seen"] = *c.legacy;
        if (c.completedBefore) defaults->values["kestrune.onboarding.completed"] = true;
        OnboardingProgressStore store(defaults);
        // Results are read after two runs. The first uses up a true legacy key, so the second
        // finds none and must leave the new flags alone.
        store.migrateLegacy(c.permissionsComplete);
        store.migrateLegacy(c.permissionsComplete);  // idempotent
        EXPECT_EQ(store.welcomeSeen(), c.welcomeSeen) << "case " << i;
        EXPECT_EQ(store.completed(), c.completed) << "case " << i;
        EXPECT_EQ(defaults->values.contains("kestrune.onboarding.seen"), c.legacyKept) << "case " << i;
    }
}

// Covers all four combinations. Either flag alone is enough to prevent registration, so an opt-out
// is respected at launch.
TEST(LoginItemPolicy, RegistersOnlyWhenOffAndNotOptedOut) {
    EXPECT_TRUE(LoginItemPolicy::shouldRegisterAtLaunch(false, false));
    EXPECT_FALSE(LoginItemPolicy::shouldRegisterAtLaunch(true, false));
    EXPECT_FALSE(LoginItemPolicy::shouldRegisterAtLaunch(false, true));
    EXPECT_FALSE(LoginItemPolicy::shouldRegisterAtLaunch(true, true));
}

// The plan is a shell command that waits for the old process to end and then starts the app. Pid
// and path travel as separate arguments, so the shell never parses them as code.
TEST(RelaunchPlan, PassesPidAndPathAsPositionalParameters) {
    // Contains a space and a command substitution, which would split the path or run a command if
    // it were pasted into the script text.
    const std::string path = "/opt/my apps/$(touch x)/varno";
    const RelaunchPlan plan(4242, path);
    EXPECT_EQ(plan.executable, "/bin/sh");
    ASSERT_EQ(plan.arguments.size(), 5u);
    EXPECT_EQ(plan.arguments[0], "-c");
    // Polls with ps four times a second until the pid is gone. The quotes around $app keep a path
    // with spaces as one word, and exec replaces the shell with the app.
    EXPECT_EQ(plan.arguments[1],
              "pid=$1; app=$2; while /bin/ps -p \"$pid\" >/dev/null; do sleep 0.25; done; exec \"$app\"");
    // With sh -c, the first argument after the script becomes $0. This word fills that place so
    // that the pid arrives as $1 and the path as $2; without it both would shift by one.
    EXPECT_EQ(plan.arguments[2], "relaunch");
    EXPECT_EQ(plan.arguments[3], "4242");
    EXPECT_EQ(plan.arguments[4], path);
    // The script is fixed text: neither the pid nor the path ever becomes part of it.
    EXPECT_EQ(RelaunchPlan(1, "/usr/bin/varno").arguments[1], plan.arguments[1]);
    EXPECT_EQ(RelaunchPlan().executable, "/bin/sh");
}

}  // namespace
}  // namespace kestrune
