#include "core/Protocol/MessageCodec.h"

#include "core/Protocol/MessageFields.h"
#include "core/Protocol/ActionAppsMessageCodec.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <unordered_map>

namespace kestrune::MessageCodec {

using json = nlohmann::json;

namespace {

// Documents nested deeper than this are refused before parsing; no message needs more than three levels.
constexpr int maxNestingDepth = 64;

const char* const missingType = "missing \"type\"";

bool nestedTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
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

template <typename T>
void putIf(json& o, const char* key, const std::optional<T>& value) {
    if (value) {
        o[key] = *value;
    }
}

// --- Encoding: "type" is already set; each writes the message's own keys. ---

void fill(json& o, const msg::Hello& m) {
    o["app"] = m.app;
    o["version"] = m.version;
    o["device"] = m.device;
    o["caps"] = m.caps;
    putIf(o, "deviceId", m.deviceId);
    putIf(o, "verifyNonce", m.verifyNonce);
}

void fill(json& o, const msg::Welcome& m) {
    json displays = json::array();
    for (const auto& d : m.displays) {
        displays.push_back(json{{"id", d.id}, {"w", d.w}, {"h", d.h}, {"scale", d.scale}});
    }
    o["displays"] = std::move(displays);
    o["name"] = m.name;
    o["macos"] = m.macos;
    o["version"] = m.version;
    if (!m.caps.empty()) {
        o["caps"] = m.caps;
    }
}

void fill(json& o, const msg::Ping& m) {
    o["id"] = m.id;
    o["t"] = m.t;
}

void fill(json& o, const msg::Pong& m) {
    o["id"] = m.id;
    o["t"] = m.t;
    putIf(o, "mt", m.mt);
}

void fill(json& o, const msg::InputPointer& m) {
    o["dx"] = m.dx;
    o["dy"] = m.dy;
}

void fill(json& o, const msg::InputPointerTo& m) {
    o["x"] = m.x;
    o["y"] = m.y;
    o["display"] = m.display;
}

void fill(json& o, const msg::InputClick& m) {
    o["button"] = m.button;
    o["count"] = m.count;
}

void fill(json& o, const msg::InputDrag& m) {
    o["button"] = m.button;
    o["down"] = m.down;
}

void fill(json& o, const msg::InputScroll& m) {
    o["dx"] = m.dx;
    o["dy"] = m.dy;
    if (m.unit == ScrollUnit::px) {
        o["unit"] = rawValue(ScrollUnit::px);
    }
    if (m.phase) {
        o["phase"] = rawValue(*m.phase);
    }
}

void fill(json& o, const msg::InputKey& m) {
    o["key"] = m.key;
    o["down"] = m.down;
    o["mods"] = m.mods;
}

void fill(json& o, const msg::InputText& m) { o["chars"] = m.chars; }

void fill(json& o, const msg::VideoConfig& m) {
    o["on"] = m.on;
    o["displayId"] = m.displayId;
    o["w"] = m.w;
    o["h"] = m.h;
    o["fps"] = m.fps;
    o["bitrateKbps"] = m.bitrateKbps;
    o["lowLatency"] = m.lowLatency;
}

void fill(json& o, const msg::VideoAck& m) {
    o["ts"] = m.ts;
    putIf(o, "q", m.q);
}

void fill(json& o, const msg::Cursor& m) {
    o["x"] = m.x;
    o["y"] = m.y;
    o["shape"] = m.shape;
    o["visible"] = m.visible;
    o["seq"] = m.seq;
}

void fill(json& o, const msg::VideoStats& m) {
    const VideoStatsReport& r = m.report;
    o["winMs"] = r.winMs;
    o["frames"] = r.frames;
    putIf(o, "encP50", r.encP50);
    putIf(o, "encP95", r.encP95);
    putIf(o, "sentP50", r.sentP50);
    putIf(o, "sentP95", r.sentP95);
    o["dropped"] = r.dropped;
    o["skipBusy"] = r.skipBusy;
    putIf(o, "kbps", r.kbps);
}

void fill(json& o, const msg::AudioConfig& m) {
    o["on"] = m.on;
    putIf(o, "codec", m.codec);
    o["sampleRate"] = m.sampleRate;
    o["channels"] = m.channels;
    putIf(o, "bitrateKbps", m.bitrateKbps);
    putIf(o, "frameMs", m.frameMs);
    putIf(o, "ascB64", m.ascB64);
    putIf(o, "muteLocal", m.muteLocal);
}

void fill(json& o, const msg::ClipboardItem& m) {
    o["id"] = m.id;
    o["format"] = m.format;
    putIf(o, "text", m.text);
    putIf(o, "b64", m.b64);
    putIf(o, "urls", m.urls);
}

void fill(json& o, const msg::ClipboardResult& m) {
    o["id"] = m.id;
    o["ok"] = m.ok;
    putIf(o, "reason", m.reason);
}

void fill(json& o, const msg::TransferBegin& m) {
    o["id"] = m.id;
    o["name"] = m.name;
    o["size"] = m.size;
    putIf(o, "mime", m.mime);
    putIf(o, "destination", m.destination);
}

void fill(json& o, const msg::TransferChunk& m) {
    o["id"] = m.id;
    o["seq"] = m.seq;
    o["b64"] = m.b64;
}

void fill(json& o, const msg::TransferProgress& m) {
    o["id"] = m.id;
    o["bytes"] = m.bytes;
}

void fill(json& o, const msg::TransferDone& m) {
    o["id"] = m.id;
    putIf(o, "savedPath", m.savedPath);
}

void fill(json& o, const msg::TransferCancel& m) {
    o["id"] = m.id;
    putIf(o, "reason", m.reason);
}

void fill(json& o, const msg::UnlockRequest& m) {
    o["id"] = m.id;
    o["password"] = m.password;
}

void fill(json& o, const msg::UnlockResult& m) {
    o["id"] = m.id;
    o["ok"] = m.ok;
    putIf(o, "reason", m.reason);
}

void fill(json& o, const msg::DisconnectPolicy& m) {
    o["onDisconnect"] = m.onDisconnect;
    putIf(o, "graceMs", m.graceMs);
}

void fill(json& o, const msg::KeyboardLayout& m) {
    o["id"] = m.id;
    o["name"] = m.name;
    putIf(o, "lang", m.lang);
}

void fill(json& o, const msg::SessionState& m) {
    putIf(o, "inputPaused", m.inputPaused);
    putIf(o, "videoOn", m.videoOn);
    putIf(o, "audioOn", m.audioOn);
    putIf(o, "approval", m.approval);
    putIf(o, "verifyNonce", m.verifyNonce);
    putIf(o, "control", m.control);
}

void fill(json& o, const msg::Error& m) {
    o["code"] = m.code;
    putIf(o, "detail", m.detail);
}

void fill(json&, const msg::VideoKeyframeReq&) {}
void fill(json&, const msg::LockRequest&) {}
void fill(json&, const msg::SleepRequest&) {}
void fill(json&, const msg::WakeRequest&) {}

// --- Decoding: the keys of each message in the order of its table. ---

using Decoder = Message (*)(const MessageFields&);

Message decodeHello(const MessageFields& f) {
    msg::Hello m;
    m.app = f.requiredString("app");
    m.version = f.requiredInteger("version");
    m.device = f.requiredString("device");
    m.caps = f.stringArray("caps").value_or(std::vector<std::string>{});
    m.deviceId = f.string("deviceId");
    m.verifyNonce = f.string("verifyNonce");
    return m;
}

Message decodeWelcome(const MessageFields& f) {
    msg::Welcome m;
    if (const json* displays = f.objectArray("displays")) {
        m.displays.reserve(displays->size());
        for (const auto& element : *displays) {
            if (auto display = parseDisplayInfo(element)) {
                m.displays.push_back(*display);
            }
        }
    }
    m.name = f.requiredString("name");
    m.macos = f.requiredString("macos");
    m.version = f.requiredInteger("version");
    m.caps = f.stringArray("caps").value_or(std::vector<std::string>{});
    return m;
}

Message decodePing(const MessageFields& f) {
    msg::Ping m;
    m.id = f.requiredInteger("id");
    m.t = f.requiredNumber("t");
    return m;
}

Message decodePong(const MessageFields& f) {
    msg::Pong m;
    m.id = f.requiredInteger("id");
    m.t = f.requiredNumber("t");
    m.mt = f.number("mt");
    return m;
}

Message decodeInputPointer(const MessageFields& f) {
    msg::InputPointer m;
    m.dx = f.requiredNumber("dx");
    m.dy = f.requiredNumber("dy");
    return m;
}

Message decodeInputPointerTo(const MessageFields& f) {
    msg::InputPointerTo m;
    m.x = f.requiredNumber("x");
    m.y = f.requiredNumber("y");
    m.display = f.integer("display").value_or(0);
    return m;
}

Message decodeInputClick(const MessageFields& f) {
    msg::InputClick m;
    m.button = f.requiredString("button");
    m.count = f.integer("count").value_or(1);
    return m;
}

Message decodeInputDrag(const MessageFields& f) {
    msg::InputDrag m;
    m.button = f.requiredString("button");
    m.down = f.boolean("down").value_or(true);
    return m;
}

Message decodeInputScroll(const MessageFields& f) {
    msg::InputScroll m;
    m.dx = f.requiredNumber("dx");
    m.dy = f.requiredNumber("dy");
    const json* unit = f.find("unit");
    m.unit = (unit && unit->is_string() && unit->get_ref<const std::string&>() == "px") ? ScrollUnit::px
                                                                                          : ScrollUnit::line;
    const json* phase = f.find("phase");
    if (phase && phase->is_string()) {
        m.phase = scrollPhaseFromRaw(phase->get_ref<const std::string&>());
    }
    return m;
}

Message decodeInputKey(const MessageFields& f) {
    msg::InputKey m;
    m.key = f.requiredInteger("key");
    m.down = f.boolean("down").value_or(true);
    m.mods = f.stringArray("mods").value_or(std::vector<std::string>{});
    return m;
}

Message decodeInputText(const MessageFields& f) { return msg::InputText{f.requiredString("chars")}; }

Message decodeVideoConfig(const MessageFields& f) {
    msg::VideoConfig m;
    m.on = f.boolean("on").value_or(true);
    m.displayId = f.integer("displayId").value_or(1);
    m.w = f.requiredInteger("w");
    m.h = f.requiredInteger("h");
    m.fps = f.integer("fps").value_or(30);
    m.bitrateKbps = f.integer("bitrateKbps").value_or(8000);
    m.lowLatency = f.boolean("lowLatency").value_or(true);
    return m;
}

Message decodeVideoAck(const MessageFields& f) {
    msg::VideoAck m;
    m.ts = f.requiredUnsigned("ts");
    m.q = f.integer("q");
    return m;
}

Message decodeCursor(const MessageFields& f) {
    msg::Cursor m;
    m.x = f.requiredNumber("x");
    m.y = f.requiredNumber("y");
    m.shape = f.string("shape").value_or("arrow");
    m.visible = f.boolean("visible").value_or(true);
    m.seq = f.requiredInteger("seq");
    return m;
}

Message decodeVideoStats(const MessageFields& f) {
    msg::VideoStats m;
    VideoStatsReport& r = m.report;
    r.winMs = f.integer("winMs").value_or(0);
    r.frames = f.integer("frames").value_or(0);
    r.encP50 = f.integer("encP50");
    r.encP95 = f.integer("encP95");
    r.sentP50 = f.integer("sentP50");
    r.sentP95 = f.integer("sentP95");
    r.dropped = f.integer("dropped").value_or(0);
    r.skipBusy = f.integer("skipBusy").value_or(0);
    r.kbps = f.integer("kbps");
    return m;
}

Message decodeAudioConfig(const MessageFields& f) {
    msg::AudioConfig m;
    m.on = f.boolean("on").value_or(true);
    m.codec = f.string("codec");
    m.sampleRate = f.integer("sampleRate").value_or(48000);
    m.channels = f.integer("channels").value_or(2);
    m.bitrateKbps = f.integer("bitrateKbps");
    m.frameMs = f.integer("frameMs");
    m.ascB64 = f.string("ascB64");
    m.muteLocal = f.boolean("muteLocal");
    return m;
}

Message decodeClipboardItem(const MessageFields& f) {
    msg::ClipboardItem m;
    m.id = f.requiredInteger("id");
    m.format = f.requiredString("format");
    m.text = f.string("text");
    m.b64 = f.string("b64");
    m.urls = f.stringArray("urls");
    return m;
}

Message decodeClipboardResult(const MessageFields& f) {
    msg::ClipboardResult m;
    m.id = f.requiredInteger("id");
    m.ok = f.boolean("ok").value_or(true);
    m.reason = f.string("reason");
    return m;
}

Message decodeTransferBegin(const MessageFields& f) {
    msg::TransferBegin m;
    m.id = f.requiredInteger("id");
    m.name = f.requiredString("name");
    m.size = f.requiredInteger("size");
    m.mime = f.string("mime");
    m.destination = f.string("destination");
    return m;
}

Message decodeTransferChunk(const MessageFields& f) {
    msg::TransferChunk m;
    m.id = f.requiredInteger("id");
    m.seq = f.requiredInteger("seq");
    m.b64 = f.requiredString("b64");
    return m;
}

Message decodeTransferProgress(const MessageFields& f) {
    msg::TransferProgress m;
    m.id = f.requiredInteger("id");
    m.bytes = f.requiredInteger("bytes");
    return m;
}

Message decodeTransferDone(const MessageFields& f) {
    msg::TransferDone m;
    m.id = f.requiredInteger("id");
    m.savedPath = f.string("savedPath");
    return m;
}

Message decodeTransferCancel(const MessageFields& f) {
    msg::TransferCancel m;
    m.id = f.requiredInteger("id");
    m.reason = f.string("reason");
    return m;
}

Message decodeUnlockRequest(const MessageFields& f) {
    msg::UnlockRequest m;
    m.id = f.requiredInteger("id");
    m.password = f.requiredString("password");
    return m;
}

Message decodeUnlockResult(const MessageFields& f) {
    msg::UnlockResult m;
    m.id = f.requiredInteger("id");
    m.ok = f.boolean("ok").value_or(false);
    m.reason = f.string("reason");
    return m;
}

Message decodeDisconnectPolicy(const MessageFields& f) {
    msg::DisconnectPolicy m;
    m.onDisconnect = f.string("onDisconnect").value_or("nothing");
    m.graceMs = f.integer("graceMs");
    return m;
}

Message decodeKeyboardLayout(const MessageFields& f) {
    msg::KeyboardLayout m;
    m.id = f.requiredString("id");
    m.name = f.requiredString("name");
    m.lang = f.string("lang");
    return m;
}

Message decodeSessionState(const MessageFields& f) {
    msg::SessionState m;
    m.inputPaused = f.boolean("inputPaused");
    m.videoOn = f.boolean("videoOn");
    m.audioOn = f.boolean("audioOn");
    m.approval = f.string("approval");
    m.verifyNonce = f.string("verifyNonce");
    m.control = f.boolean("control");
    return m;
}

Message decodeError(const MessageFields& f) {
    msg::Error m;
    m.code = f.requiredString("code");
    m.detail = f.string("detail");
    return m;
}

template <typename T>
Message decodeEmpty(const MessageFields&) {
    return T{};
}

const std::unordered_map<std::string_view, Decoder>& decoders() {
    static const std::unordered_map<std::string_view, Decoder> table = {
        {msg::Hello::wireType, decodeHello},
        {msg::Welcome::wireType, decodeWelcome},
        {msg::Ping::wireType, decodePing},
        {msg::Pong::wireType, decodePong},
        {msg::InputPointer::wireType, decodeInputPointer},
        {msg::InputPointerTo::wireType, decodeInputPointerTo},
        {msg::InputClick::wireType, decodeInputClick},
        {msg::InputDrag::wireType, decodeInputDrag},
        {msg::InputScroll::wireType, decodeInputScroll},
        {msg::InputKey::wireType, decodeInputKey},
        {msg::InputText::wireType, decodeInputText},
        {msg::VideoConfig::wireType, decodeVideoConfig},
        {msg::VideoAck::wireType, decodeVideoAck},
        {msg::Cursor::wireType, decodeCursor},
        {msg::VideoStats::wireType, decodeVideoStats},
        {msg::AudioConfig::wireType, decodeAudioConfig},
        {msg::ClipboardItem::wireType, decodeClipboardItem},
        {msg::ClipboardResult::wireType, decodeClipboardResult},
        {msg::TransferBegin::wireType, decodeTransferBegin},
        {msg::TransferChunk::wireType, decodeTransferChunk},
        {msg::TransferProgress::wireType, decodeTransferProgress},
        {msg::TransferDone::wireType, decodeTransferDone},
        {msg::TransferCancel::wireType, decodeTransferCancel},
        {msg::UnlockRequest::wireType, decodeUnlockRequest},
        {msg::UnlockResult::wireType, decodeUnlockResult},
        {msg::DisconnectPolicy::wireType, decodeDisconnectPolicy},
        {msg::KeyboardLayout::wireType, decodeKeyboardLayout},
        {msg::SessionState::wireType, decodeSessionState},
        {msg::Error::wireType, decodeError},
        {msg::VideoKeyframeReq::wireType, decodeEmpty<msg::VideoKeyframeReq>},
        {msg::LockRequest::wireType, decodeEmpty<msg::LockRequest>},
        {msg::SleepRequest::wireType, decodeEmpty<msg::SleepRequest>},
        {msg::WakeRequest::wireType, decodeEmpty<msg::WakeRequest>},
    };
    return table;
}

}  // namespace

std::optional<DisplayInfo> parseDisplayInfo(const json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const MessageFields f("welcome", object);
    const auto id = f.integer("id");
    const auto w = f.integer("w");
    const auto h = f.integer("h");
    if (!id || !w || !h) {
        return std::nullopt;
    }
    return DisplayInfo{*id, *w, *h, f.number("scale").value_or(1.0)};
}

std::string serialize(const json& object) {
    checkFinite(object);
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string encode(const Message& message) {
    const json object = std::visit(
        [&message](const auto& m) -> json {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, msg::Unknown>) {
                throw MessageError::badJSON("cannot encode unknown message type");
            } else if constexpr (std::is_same_v<T, msg::InputAction> || std::is_same_v<T, msg::AppsSubscribe> ||
                                 std::is_same_v<T, msg::AppsList> || std::is_same_v<T, msg::AppsIconRequest> ||
                                 std::is_same_v<T, msg::AppsIcon> || std::is_same_v<T, msg::AppsActivate>) {
                return ActionAppsMessageCodec::encode(message);
            } else {
                json o = json::object();
                o["type"] = T::wireType;
                fill(o, m);
                return o;
            }
        },
        message);
    return serialize(object);
}

Message decode(std::string_view body) {
    if (nestedTooDeep(body)) {
        throw MessageError::badJSON(missingType);
    }
    const json document = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) {
        throw MessageError::badJSON(missingType);
    }
    const auto typeIt = document.find("type");
    if (typeIt == document.end() || !typeIt->is_string()) {
        throw MessageError::badJSON(missingType);
    }
    const std::string& type = typeIt->get_ref<const std::string&>();
    const auto& table = decoders();
    if (const auto it = table.find(type); it != table.end()) {
        return it->second(MessageFields(type, document));
    }
    if (ActionAppsMessageCodec::handles(type)) {
        return ActionAppsMessageCodec::decode(type, document);
    }
    return msg::Unknown{type};
}

Message decode(std::span<const uint8_t> body) {
    return decode(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace kestrune::MessageCodec
