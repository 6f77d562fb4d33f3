#pragma once

#include "core/Protocol/MessageError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Reads the keys of one decoded control message by the codec's rules: a key that is absent or of the wrong
// JSON type is missing (required: MessageError::missingField; default: the default; optional: no value).
// A number counts as an integer only when its value is whole and in range (7.0 is 7, 7.5 is not).
class MessageFields {
public:
    using json = nlohmann::json;

    MessageFields(std::string_view type, const json& object) : type_(type), object_(object) {}

    // The value of a key, or null when the key is absent.
    const json* find(const char* key) const;

    std::optional<int64_t> integer(const char* key) const;
    std::optional<uint64_t> unsignedInteger(const char* key) const;
    std::optional<double> number(const char* key) const;
    std::optional<bool> boolean(const char* key) const;
    std::optional<std::string> string(const char* key) const;
    std::optional<std::vector<std::string>> stringArray(const char* key) const;
    // The array when every element is an object, else null.
    const json* objectArray(const char* key) const;

    int64_t requiredInteger(const char* key) const { return required(integer(key), key); }
    uint64_t requiredUnsigned(const char* key) const { return required(unsignedInteger(key), key); }
    double requiredNumber(const char* key) const { return required(number(key), key); }
    std::string requiredString(const char* key) const { return required(string(key), key); }

    // Conversions of single values, shared with the element parsers.
    static std::optional<int64_t> asInteger(const json& value);
    static std::optional<uint64_t> asUnsigned(const json& value);
    static std::optional<double> asNumber(const json& value);

private:
    template <typename T>
    T required(std::optional<T>&& value, const char* key) const {
        if (!value) {
            throw MessageError::missingField(std::string(type_), key);
        }
        return std::move(*value);
    }

    std::string_view type_;
    const json& object_;
};

}  // namespace kestrune
