/*
 * Encodes and decodes the six action and apps messages through the shared MessageFields code. The
 * Messages tuple is the list both directions follow: encode tests a message's C++ type against it,
 * decode walks it comparing wire types. Whatever is not in it ends in notHandled, which throws.
 */
#include "core/Protocol/ActionAppsMessageCodec.h"

#include "core/Protocol/MessageFields.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kestrune::ActionAppsMessageCodec {

using json = nlohmann::json;

namespace {

// The six messages; their keys are described with every other message's in MessageDescriptions.h.
using Messages = std::tuple<msg::InputAction, msg::AppsSubscribe, msg::AppsList, msg::AppsIconRequest,
                            msg::AppsIcon, msg::AppsActivate>;

template <typename T, typename List>
struct IsListed;
// The fold is true when T is the same type as at least one tuple element.
template <typename T, typename... Listed>
struct IsListed<T, std::tuple<Listed...>> : std::bool_constant<(std::is_same_v<T, Listed> || ...)> {};

template <size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> wireTypes(std::index_sequence<I...>) {
    return {std::tuple_element_t<I, Messages>::wireType...};
}
// Ties the tuple to the list in the header, order included: a message added, removed or moved in
// only one of them stops the build.
static_assert(wireTypes(std::make_index_sequence<std::tuple_size_v<Messages>>{}) == types);

[[noreturn]] void notHandled(std::string_view type) {
    throw MessageError::badJSON("not a shortcut/apps message: " + std::string(type));
}

// Each instantiation tests one tuple element and passes on to the next; index 6 is past the end
// and throws. The if constexpr keeps tuple_element_t from being formed for that index.
template <size_t I = 0>
Message decodeListed(std::string_view type, const json& object) {
    if constexpr (I == std::tuple_size_v<Messages>) {
        notHandled(type);
    } else {
        using T = std::tuple_element_t<I, Messages>;
        if (type == T::wireType) {
            return MessageFields::decodeMessage<T>(type, object);
        }
        return decodeListed<I + 1>(type, object);
    }
}

}  // namespace

bool handles(std::string_view type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

std::optional<AppEntry> parseAppEntry(const json& object) {
    return MessageFields::decodeObject<AppEntry>(object);
}

json encode(const Message& message) {
    return std::visit(
        [](const auto& m) -> json {
            using T = std::decay_t<decltype(m)>;
            // Decided at compile time for each alternative of the variant, so encodeMessage is
            // instantiated only for the listed types; the others compile to the throw.
            if constexpr (IsListed<T, Messages>::value) {
                return MessageFields::encodeMessage(m);
            } else {
                notHandled(typeName(m));
            }
        },
        message);
}

Message decode(std::string_view type, const json& object) { return decodeListed(type, object); }

}  // namespace kestrune::ActionAppsMessageCodec
