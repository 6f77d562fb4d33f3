#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The user's settings: a map from key to a value that is a boolean, a number, a string or a data value.
// Data values (JSON texts of small records) are kept as strings. Safe to use from any thread.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The value under key, or nothing.
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    // Stores the value (null removes the key). Returns false when it could not be made persistent;
    // the value still holds for this run.
    virtual bool setValue(const std::string& key, nlohmann::json value) = 0;
    // Removes the key; false when the change could not be made persistent.
    virtual bool removeValue(const std::string& key) = 0;

    bool hasValue(const std::string& key) const { return value(key).has_value(); }

    // A data value's bytes; nothing when absent or not a data value.
    std::optional<std::string> data(const std::string& key) const;
    bool setData(const std::string& key, std::string_view bytes);

    // A string value (a number reads as its decimal text); nothing when absent or of another kind.
    std::optional<std::string> string(const std::string& key) const;
    bool setString(const std::string& key, std::string_view text);

    // The boolean reading of a value: a boolean as is, a number when it is not zero, a string when it
    // starts (after white space, a sign and zeros) with Y, y, T, t or a digit 1-9. Absent or other: false.
    bool boolValue(const std::string& key) const;
    bool setBool(const std::string& key, bool flag);

    // The boolean reading of any JSON value, as above.
    static bool boolReading(const nlohmann::json& value);
};

}  // namespace kestrune
