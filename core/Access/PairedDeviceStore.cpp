/*
 * Converts the paired-device list to and from JSON text and keeps that text as one value in the
 * settings store. save() encodes and then writes; load() reads and then decodes. The decoding
 * helpers throw with the offending key in the message, and load() turns that into its log line.
 * Decoding is all or nothing: one bad device discards the whole list instead of yielding a shorter
 * one.
 */
#include "core/Access/PairedDeviceStore.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace kestrune {

namespace {

// The returned reference points into `object`, so it is valid only while that object lives. find()
// is used because operator[] on a const object requires the key to exist.
const nlohmann::json& required(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) throw std::runtime_error(std::string("missing \"") + key + "\"");
    return *found;
}

std::string requiredString(const nlohmann::json& object, const char* key) {
    const auto& value = required(object, key);
    if (!value.is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a string");
    return value.get<std::string>();
}

// Integers and fractions both pass is_number(), so 5 and 5.25 are each read as a double.
double requiredNumber(const nlohmann::json& object, const char* key) {
    const auto& value = required(object, key);
    if (!value.is_number()) throw std::runtime_error(std::string("\"") + key + "\" is not a number");
    return value.get<double>();
}

}  // namespace

SettingsPairedDeviceStore::SettingsPairedDeviceStore(std::shared_ptr<SettingsStore> defaults, LogHook log)
    : defaults_(std::move(defaults)), log_(std::move(log)) {}

std::string SettingsPairedDeviceStore::encode(const PairedDeviceList& list) {
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& device : list.devices) {
        // A braced list of pairs that each start with a string becomes a JSON object, not an
        // array; the key names must match those decode() asks for.
        devices.push_back({{"key", device.key},
                           {"name", device.name},
                           {"firstSeen", referenceSeconds(device.firstSeen)},
                           {"lastSeen", referenceSeconds(device.lastSeen)}});
    }
    nlohmann::json root = {{"devices", std::move(devices)}};
    // Names came from phones: write invalid UTF-8 as U+FFFD rather than failing.
    return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PairedDeviceList SettingsPairedDeviceStore::decode(std::string_view text) {
    // Malformed or empty text throws here, and the library's exception derives from
    // std::exception, which is what load() catches.
    nlohmann::json root = nlohmann::json::parse(text);
    if (!root.is_object()) throw std::runtime_error("not a JSON object");
    const auto& devices = required(root, "devices");
    if (!devices.is_array()) throw std::runtime_error("\"devices\" is not an array");
    PairedDeviceList list;
    for (const auto& element : devices) {
        if (!element.is_object()) throw std::runtime_error("a device is not an object");
        // Braced members are evaluated left to right, so the first faulty field in this order is
        // the one named in the error. Extra keys are ignored, and devices keep their stored order.
        list.devices.push_back(PairedDevice{requiredString(element, "key"), requiredString(element, "name"),
                                            dateFromReferenceSeconds(requiredNumber(element, "firstSeen")),
                                            dateFromReferenceSeconds(requiredNumber(element, "lastSeen"))});
    }
    return list;
}

PairedDeviceList SettingsPairedDeviceStore::load() {
    auto data = defaults_->data(settingsKey);
    if (!data) {
        // Tells a value of another type, which is logged, from no value at all, which is normal
        // before the first save and stays silent.
        if (defaults_->hasValue(settingsKey))
            emitLog(log_, "paired devices: unreadable store (not a data value); starting empty");
        return {};
    }
    try {
        return decode(*data);
    } catch (const std::exception& error) {
        emitLog(log_, std::string("paired devices: unreadable store (") + error.what() + "); starting empty");
        return {};
    }
}

void SettingsPairedDeviceStore::save(const PairedDeviceList& list) {
    std::string text;
    try {
        text = encode(list);
    } catch (const std::exception& error) {
        emitLog(log_, std::string("paired devices: save failed (") + error.what() + ")");
        // Returning before setData() leaves the previously stored list in place.
        return;
    }
    if (!defaults_->setData(settingsKey, text)) emitLog(log_, "paired devices: save failed (settings file not written)");
}

}  // namespace kestrune
