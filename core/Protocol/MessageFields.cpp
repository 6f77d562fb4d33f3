#include "core/Protocol/MessageFields.h"

#include <cmath>

namespace kestrune {

const nlohmann::json* MessageFields::find(const char* key) const {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

std::optional<int64_t> MessageFields::asInteger(const json& value) {
    switch (value.type()) {
    case json::value_t::number_integer:
        return value.get_ref<const json::number_integer_t&>();
    case json::value_t::number_unsigned: {
        const auto v = value.get_ref<const json::number_unsigned_t&>();
        if (v > static_cast<uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return static_cast<int64_t>(v);
    }
    case json::value_t::number_float: {
        const double d = value.get_ref<const json::number_float_t&>();
        // [-2^63, 2^63): every whole double in this range is exactly representable as int64.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d) {
            return std::nullopt;
        }
        return static_cast<int64_t>(d);
    }
    default:
        return std::nullopt;
    }
}

std::optional<uint64_t> MessageFields::asUnsigned(const json& value) {
    switch (value.type()) {
    case json::value_t::number_unsigned:
        return value.get_ref<const json::number_unsigned_t&>();
    case json::value_t::number_integer: {
        const auto v = value.get_ref<const json::number_integer_t&>();
        if (v < 0) {
            return std::nullopt;
        }
        return static_cast<uint64_t>(v);
    }
    case json::value_t::number_float: {
        const double d = value.get_ref<const json::number_float_t&>();
        if (!(d >= 0.0 && d < 18446744073709551616.0) || std::trunc(d) != d) {
            return std::nullopt;
        }
        return static_cast<uint64_t>(d);
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> MessageFields::asNumber(const json& value) {
    switch (value.type()) {
    case json::value_t::number_integer:
        return static_cast<double>(value.get_ref<const json::number_integer_t&>());
    case json::value_t::number_unsigned:
        return static_cast<double>(value.get_ref<const json::number_unsigned_t&>());
    case json::value_t::number_float:
        return value.get_ref<const json::number_float_t&>();
    default:
        return std::nullopt;
    }
}

std::optional<int64_t> MessageFields::integer(const char* key) const {
    const json* v = find(key);
    return v ? asInteger(*v) : std::nullopt;
}

std::optional<uint64_t> MessageFields::unsignedInteger(const char* key) const {
    const json* v = find(key);
    return v ? asUnsigned(*v) : std::nullopt;
}

std::optional<double> MessageFields::number(const char* key) const {
    const json* v = find(key);
    return v ? asNumber(*v) : std::nullopt;
}

std::optional<bool> MessageFields::boolean(const char* key) const {
    const json* v = find(key);
    if (!v || !v->is_boolean()) {
        return std::nullopt;
    }
    return v->get<bool>();
}

std::optional<std::string> MessageFields::string(const char* key) const {
    const json* v = find(key);
    if (!v || !v->is_string()) {
        return std::nullopt;
    }
    return v->get_ref<const std::string&>();
}

std::optional<std::vector<std::string>> MessageFields::stringArray(const char* key) const {
    const json* v = find(key);
    if (!v || !v->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& element : *v) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        out.push_back(element.get_ref<const std::string&>());
    }
    return out;
}

const nlohmann::json* MessageFields::objectArray(const char* key) const {
    const json* v = find(key);
    if (!v || !v->is_array()) {
        return nullptr;
    }
    for (const auto& element : *v) {
        if (!element.is_object()) {
            return nullptr;
        }
    }
    return v;
}

}  // namespace kestrune
