#include "core/Protocol/ActionAppsMessageCodec.h"

#include "core/Protocol/MessageFields.h"

#include <algorithm>

namespace kestrune::ActionAppsMessageCodec {

using json = nlohmann::json;

namespace {

json withType(std::string_view type) {
    json object = json::object();
    object["type"] = type;
    return object;
}

}  // namespace

bool handles(std::string_view type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

std::optional<AppEntry> parseAppEntry(const json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto id = object.find("id");
    if (id == object.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    const auto name = object.find("name");
    if (name == object.end() || !name->is_string()) {
        return std::nullopt;
    }
    const auto active = object.find("active");
    return AppEntry{id->get<std::string>(), name->get<std::string>(),
                    active != object.end() && active->is_boolean() && active->get<bool>()};
}

json encode(const Message& message) {
    return std::visit(
        [](const auto& m) -> json {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, msg::InputAction>) {
                json o = withType(T::wireType);
                o["name"] = m.name;
                if (m.phase) {
                    o["phase"] = *m.phase;
                }
                return o;
            } else if constexpr (std::is_same_v<T, msg::AppsSubscribe>) {
                json o = withType(T::wireType);
                o["on"] = m.on;
                return o;
            } else if constexpr (std::is_same_v<T, msg::AppsList>) {
                json o = withType(T::wireType);
                json apps = json::array();
                for (const auto& app : m.apps) {
                    apps.push_back(json{{"id", app.id}, {"name", app.name}, {"active", app.active}});
                }
                o["apps"] = std::move(apps);
                return o;
            } else if constexpr (std::is_same_v<T, msg::AppsIconRequest>) {
                json o = withType(T::wireType);
                o["ids"] = m.ids;
                return o;
            } else if constexpr (std::is_same_v<T, msg::AppsIcon>) {
                json o = withType(T::wireType);
                o["id"] = m.id;
                if (m.png) {
                    o["png"] = *m.png;
                }
                return o;
            } else if constexpr (std::is_same_v<T, msg::AppsActivate>) {
                json o = withType(T::wireType);
                o["id"] = m.id;
                return o;
            } else {
                throw MessageError::badJSON("not a shortcut/apps message: " + std::string(typeName(m)));
            }
        },
        message);
}

Message decode(std::string_view type, const json& object) {
    const MessageFields f(type, object);
    if (type == msg::InputAction::wireType) {
        msg::InputAction m;
        m.name = f.requiredString("name");
        m.phase = f.string("phase");
        return m;
    }
    if (type == msg::AppsSubscribe::wireType) {
        return msg::AppsSubscribe{f.boolean("on").value_or(true)};
    }
    if (type == msg::AppsList::wireType) {
        msg::AppsList m;
        if (const json* apps = f.objectArray("apps")) {
            m.apps.reserve(apps->size());
            for (const auto& element : *apps) {
                if (auto entry = parseAppEntry(element)) {
                    m.apps.push_back(std::move(*entry));
                }
            }
        }
        return m;
    }
    if (type == msg::AppsIconRequest::wireType) {
        return msg::AppsIconRequest{f.stringArray("ids").value_or(std::vector<std::string>{})};
    }
    if (type == msg::AppsIcon::wireType) {
        msg::AppsIcon m;
        m.id = f.requiredString("id");
        m.png = f.string("png");
        return m;
    }
    if (type == msg::AppsActivate::wireType) {
        return msg::AppsActivate{f.requiredString("id")};
    }
    throw MessageError::badJSON("not a shortcut/apps message: " + std::string(type));
}

}  // namespace kestrune::ActionAppsMessageCodec
