/*
 * Defines the control messages as plain values and gathers them in one variant, Message. Each
 * struct carries its fields with defaults and compares by value, and each known type also carries
 * its wire name as a constant. Code that handles a message picks the case with std::visit or by
 * index; messageIndex gives that index at compile time, and typeName gives the wire name at run
 * time. The structs do not check their values: ranges and the meaning of strings are left to the
 * code that reads them. An optional field tells "not given" apart from zero, false or an empty
 * text.
 */
#pragma once

#include "core/Protocol/ChunkText.h"
#include "core/Protocol/VideoStatsReport.h"
#include "platform/Input/ScrollUnit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace kestrune {

// One display of this machine as announced in `welcome`.
struct DisplayInfo {
    int64_t id = 0;     // the display number (1 = the main display)
    int64_t w = 0;      // width in points
    int64_t h = 0;      // height in points
    double scale = 1.0; // backing scale factor

    // Compares every field, the scale exactly and without a tolerance.
    bool operator==(const DisplayInfo&) const = default;
};

// One running app, the element of `apps.list`.
struct AppEntry {
    std::string id;    // the app's identifier
    std::string name;  // display name
    bool active = false;  // true only for the frontmost app

    bool operator==(const AppEntry&) const = default;
};

// The unit of a scroll's deltas: "line" or "px".
std::string_view rawValue(ScrollUnit unit);

// The phone's gesture phase of a scroll.
std::string_view rawValue(ScrollPhase phase);
// Exactly "begin", "change", "end", "momentum" or "momentumEnd"; anything else gives nothing.
std::optional<ScrollPhase> scrollPhaseFromRaw(std::string_view raw);

