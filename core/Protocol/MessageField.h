#pragma once

#include <type_traits>

namespace kestrune {

// How one JSON key of a message is read and written. A key that is absent or of the wrong JSON type counts as
// missing; a number counts as an integer only when its value is whole and in range (7.0 is 7, 7.5 is not).
enum class FieldRule {
    required,          // missing: the message is refused (MessageError::missingField); always written
    requiredNonEmpty,  // as required, and an empty string also counts as missing
    defaulted,         // missing: the member keeps its default; always written
    sparse,            // missing: the member keeps its default; written only when it differs from the default
    optional,          // a std::optional member: missing gives nothing; written only when it holds a value
    flattened,         // a member struct whose own described fields sit at this level, without a key
};

// One key of a described struct: its JSON key, the member it fills and the rule for both directions.
template <FieldRule Rule, typename Owner, typename Value>
struct MessageField {
    static constexpr FieldRule rule = Rule;
    using OwnerType = Owner;
    using ValueType = Value;

    const char* key;
    Value Owner::*member;
};

// The fields of a described struct, in the order the decoder checks them (the first missing required key is
// the one reported). Each described type specialises this with a std::tuple of MessageFields.
struct NotDescribed {};
template <typename T>
inline constexpr NotDescribed fieldsOf{};

template <typename T>
concept Described = !std::is_same_v<std::remove_cv_t<decltype(fieldsOf<T>)>, NotDescribed>;

// The descriptor constructors the descriptions are written with, e.g. field::required("id", &msg::Ping::id).
namespace field {

template <typename Owner, typename Value>
constexpr MessageField<FieldRule::required, Owner, Value> required(const char* key, Value Owner::*member) {
    return {key, member};
}

template <typename Owner, typename Value>
constexpr MessageField<FieldRule::requiredNonEmpty, Owner, Value> requiredNonEmpty(const char* key,
                                                                                  Value Owner::*member) {
    return {key, member};
}

template <typename Owner, typename Value>
constexpr MessageField<FieldRule::defaulted, Owner, Value> defaulted(const char* key, Value Owner::*member) {
    return {key, member};
}

template <typename Owner, typename Value>
constexpr MessageField<FieldRule::sparse, Owner, Value> sparse(const char* key, Value Owner::*member) {
    return {key, member};
}

template <typename Owner, typename Value>
constexpr MessageField<FieldRule::optional, Owner, Value> optional(const char* key, Value Owner::*member) {
    return {key, member};
}

template <typename Owner, typename Value>
constexpr MessageField<FieldRule::flattened, Owner, Value> flattened(Value Owner::*member) {
    return {nullptr, member};
}

}  // namespace field

}  // namespace kestrune
