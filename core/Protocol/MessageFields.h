#pragma once

#include "core/Protocol/Message.h"
#include "core/Protocol/MessageDescriptions.h"
#include "core/Protocol/MessageError.h"
#include "core/Protocol/MessageField.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

// Reads and writes the keys of a described struct (see MessageDescriptions.h) by its FieldRules. One walk
// over the description does each direction; nothing here allocates beyond the values themselves.
namespace kestrune::MessageFields {

using json = nlohmann::json;

// --- Values: each read gives false, leaving `out` as it was, when the JSON value is not of that kind. ---

// A whole number in range: 7.0 is 7, 7.5 and 2^63 are not.
bool read(const json& value, int64_t& out);
bool read(const json& value, uint64_t& out);
// Any number.
bool read(const json& value, double& out);
// Only true and false; 0 and 1 are not booleans.
bool read(const json& value, bool& out);
bool read(const json& value, std::string& out);
bool read(const json& value, ChunkText& out);
// An array of strings only: one element of another type spoils the whole value.
bool read(const json& value, std::vector<std::string>& out);
// Exactly "line" or "px".
bool read(const json& value, ScrollUnit& out);
// Exactly one of the phase names.
bool read(const json& value, ScrollPhase& out);
// An array of objects only; elements that do not read as the described element are left out.
template <Described Element>
bool read(const json& value, std::vector<Element>& out);

void write(json& slot, ScrollUnit unit);
void write(json& slot, const ChunkText& text);
void write(json& slot, ScrollPhase phase);
template <Described Element>
void write(json& slot, const std::vector<Element>& elements);
template <typename Value>
void write(json& slot, const Value& value) {
    slot = value;
}

// --- Described structs ---

// Fills `out` (value-initialised by the caller, so that it holds its defaults) from `object`, a JSON object.
// Gives the first required key that is missing, in description order, or nullptr when none is.
template <Described T>
const char* decode(const json& object, T& out);

// Writes the keys of `in` into `object`.
template <Described T>
void encode(const T& in, json& object);

// An element of an array: nothing when `value` is not an object or a required key is missing.
template <Described T>
std::optional<T> decodeObject(const json& value);

// A control message from its parsed object. Throws MessageError::missingField(type, key).
template <Described T>
Message decodeMessage(std::string_view type, const json& object);

// A control message's object, "type" included.
template <Described T>
json encodeMessage(const T& message);

// --- How each rule reads and writes its key ---

namespace detail {

// The value a defaulted or sparse member has in a default-made struct.
template <typename Owner>
const Owner& defaults() {
    static const Owner value{};
    return value;
}

inline const json* find(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

template <typename Field>
const char* decodeField(const json& object, typename Field::OwnerType& out, const Field& field) {
    auto& target = out.*field.member;
    if constexpr (Field::rule == FieldRule::flattened) {
        return decode(object, target);
    } else {
        const json* value = find(object, field.key);
        if constexpr (Field::rule == FieldRule::required) {
            if (!value || !read(*value, target)) {
                return field.key;
            }
        } else if constexpr (Field::rule == FieldRule::requiredNonEmpty) {
            if (!value || !read(*value, target) || target.empty()) {
                return field.key;
            }
        } else if constexpr (Field::rule == FieldRule::defaulted || Field::rule == FieldRule::sparse) {
            if (value) {
                (void)read(*value, target);
            }
        } else {
            static_assert(Field::rule == FieldRule::optional);
            if (value && !read(*value, target.emplace())) {
                target.reset();
            }
        }
        return nullptr;
    }
}

template <typename Field>
void encodeField(const typename Field::OwnerType& in, json& object, const Field& field) {
    const auto& value = in.*field.member;
    if constexpr (Field::rule == FieldRule::flattened) {
        encode(value, object);
    } else if constexpr (Field::rule == FieldRule::optional) {
        if (value) {
            write(object[field.key], *value);
        }
    } else if constexpr (Field::rule == FieldRule::sparse) {
        if (!(value == defaults<typename Field::OwnerType>().*field.member)) {
            write(object[field.key], value);
        }
    } else {
        write(object[field.key], value);
    }
}

}  // namespace detail

template <Described T>
const char* decode(const json& object, T& out) {
    const char* missing = nullptr;
    std::apply([&](const auto&... fields) { (void)(... || ((missing = detail::decodeField(object, out, fields)))); },
               fieldsOf<T>);
    return missing;
}

template <Described T>
void encode(const T& in, json& object) {
    std::apply([&](const auto&... fields) { (detail::encodeField(in, object, fields), ...); }, fieldsOf<T>);
}

template <Described T>
std::optional<T> decodeObject(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    std::optional<T> out(std::in_place);
    if (decode(value, *out)) {
        return std::nullopt;
    }
    return out;
}

template <Described T>
Message decodeMessage(std::string_view type, const json& object) {
    Message message(std::in_place_type<T>);
    if (const char* missing = decode(object, *std::get_if<T>(&message))) {
        throw MessageError::missingField(std::string(type), missing);
    }
    return message;
}

template <Described T>
json encodeMessage(const T& message) {
    json object = json::object();
    object["type"] = T::wireType;
    encode(message, object);
    return object;
}

template <Described Element>
bool read(const json& value, std::vector<Element>& out) {
    if (!value.is_array()) {
        return false;
    }
    for (const auto& element : value) {
        if (!element.is_object()) {
            return false;
        }
    }
    out.clear();
    out.reserve(value.size());
    for (const auto& element : value) {
        if (auto parsed = decodeObject<Element>(element)) {
            out.push_back(std::move(*parsed));
        }
    }
    return true;
}

template <Described Element>
void write(json& slot, const std::vector<Element>& elements) {
    slot = json::array();
    auto& array = slot.get_ref<json::array_t&>();
    array.reserve(elements.size());
    for (const auto& element : elements) {
        json object = json::object();
        encode(element, object);
        array.push_back(std::move(object));
    }
}

}  // namespace kestrune::MessageFields