// The control messages, one struct per message, fields named after their JSON keys.
// `wireType` is the message's "type" on the wire.
namespace msg {

// As the first alternative of the variant, this is what a default-constructed Message holds.
struct Hello {
    static constexpr std::string_view wireType = "hello";
    std::string app;
    int64_t version = 0;
    std::string device;
    std::vector<std::string> caps;
    // An unset deviceId is not equal to an empty one, so two greetings that differ only in this
    // compare as different.
    std::optional<std::string> deviceId;
    std::optional<std::string> verifyNonce;
    bool operator==(const Hello&) const = default;
};

struct Welcome {
    static constexpr std::string_view wireType = "welcome";
    std::vector<DisplayInfo> displays;
    std::string name;
    std::string macos;
    int64_t version = 0;
    std::vector<std::string> caps;  // written only when not empty
    bool operator==(const Welcome&) const = default;
};

struct Ping {
    static constexpr std::string_view wireType = "ping";
    int64_t id = 0;
    double t = 0;
    bool operator==(const Ping&) const = default;
};

// Has the same id and t as Ping, with mt added. An unset mt means no clock reading was given,
// which a reading of 0 does not.
struct Pong {
    static constexpr std::string_view wireType = "pong";
    int64_t id = 0;
    double t = 0;
    std::optional<double> mt;  // this machine's monotonic clock in ms
    bool operator==(const Pong&) const = default;
};

// Holds deltas, so a default-built message describes no movement, unlike InputPointerTo, where 0,
// 0 is a position.
struct InputPointer {
    static constexpr std::string_view wireType = "input.pointer";
    double dx = 0;
    double dy = 0;
    bool operator==(const InputPointer&) const = default;
};

// The position goes together with a display number. The default of 0 is not the main display,
// which DisplayInfo numbers 1, so a sender sets the field.
struct InputPointerTo {
    static constexpr std::string_view wireType = "input.pointerTo";
    double x = 0;
    double y = 0;
    int64_t display = 0;
    bool operator==(const InputPointerTo&) const = default;
};

// The button is free text and is not checked here. The default count describes a single click.
struct InputClick {
    static constexpr std::string_view wireType = "input.click";
    std::string button;
    int64_t count = 1;
    bool operator==(const InputClick&) const = default;
};

// The button's state is in down, and the default is pressed, so a release must set it to false.
struct InputDrag {
    static constexpr std::string_view wireType = "input.drag";
    std::string button;
    bool down = true;
    bool operator==(const InputDrag&) const = default;
};

// The deltas mean nothing without the unit: a dy of 3 is three lines by default, but three pixels
// when unit is px. A scroll without a phase leaves phase unset, which is distinct from each of the
// five named phases.
struct InputScroll {
    static constexpr std::string_view wireType = "input.scroll";
    double dx = 0;
    double dy = 0;
    ScrollUnit unit = ScrollUnit::line;
    std::optional<ScrollPhase> phase;
    bool operator==(const InputScroll&) const = default;
};

// The modifiers are a list of names, empty when none is given. Equality depends on their order, so
// the same two names swapped make a different message.
struct InputKey {
    static constexpr std::string_view wireType = "input.key";
    int64_t key = 0;  // virtual key code
    bool down = true;
    std::vector<std::string> mods;
    bool operator==(const InputKey&) const = default;
};

// The size of chars counts bytes, not characters: in UTF-8 the single letter "é" has size 2.
struct InputText {
    static constexpr std::string_view wireType = "input.text";
    std::string chars;
    bool operator==(const InputText&) const = default;
};

// This phase is plain text rather than a ScrollPhase, so it is not limited to the five scroll
// names.
struct InputAction {
    static constexpr std::string_view wireType = "input.action";
    std::string name;
    std::optional<std::string> phase;
    bool operator==(const InputAction&) const = default;
};

// The default is to subscribe; ending a subscription needs on set to false.
struct AppsSubscribe {
    static constexpr std::string_view wireType = "apps.subscribe";
    bool on = true;
    bool operator==(const AppsSubscribe&) const = default;
};

// Equality includes the order of the apps, so the same apps listed in another order count as a
// different list.
struct AppsList {
    static constexpr std::string_view wireType = "apps.list";
    std::vector<AppEntry> apps;
    bool operator==(const AppsList&) const = default;
};

// One request can name several apps, but an AppsIcon carries a single id, so three ids take three
// replies to answer in full.
struct AppsIconRequest {
    static constexpr std::string_view wireType = "apps.iconReq";
    std::vector<std::string> ids;
    bool operator==(const AppsIconRequest&) const = default;
};

// With png unset the message still names its app, so the absence of an image can be reported for
// that id.
struct AppsIcon {
    static constexpr std::string_view wireType = "apps.icon";
    std::string id;
    std::optional<std::string> png;  // Base64 of a PNG image
    bool operator==(const AppsIcon&) const = default;
};

struct AppsActivate {
    static constexpr std::string_view wireType = "apps.activate";
    std::string id;
    bool operator==(const AppsActivate&) const = default;
};

// The default displayId is the main display's number in DisplayInfo. Width and height start at 0,
// so they hold no usable size until they are set.
struct VideoConfig {
    static constexpr std::string_view wireType = "videoConfig";
    bool on = true;
    int64_t displayId = 1;
    int64_t w = 0;
    int64_t h = 0;
    int64_t fps = 30;
    int64_t bitrateKbps = 8000;
    bool lowLatency = true;
    bool operator==(const VideoConfig&) const = default;
};

// The timestamp has the same unsigned 64-bit type as Frame::timestamp, so a frame's value fits
// without loss. A q of 0 is a real hold time; unset means none was reported.
struct VideoAck {
    static constexpr std::string_view wireType = "videoAck";
    uint64_t ts = 0;              // the acknowledged video frame's timestamp
    std::optional<int64_t> q;     // the phone's hold time for that frame, ms
    bool operator==(const VideoAck&) const = default;
};

struct Cursor {
    static constexpr std::string_view wireType = "cursor";
    double x = 0;
    double y = 0;
    std::string shape = "arrow";
    bool visible = true;
    int64_t seq = 0;
    bool operator==(const Cursor&) const = default;
};

struct VideoStats {
    static constexpr std::string_view wireType = "videoStats";
    VideoStatsReport report;
    bool operator==(const VideoStats&) const = default;
};

// Sample rate and channels always have a value, while the optional fields can stay open. For
// muteLocal, testing the optional itself only tells whether it was given: a given false still
// tests as true, so the value has to be read separately.
struct AudioConfig {
    static constexpr std::string_view wireType = "audioConfig";
    bool on = true;
    std::optional<std::string> codec;
    int64_t sampleRate = 48000;
    int64_t channels = 2;
    std::optional<int64_t> bitrateKbps;
    std::optional<int64_t> frameMs;
    std::optional<std::string> ascB64;
    std::optional<bool> muteLocal;
    bool operator==(const AudioConfig&) const = default;
};

// The three content fields are independent optionals, so a reader tests the one it wants before
// using it. A list of urls that is present but empty differs from one that is absent.
struct ClipboardItem {
    static constexpr std::string_view wireType = "clipboardItem";
    int64_t id = 0;
    std::string format;
    std::optional<std::string> text;
    std::optional<std::string> b64;
    std::optional<std::vector<std::string>> urls;
    bool operator==(const ClipboardItem&) const = default;
};

// Success is the default here, so a failure must set ok to false explicitly; UnlockResult starts
// the other way round.
struct ClipboardResult {
    static constexpr std::string_view wireType = "clipboardResult";
    int64_t id = 0;
    bool ok = true;
    std::optional<std::string> reason;
    bool operator==(const ClipboardResult&) const = default;
};

// The id appears in all five transfer messages and is what ties a chunk, a progress report or an
// ending to its beginning.
struct TransferBegin {
    static constexpr std::string_view wireType = "transferBegin";
    int64_t id = 0;
    std::string name;
    int64_t size = 0;
    std::optional<std::string> mime;
    std::optional<std::string> destination;
    bool operator==(const TransferBegin&) const = default;
};

// Copying a chunk can share the received frame body instead of duplicating the text, and a held
// chunk then keeps that whole body from being reused. Equality looks at the text only, not at
// where it is stored. The text's size is in Base64 characters, 4 for every 3 bytes: 65536 bytes of
// file data make 87384 characters with padding.
struct TransferChunk {
    static constexpr std::string_view wireType = "transferChunk";
    int64_t id = 0;
    int64_t seq = 0;
    ChunkText b64;
    bool operator==(const TransferChunk&) const = default;
};

struct TransferProgress {
    static constexpr std::string_view wireType = "transferProgress";
    int64_t id = 0;
    int64_t bytes = 0;
    bool operator==(const TransferProgress&) const = default;
};

struct TransferDone {
    static constexpr std::string_view wireType = "transferDone";
    int64_t id = 0;
    std::optional<std::string> savedPath;
    bool operator==(const TransferDone&) const = default;
};

struct TransferCancel {
    static constexpr std::string_view wireType = "transferCancel";
    int64_t id = 0;
    std::optional<std::string> reason;
    bool operator==(const TransferCancel&) const = default;
};

// The password is secret: it goes only to the unlock operation and never into a log.
struct UnlockRequest {
    static constexpr std::string_view wireType = "unlockRequest";
    int64_t id = 0;
    // Copying the message copies this text as well, so each copy of a Message falls under the same
    // secrecy rule.
    std::string password;
    bool operator==(const UnlockRequest&) const = default;
};

// The default is failure, so a result that is built but not filled in does not report an unlock.
struct UnlockResult {
    static constexpr std::string_view wireType = "unlockResult";
    int64_t id = 0;
    bool ok = false;
    std::optional<std::string> reason;
    bool operator==(const UnlockResult&) const = default;
};

// An unset graceMs means no period was stated, which differs from a stated period of 0.
struct DisconnectPolicy {
    static constexpr std::string_view wireType = "disconnectPolicy";
    std::string onDisconnect = "nothing";
    std::optional<int64_t> graceMs;
    bool operator==(const DisconnectPolicy&) const = default;
};

struct KeyboardLayout {
    static constexpr std::string_view wireType = "keyboardLayout";
    std::string id;
    std::string name;
    std::optional<std::string> lang;
    bool operator==(const KeyboardLayout&) const = default;
};

// With every field optional, a message can state one part of the session and leave the rest open.
// Setting only videoOn to false says nothing about audio or input, so a reader must not take an
// unset field as false.
struct SessionState {
    static constexpr std::string_view wireType = "sessionState";
    std::optional<bool> inputPaused;
    std::optional<bool> videoOn;
    std::optional<bool> audioOn;
    std::optional<std::string> approval;  // "pending", "approved", "denied", "revoked"
    std::optional<std::string> verifyNonce;
    std::optional<bool> control;
    bool operator==(const SessionState&) const = default;
};

struct Error {
    static constexpr std::string_view wireType = "error";
    std::string code;
    std::optional<std::string> detail;
    bool operator==(const Error&) const = default;
};

// A message of a type this machine does not know; produced only by decoding, never encoded.
struct Unknown {
    // There is no wireType constant here because the name differs from message to message. Generic
    // code that reads T::wireType therefore needs a separate branch for this type, as typeName
    // has.
    std::string type;  // the received type string
    bool operator==(const Unknown&) const = default;
};

// Has no fields, so the type alone is the message and any two compare equal. It stands behind
// Unknown in the variant, which is why Unknown must be found by type or index and not as the last
// case.
struct VideoKeyframeReq {
    static constexpr std::string_view wireType = "videoKeyframeReq";
    bool operator==(const VideoKeyframeReq&) const = default;
};

struct LockRequest {
    static constexpr std::string_view wireType = "lockRequest";
    bool operator==(const LockRequest&) const = default;
};

struct SleepRequest {
    static constexpr std::string_view wireType = "sleepRequest";
    bool operator==(const SleepRequest&) const = default;
};

// Last in the variant: a message appended after it takes number 40 and leaves the earlier numbers
// alone, while one inserted before it would shift them.
struct WakeRequest {
    static constexpr std::string_view wireType = "wakeRequest";
    bool operator==(const WakeRequest&) const = default;
};

}  // namespace msg

