/*
 * Adds typed access on top of the value and setValue calls that a subclass supplies. Text and data
 * are both stored as JSON strings and differ only when read: a stored number can be read as a
 * string but not as data. Setters pass on the result of setValue.
 */
#include "platform/Storage/SettingsStore.h"

namespace kestrune {

std::optional<std::string> SettingsStore::data(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

bool SettingsStore::setData(const std::string& key, std::string_view bytes) {
    return setValue(key, nlohmann::json(std::string(bytes)));
}

std::optional<std::string> SettingsStore::string(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number()) return v->dump();
    return std::nullopt;
}

bool SettingsStore::setString(const std::string& key, std::string_view text) {
    return setValue(key, nlohmann::json(std::string(text)));
}

bool SettingsStore::boolValue(const std::string& key) const {
    auto v = value(key);
    return v && boolReading(*v);
}

bool SettingsStore::setBool(const std::string& key, bool flag) { return setValue(key, nlohmann::json(flag)); }

bool SettingsStore::boolReading(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<int64_t>() != 0;
    if (v.is_number_unsigned()) return v.get<uint64_t>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    // At most one sign is skipped, so "+-1" stops at the minus and reads as false.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    // " -007" arrives at the 7 and is true, while "000" runs out here and is false. "0.5" stops at
    // the point and is false, although the number 0.5 is true.
    if (i >= s.size()) return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace kestrune
