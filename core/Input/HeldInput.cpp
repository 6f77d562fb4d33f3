/*
 * Writes held codes as compact JSON text and reads them back, accepting the object only when all
 * three lists are valid.
 */
#include "core/Input/HeldInput.h"

#include <nlohmann/json.hpp>

namespace kestrune {

namespace {

std::string joined(const std::vector<int64_t>& codes) {
    std::string out = "[";
    for (size_t i = 0; i < codes.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(codes[i]);
    }
    return out + "]";
}

bool readCodes(const nlohmann::json& object, const char* key, std::vector<int64_t>& out) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return false;
    // Codes read before a bad element stay in out, so a caller must drop it on false. A number
    // written as 1.0 is a float and fails.
    for (const auto& element : *found) {
        if (!element.is_number_integer()) return false;
        out.push_back(element.get<int64_t>());
    }
    return true;
}

}  // namespace

std::string HeldInput::toJson() const {
    return "{\"buttons\":" + joined(buttons) + ",\"keys\":" + joined(keys) + ",\"modifiers\":" + joined(modifiers) +
           "}";
}

std::optional<HeldInput> HeldInput::fromJson(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // rejects along with arrays and plain values.
    nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    HeldInput held;
    if (!readCodes(root, "buttons", held.buttons) || !readCodes(root, "keys", held.keys) ||
        !readCodes(root, "modifiers", held.modifiers))
        return std::nullopt;
    return held;
}

}  // namespace kestrune
