/*
 * Converts single JSON values to member values and back; the member's type picks the overload
 * while a description is walked. A false result is not yet an error: the field's rule decides
 * whether it refuses the message, keeps the default or empties the optional. The integer readers
 * handle three number kinds because the parser picks the kind from how a number is written: 7 is
 * unsigned, -7 signed and 7.0 a float.
 */
#include "core/Protocol/MessageFields.h"

#include <cmath>

namespace kestrune::MessageFields {

bool read(const json& value, int64_t& out) {
    switch (value.type()) {
    case json::value_t::number_integer:
        out = value.get_ref<const json::number_integer_t&>();
        return true;
    case json::value_t::number_unsigned: {
        const auto v = value.get_ref<const json::number_unsigned_t&>();
        // 9223372036854775808 parses as unsigned and is one too large, so it is refused instead of
        // turning negative.
        if (v > static_cast<uint64_t>(INT64_MAX)) {
            return false;
        }
        out = static_cast<int64_t>(v);
        return true;
    }
    case json::value_t::number_float: {
        const double d = value.get_ref<const json::number_float_t&>();
        // [-2^63, 2^63): every whole double in this range is exactly representable as int64.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d) {
            return false;
        }
        // The range test has to come first, as casting a double outside it is undefined behaviour.
        // Its negated form also turns NaN away.
        out = static_cast<int64_t>(d);
        return true;
    }
    default:
        return false;
    }
}

bool read(const json& value, uint64_t& out) {
    switch (value.type()) {
    case json::value_t::number_unsigned:
        out = value.get_ref<const json::number_unsigned_t&>();
        return true;
    case json::value_t::number_integer: {
        const auto v = value.get_ref<const json::number_integer_t&>();
        // -1 is refused; the cast would make it 2^64 - 1.
        if (v < 0) {
            return false;
        }
        out = static_cast<uint64_t>(v);
        return true;
    }
    case json::value_t::number_float: {
        const double d = value.get_ref<const json::number_float_t&>();
        if (!(d >= 0.0 && d < 18446744073709551616.0) || std::trunc(d) != d) {
            return false;
        }
        out = static_cast<uint64_t>(d);
        return true;
    }
    default:
        return false;
    }
}

bool read(const json& value, double& out) {
    switch (value.type()) {
    case json::value_t::number_integer:
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        out = static_cast<double>(value.get_ref<const json::number_integer_t&>());
        return true;
    case json::value_t::number_unsigned:
        out = static_cast<double>(value.get_ref<const json::number_unsigned_t&>());
        return true;
    case json::value_t::number_float:
        out = value.get_ref<const json::number_float_t&>();
        return true;
    default:
        return false;
    }
}

bool read(const json& value, bool& out) {
    if (!value.is_boolean()) {
        return false;
    }
    out = value.get<bool>();
    return true;
}

bool read(const json& value, std::string& out) {
    if (!value.is_string()) {
        return false;
    }
    out = value.get_ref<const std::string&>();
    return true;
}

bool read(const json& value, ChunkText& out) {
    if (!value.is_string()) {
        return false;
    }
    out = ChunkText(value.get_ref<const std::string&>());
    return true;
}

bool read(const json& value, std::vector<std::string>& out) {
    if (!value.is_array()) {
        return false;
    }
    // All elements are checked before `out` is touched, so ["a", 1] leaves the default in place.
    // An empty array succeeds and empties `out`.
    for (const auto& element : value) {
        if (!element.is_string()) {
            return false;
        }
    }
    out.clear();
    out.reserve(value.size());
    for (const auto& element : value) {
        out.push_back(element.get_ref<const std::string&>());
    }
    return true;
}

bool read(const json& value, ScrollUnit& out) {
    if (!value.is_string()) {
        return false;
    }
    const auto& raw = value.get_ref<const std::string&>();
    // A new unit has to be added to this list before it can be read.
    for (const ScrollUnit unit : {ScrollUnit::line, ScrollUnit::px}) {
        if (raw == rawValue(unit)) {
            out = unit;
            return true;
        }
    }
    return false;
}

bool read(const json& value, ScrollPhase& out) {
    if (!value.is_string()) {
        return false;
    }
    const auto phase = scrollPhaseFromRaw(value.get_ref<const std::string&>());
    if (!phase) {
        return false;
    }
    out = *phase;
    return true;
}

// These plain overloads are preferred to the generic template, which would store the enum as a
// number.
void write(json& slot, ScrollUnit unit) { slot = rawValue(unit); }

void write(json& slot, ScrollPhase phase) { slot = rawValue(phase); }

// The view is copied, so the JSON value owns its text.
void write(json& slot, const ChunkText& text) { slot = std::string(text.view()); }

}  // namespace kestrune::MessageFields
