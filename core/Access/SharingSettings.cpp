/*
 * Loads and saves the sharing switches as separate booleans, each under its own key, so one can be
 * absent while the others are read normally.
 */
#include "core/Access/SharingSettings.h"

namespace kestrune {

namespace {
bool readSwitch(const SettingsStore& defaults, const char* key) {
    auto value = defaults.value(key);
    return value ? SettingsStore::boolReading(*value) : true;
}
}  // namespace

SharingSettings SharingSettingsStore::load() const {
    return SharingSettings{readSwitch(*defaults_, allowControlKey), readSwitch(*defaults_, keepAwakeKey),
                           readSwitch(*defaults_, startOnLaunchKey)};
}

bool SharingSettingsStore::save(const SharingSettings& settings) {
    bool ok = defaults_->setBool(allowControlKey, settings.allowControl);
    // The write stands before `&& ok` so that short-circuiting cannot skip it: a failed first
    // switch still lets the others be saved.
    ok = defaults_->setBool(keepAwakeKey, settings.keepAwake) && ok;
    ok = defaults_->setBool(startOnLaunchKey, settings.startOnLaunch) && ok;
    return ok;
}

}  // namespace kestrune
