#pragma once

#include "core/Protocol/Message.h"

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrune {

// Whether a message passes before the phone's hello.
enum class BeforeHello { pass, drop };

// What happens to a message while the session's approval is pending: handed to its handler, kept until the
// session is approved (only the latest of each type), or dropped.
enum class WhilePending { pass, defer, drop };

// Whether a message is a remote-control message, dropped while remote control is not allowed.
enum class Control { needed, notNeeded };

// What happens to a message no handler takes: a "no handler" log line, silence (an optional feature, or a
// message only this machine sends), or the "unknown type" log line.
enum class Unhandled { log, ignore, logUnknown };

// The gate of one message type. The router applies it in this order: before hello, while approval is pending,
// no handler, then remote control (so a control message without a handler is still logged or ignored).
struct MessageGateRule {
    BeforeHello beforeHello;
    WhilePending whilePending;
    Control control;
    Unhandled unhandled;
};

// The gate of message type T. There is no general rule: every message type declares its own below, and
// a message type without one does not compile.
template <class T>
struct MessageGate;

// The handshake: always let through.
template <> struct MessageGate<msg::Hello> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::pass, Control::notNeeded, Unhandled::log};
};
template <> struct MessageGate<msg::Ping> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::pass, Control::notNeeded, Unhandled::log};
};

// Messages this machine sends; from the phone they are ignored.
template <> struct MessageGate<msg::Welcome> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::ignore};
};
template <> struct MessageGate<msg::Pong> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::ignore};
};
template <> struct MessageGate<msg::AppsList> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::ignore};
};
template <> struct MessageGate<msg::AppsIcon> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::ignore};
};
template <> struct MessageGate<msg::Cursor> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::ignore};
};
template <> struct MessageGate<msg::VideoStats> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::ignore};
};
template <> struct MessageGate<msg::UnlockResult> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::ignore};
};
template <> struct MessageGate<msg::KeyboardLayout> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::ignore};
};
template <> struct MessageGate<msg::SessionState> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::ignore};
};
template <> struct MessageGate<msg::Error> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::ignore};
};

// Remote control of pointer and keyboard.
template <> struct MessageGate<msg::InputPointer> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::needed, Unhandled::log};
};
template <> struct MessageGate<msg::InputPointerTo> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::needed, Unhandled::log};
};
template <> struct MessageGate<msg::InputClick> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::needed, Unhandled::log};
};
template <> struct MessageGate<msg::InputDrag> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::needed, Unhandled::log};
};
template <> struct MessageGate<msg::InputScroll> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::needed, Unhandled::log};
};
template <> struct MessageGate<msg::InputKey> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::needed, Unhandled::log};
};
template <> struct MessageGate<msg::InputText> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::needed, Unhandled::log};
};

// Named actions and the app switcher: optional features, silent when not built in.
template <> struct MessageGate<msg::InputAction> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::needed, Unhandled::ignore};
};
template <> struct MessageGate<msg::AppsSubscribe> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::notNeeded, Unhandled::ignore};
};
template <> struct MessageGate<msg::AppsIconRequest> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::notNeeded, Unhandled::ignore};
};
template <> struct MessageGate<msg::AppsActivate> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::needed, Unhandled::ignore};
};

// Media: the phone's settings wait for approval; the rest of the stream control does not.
template <> struct MessageGate<msg::VideoConfig> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::defer, Control::notNeeded, Unhandled::log};
};
template <> struct MessageGate<msg::AudioConfig> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::defer, Control::notNeeded, Unhandled::log};
};
template <> struct MessageGate<msg::VideoAck> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::notNeeded, Unhandled::log};
};
template <> struct MessageGate<msg::VideoKeyframeReq> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::log};
};

// Clipboard.
template <> struct MessageGate<msg::ClipboardItem> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::notNeeded, Unhandled::log};
};
template <> struct MessageGate<msg::ClipboardResult> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::notNeeded, Unhandled::log};
};

// File transfer: only its start waits for hello; the rest belongs to a transfer that has begun.
template <> struct MessageGate<msg::TransferBegin> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::notNeeded, Unhandled::log};
};
template <> struct MessageGate<msg::TransferChunk> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::log};
};
template <> struct MessageGate<msg::TransferProgress> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::log};
};
template <> struct MessageGate<msg::TransferDone> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::log};
};
template <> struct MessageGate<msg::TransferCancel> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded, Unhandled::log};
};

// Power: the disconnect policy waits for approval like the media settings.
template <> struct MessageGate<msg::UnlockRequest> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::notNeeded, Unhandled::log};
};
template <> struct MessageGate<msg::DisconnectPolicy> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::defer, Control::notNeeded, Unhandled::log};
};
template <> struct MessageGate<msg::LockRequest> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::notNeeded, Unhandled::log};
};
template <> struct MessageGate<msg::SleepRequest> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::notNeeded, Unhandled::log};
};
template <> struct MessageGate<msg::WakeRequest> {
    static constexpr MessageGateRule rule{BeforeHello::drop, WhilePending::drop, Control::notNeeded, Unhandled::log};
};

// A type this machine does not know: logged (cut and escaped) unless a handler takes it.
template <> struct MessageGate<msg::Unknown> {
    static constexpr MessageGateRule rule{BeforeHello::pass, WhilePending::drop, Control::notNeeded,
                                          Unhandled::logUnknown};
};

namespace detail {

template <class T, class = void>
inline constexpr bool hasMessageGate = false;
template <class T>
inline constexpr bool hasMessageGate<T, std::void_t<decltype(MessageGate<T>::rule)>> = true;

template <std::size_t... I>
constexpr bool everyMessageHasGate(std::index_sequence<I...>) {
    return (hasMessageGate<std::variant_alternative_t<I, Message>> && ...);
}

template <std::size_t... I>
constexpr std::array<MessageGateRule, sizeof...(I)> messageGateTable(std::index_sequence<I...>) {
    return {MessageGate<std::variant_alternative_t<I, Message>>::rule...};
}

}  // namespace detail

static_assert(detail::everyMessageHasGate(std::make_index_sequence<std::variant_size_v<Message>>{}),
              "every message type declares its gate: add a MessageGate specialisation for the new type");

// The gate of every message case, by Message::index().
inline constexpr std::array<MessageGateRule, std::variant_size_v<Message>> messageGates =
    detail::messageGateTable(std::make_index_sequence<std::variant_size_v<Message>>{});

}  // namespace kestrune