// Every control message. The order is fixed: Message::index() is the message's case number, which the
// router's filters use.
using Message = std::variant<
    msg::Hello,             // 0
    msg::Welcome,           // 1
    msg::Ping,              // 2
    msg::Pong,              // 3
    msg::InputPointer,      // 4
    msg::InputPointerTo,    // 5
    msg::InputClick,        // 6
    msg::InputDrag,         // 7
    msg::InputScroll,       // 8
    msg::InputKey,          // 9
    msg::InputText,         // 10
    msg::InputAction,       // 11
    msg::AppsSubscribe,     // 12
    msg::AppsList,          // 13
    msg::AppsIconRequest,   // 14
    msg::AppsIcon,          // 15
    msg::AppsActivate,      // 16
    msg::VideoConfig,       // 17
    msg::VideoAck,          // 18
    msg::Cursor,            // 19
    msg::VideoStats,        // 20
    msg::AudioConfig,       // 21
    msg::ClipboardItem,     // 22
    msg::ClipboardResult,   // 23
    msg::TransferBegin,     // 24
    msg::TransferChunk,     // 25
    msg::TransferProgress,  // 26
    msg::TransferDone,      // 27
    msg::TransferCancel,    // 28
    msg::UnlockRequest,     // 29
    msg::UnlockResult,      // 30
    msg::DisconnectPolicy,  // 31
    msg::KeyboardLayout,    // 32
    msg::SessionState,      // 33
    msg::Error,             // 34
    msg::Unknown,           // 35
    msg::VideoKeyframeReq,  // 36
    msg::LockRequest,       // 37
    msg::SleepRequest,      // 38
    msg::WakeRequest>;      // 39

// The case number of a message struct, e.g. messageIndex<msg::Error>() == 34.
template <typename T, size_t I = 0>
constexpr size_t messageIndex() {
    // The search starts at 0 and moves up one alternative at a time: for msg::Ping it passes 0 and
    // 1 and stops at 2. A type that is not in the list reaches 40, where this assertion stops the
    // build with a readable message.
    static_assert(I < std::variant_size_v<Message>, "not a message type");
    if constexpr (std::is_same_v<std::variant_alternative_t<I, Message>, T>) {
        return I;
    } else {
        // The next step must sit in the else branch of the if constexpr. Outside it, the recursion
        // would be instantiated even after a match and would run on into the assertion for every
        // type.
        return messageIndex<T, I + 1>();
    }
}

// The wire "type" of a message; for an unknown message, the type string it carries.
std::string_view typeName(const Message& message);

}  // namespace kestrune
