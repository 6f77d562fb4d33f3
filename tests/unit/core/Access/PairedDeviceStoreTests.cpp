/*
 * Checks how paired devices and sharing switches survive being stored. The list operations are
 * tested as values first: each returns a new list, which the store then writes as JSON text under
 * one settings key. Loading is tested against a real file in a temporary home and against a store
 * in memory, including damaged content, where the result is an empty list or the defaults together
 * with a log line.
 */
#include "core/Access/PairedDeviceStore.h"
#include "core/Access/SharingSettings.h"
#include "platform/Storage/JsonSettingsFile.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kestrune {
namespace {

// Keys have 64 characters, the length DeviceKey produces, though the list itself takes any text:
// other tests here use "k" and "missing".
const std::string K(64, 'a');
const std::string L(64, 'b');

DeviceDate at(double referenceSeconds) { return dateFromReferenceSeconds(referenceSeconds); }

TEST(PairedDeviceList, ApprovingAddsOrMovesToTheEndKeepingFirstSeen) {
    PairedDeviceList list;
    list = list.approving(K, "Pixel", at(100));
    ASSERT_EQ(list.devices, (std::vector<PairedDevice>{{K, "Pixel", at(100), at(100)}}));

    list = list.approving(L, "iPhone", at(200)).approving(K, "Pixel 8", at(300));
    // Approving K again renames it, moves it behind L and sets last seen to 300, while first seen
    // stays at 100.
    EXPECT_EQ(list.devices, (std::vector<PairedDevice>{{L, "iPhone", at(200), at(200)}, {K, "Pixel 8", at(100), at(300)}}));
    EXPECT_TRUE(list.contains(K));
    EXPECT_FALSE(list.contains(std::string(64, 'c')));
}

TEST(PairedDeviceList, TouchingRenamesInPlaceAndIgnoresUnknownKeys) {
    PairedDeviceList list{{{K, "old", at(1), at(2)}, {L, "other", at(3), at(4)}}};
    EXPECT_EQ(list.touching(K, "new", at(9)).devices,
              (std::vector<PairedDevice>{{K, "new", at(1), at(9)}, {L, "other", at(3), at(4)}}));
    // Unlike approving, touching never adds an entry, so a phone that was revoked does not come
    // back through it.
    EXPECT_EQ(list.touching(std::string(64, 'c'), "x", at(9)), list);
    EXPECT_EQ(list.revoking(K).devices, (std::vector<PairedDevice>{{L, "other", at(3), at(4)}}));
    EXPECT_EQ(list.revoking("missing"), list);
}

TEST(PairedDeviceList, ReferenceDatesAreSecondsSince2001) {
    // 978307200 is the Unix time of 1 January 2001, 00:00 UTC, and therefore zero on the reference
    // scale.
    EXPECT_DOUBLE_EQ(referenceSeconds(DeviceDate(std::chrono::duration<double>(978307200.0))), 0.0);
    EXPECT_DOUBLE_EQ(referenceSeconds(at(12.25)), 12.25);
}

// The hook keeps a pointer to this object, so it must outlive the store that logs through it and
// must not be moved meanwhile.
struct LogLines {
    std::vector<std::string> lines;
    LogHook hook() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

TEST(SettingsPairedDeviceStore, RoundTripsThroughTheSettingsFileWithExactDates) {
    testing::TempHome home;
    auto settings = std::make_shared<JsonSettingsFile>(JsonSettingsFile::defaultPath());
    SettingsPairedDeviceStore store(settings);
    EXPECT_TRUE(store.load().devices.empty());

    // The fractions and the non-ASCII, quoted name would show a loss through rounding or escaping,
    // since the list is compared for exact equality after reading.
    PairedDeviceList list{{{K, "Ünïcode \"phone\"", at(787654321.123456789), at(787654399.987654321)}}};
    store.save(list);
    auto stored = nlohmann::json::parse(*settings->data(SettingsPairedDeviceStore::settingsKey));
    EXPECT_EQ(stored["devices"][0]["key"], K);
    EXPECT_TRUE(stored["devices"][0]["firstSeen"].is_number());

    // A second settings object on the same path has none of the first one's state in memory, so an
    // equal list proves that the save reached the file.
    JsonSettingsFile reopened(JsonSettingsFile::defaultPath());
    EXPECT_EQ(SettingsPairedDeviceStore(std::make_shared<JsonSettingsFile>(reopened.path())).load(), list);

    // Revoking the only device stores an empty array; the key stays.
    store.save(list.revoking(K));
    EXPECT_EQ(settings->data(SettingsPairedDeviceStore::settingsKey), R"({"devices":[]})");
}

TEST(SettingsPairedDeviceStore, ReadsAnyKeyOrderAndIgnoresUnknownKeys) {
    auto settings = std::make_shared<testing::MemorySettingsStore>();
    settings->setData(SettingsPairedDeviceStore::settingsKey,
                      R"({"extra":1,"devices":[{"lastSeen":5,"name":"P","colour":"red","firstSeen":4.5,"key":"k"}]})");
    LogLines log;
    // The whole number 5 is accepted as a date just like 4.5, and the two extra keys cause no log
    // line.
    EXPECT_EQ(SettingsPairedDeviceStore(settings, log.hook()).load(),
              (PairedDeviceList{{{"k", "P", at(4.5), at(5)}}}));
    EXPECT_TRUE(log.lines.empty());
}

TEST(SettingsPairedDeviceStore, UnreadableValuesStartEmptyWithOneLogLineAndStayUntilTheNextSave) {
    const std::string_view bad[] = {
        R"({"devices":[{"key":"k","name":"P","firstSeen":1,"lastSeen":"2"}]})",  // a string date
        R"({"devices":[{"key":"k","name":"P","firstSeen":1}]})",                 // a missing field
        R"({"devices":{}})",
        R"({})",
        "not json",
    };
    for (auto text : bad) {
        auto settings = std::make_shared<testing::MemorySettingsStore>();
        settings->setData(SettingsPairedDeviceStore::settingsKey, text);
        LogLines log;
        SettingsPairedDeviceStore store(settings, log.hook());
        EXPECT_TRUE(store.load().devices.empty()) << text;
        ASSERT_EQ(log.lines.size(), 1u) << text;
        // rfind with position 0 can match only at the start, so this tests the prefix of the line.
        // The reason in the brackets is left open.
        EXPECT_EQ(log.lines[0].rfind("paired devices: unreadable store (", 0), 0u) << log.lines[0];
        EXPECT_NE(log.lines[0].find("); starting empty"), std::string::npos);
        // Loading must not write: the unreadable text is still there afterwards, and only a save
        // replaces it.
        EXPECT_EQ(settings->data(SettingsPairedDeviceStore::settingsKey), text);
    }
}

TEST(SettingsPairedDeviceStore, CorruptSettingsFileGivesEmptyListsAndALogLine) {
    testing::TempHome home;
    auto path = JsonSettingsFile::defaultPath();
    std::filesystem::create_directories(path.parent_path());
    // The text ends inside a string, so the file as a whole is no valid JSON. The temporary stream
    // closes at the end of the statement, before the file is read.
    std::ofstream(path) << R"({"kestrune.pairedDevices.v1": "{\"devices\":[)";
    LogLines log;
    auto settings = std::make_shared<JsonSettingsFile>(path, log.hook());
    EXPECT_TRUE(SettingsPairedDeviceStore(settings, log.hook()).load().devices.empty());
    EXPECT_EQ(SharingSettingsStore(settings).load(), SharingSettings::defaults());
    // One line for two stores: the file reports that it is unreadable, and the device store then
    // simply finds no value, which is no error of its own.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].rfind("settings: unreadable file", 0), 0u);
}

TEST(SharingSettingsStore, UnsavedSwitchesReadTrueAndSavedOnesRoundTrip) {
    auto settings = std::make_shared<testing::MemorySettingsStore>();
    SharingSettingsStore store(settings);
    EXPECT_EQ(store.load(), (SharingSettings{true, true, true}));

    settings->setBool("kestrune.sharing.keepAwake", false);
    // The fields are in the order allowControl, keepAwake, startOnLaunch. Only the switch that was
    // set changes; the others still read as true.
    EXPECT_EQ(store.load(), (SharingSettings{true, false, true}));

    auto changed = SharingSettings::defaults().withAllowControl(false).withStartOnLaunch(false);
    EXPECT_EQ(changed, (SharingSettings{false, true, false}));
    EXPECT_TRUE(store.save(changed));
    EXPECT_EQ(settings->values.at("kestrune.sharing.allowControl"), false);
    // Saving writes the switches that are on as well, so the false set directly above is replaced.
    EXPECT_EQ(settings->values.at("kestrune.sharing.keepAwake"), true);
    EXPECT_EQ(store.load(), changed);

    // Values of other shapes take their boolean reading.
    settings->setValue("kestrune.sharing.allowControl", "YES");
    settings->setValue("kestrune.sharing.keepAwake", 0);
    // "YES" reads as true and 0 as false; the last false is what the save above stored for
    // startOnLaunch.
    EXPECT_EQ(store.load(), (SharingSettings{true, false, false}));
}

}  // namespace
}  // namespace kestrune
