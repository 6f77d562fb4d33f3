/*
 * Turns control messages into JSON text and back. Decoding tries the plain file chunk reader first
 * and hands every other body to decodeTree, which checks the nesting, parses, looks "type" up in a
 * table sorted at compile time and calls the decoder made for that struct. Encoding visits the
 * variant, builds the object from the same field descriptions and passes it through serialize. The
 * table is constant, so calls share no changing state through it.
 */
#include "core/Protocol/MessageCodec.h"

#include "core/Protocol/MessageFields.h"
#include "core/Protocol/TransferChunkReader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>
#include <utility>

namespace kestrune::MessageCodec {

using json = nlohmann::json;

namespace {

// Documents nested deeper than this are refused before parsing; no message needs more than three levels.
constexpr int maxNestingDepth = 64;

// All three refusals in decodeTree use this detail: nesting too deep, no JSON object, and a "type"
// that is absent or not a string.
const char* const missingType = "missing \"type\"";

// Scans the raw text, so the parser is not given a document that is too deep. The 64th open
// bracket passes and the 65th gives true. Kinds of bracket are not matched here; mismatched ones
// are left for the parser to reject.
bool nestedTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is, so in "a\"[" the inner
            // quote does not end the string and the bracket is not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxNestingDepth) {
                return true;
            }
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

// Walks the whole tree, because dump would otherwise write NaN and infinity as null without an
// error.
void checkFinite(const json& value) {
    switch (value.type()) {
    case json::value_t::number_float:
        if (!std::isfinite(value.get_ref<const json::number_float_t&>())) {
            throw MessageError::badJSON("number is not finite");
        }
        break;
    case json::value_t::object:
    case json::value_t::array:
        for (const auto& element : value) {
            checkFinite(element);
        }
        break;
    default:
        break;
    }
}

// --- The wire type of every message but msg::Unknown, sorted for lookup, with its decoder. ---

using Decoder = Message (*)(std::string_view type, const json& object);

struct DecoderEntry {
    std::string_view type;
    Decoder decode = nullptr;
};

// The array is one shorter than the variant because msg::Unknown gets no entry. Sorting here makes
// the order of the variant's alternatives irrelevant to the lookup.
template <size_t... I>
constexpr auto makeDecoders(std::index_sequence<I...>) {
    std::array<DecoderEntry, sizeof...(I) - 1> table{};
    size_t n = 0;
    auto add = [&]<typename T>(std::type_identity<T>) {
        if constexpr (!std::is_same_v<T, msg::Unknown>) {
            table[n++] = {T::wireType, &MessageFields::decodeMessage<T>};
        }
    };
    (add(std::type_identity<std::variant_alternative_t<I, Message>>{}), ...);
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.type < b.type; });
    return table;
}

constexpr auto decoders = makeDecoders(std::make_index_sequence<std::variant_size_v<Message>>{});

// Equal names are neighbours after the sort. The lookup would only reach the first of them.
static_assert(std::adjacent_find(decoders.begin(), decoders.end(),
                                 [](const auto& a, const auto& b) { return a.type == b.type; }) == decoders.end(),
              "two messages share a wire type");

}  // namespace

std::optional<DisplayInfo> parseDisplayInfo(const json& object) {
    return MessageFields::decodeObject<DisplayInfo>(object);
}

std::string serialize(const json& object) {
    checkFinite(object);
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string encode(const Message& message) {
    const json object = std::visit(
        [](const auto& m) -> json {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, msg::Unknown>) {
                throw MessageError::badJSON("cannot encode unknown message type");
            } else {
                return MessageFields::encodeMessage(m);
            }
        },
        message);
    return serialize(object);
}

Message decode(std::string_view body) {
    if (const auto chunk = TransferChunkReader::read(body)) {
        return msg::TransferChunk{chunk->id, chunk->seq, std::string(chunk->b64)};
    }
    return decodeTree(body);
}

Message decodeTree(std::string_view body) {
    if (nestedTooDeep(body)) {
        throw MessageError::badJSON(missingType);
    }
    // With exceptions off, a syntax error comes back as a discarded value, tested next.
    const json document = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) {
        throw MessageError::badJSON(missingType);
    }
    const auto typeIt = document.find("type");
    if (typeIt == document.end() || !typeIt->is_string()) {
        throw MessageError::badJSON(missingType);
    }
    const std::string& type = typeIt->get_ref<const std::string&>();
    const auto it = std::lower_bound(decoders.begin(), decoders.end(), std::string_view(type),
                                     [](const DecoderEntry& entry, std::string_view t) { return entry.type < t; });
    // lower_bound gives the first entry not less than the type, so an unknown name lands on a
    // larger neighbour or the end.
    if (it != decoders.end() && it->type == type) {
        return it->decode(type, document);
    }
    return msg::Unknown{type};
}

Message decode(std::span<const uint8_t> body) {
    return decode(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

Message decode(std::vector<uint8_t>& body, const BodyKeeping& keep) {
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // `keep` has to take over the vector's own buffer. If it copied the bytes, b64 would still
    // point into the caller's storage, which the shared pointer does not hold.
    if (const auto chunk = TransferChunkReader::read(text)) {
        // The text's characters stay where they are: a vector's storage moves with it.
        return msg::TransferChunk{chunk->id, chunk->seq, ChunkText(keep(std::move(body)), chunk->b64)};
    }
    return decodeTree(text);
}

}  // namespace kestrune::MessageCodec
