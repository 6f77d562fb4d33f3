/*
 * Ties JSON keys to struct members at compile time, with one specialisation of fieldsOf per
 * struct; having one is what makes a type satisfy Described. Decoding stops at the first required
 * key that fails, so the order in a tuple decides which key an error names. Array elements are
 * reached through the vector overloads of read and write, and the stats report through a flattened
 * field. A specialisation has to be declared before the first use of fieldsOf for its type.
 */
#pragma once

#include "core/Protocol/Message.h"
#include "core/Protocol/MessageField.h"
#include "core/Protocol/VideoStatsReport.h"

#include <tuple>

// Every control message's keys, described once: the decoder and the encoder both walk these tables (see
// MessageFields). A defaulted or sparse member's default is the one its struct gives it. Written objects
// always come out with their keys sorted, whatever the order here.
namespace kestrune {

// --- Elements of arrays ---

template <>
inline constexpr auto fieldsOf<DisplayInfo> = std::tuple{
    field::required("id", &DisplayInfo::id),
    field::required("w", &DisplayInfo::w),
    field::required("h", &DisplayInfo::h),
    field::defaulted("scale", &DisplayInfo::scale),
};

// An entry with an empty "id" does not decode, so it is left out of the list it came in. No such
// test is made for "name", and the rule does not stop an empty id from being written.
template <>
inline constexpr auto fieldsOf<AppEntry> = std::tuple{
    field::requiredNonEmpty("id", &AppEntry::id),
    field::required("name", &AppEntry::name),
    field::defaulted("active", &AppEntry::active),
};

// No key is required, so even {} decodes. The percentiles and "kbps" are optional, which keeps a
// figure that was not sent apart from a zero; the other four are written every time.
template <>
inline constexpr auto fieldsOf<VideoStatsReport> = std::tuple{
    field::defaulted("winMs", &VideoStatsReport::winMs),
    field::defaulted("frames", &VideoStatsReport::frames),
    field::optional("encP50", &VideoStatsReport::encP50),
    field::optional("encP95", &VideoStatsReport::encP95),
    field::optional("sentP50", &VideoStatsReport::sentP50),
    field::optional("sentP95", &VideoStatsReport::sentP95),
    field::defaulted("dropped", &VideoStatsReport::dropped),
    field::defaulted("skipBusy", &VideoStatsReport::skipBusy),
    field::optional("kbps", &VideoStatsReport::kbps),
};

// --- Session ---

template <>
inline constexpr auto fieldsOf<msg::Hello> = std::tuple{
    field::required("app", &msg::Hello::app),
    field::required("version", &msg::Hello::version),
    field::required("device", &msg::Hello::device),
    field::defaulted("caps", &msg::Hello::caps),
    field::optional("deviceId", &msg::Hello::deviceId),
    field::optional("verifyNonce", &msg::Hello::verifyNonce),
};

// "displays" cannot refuse the message: an element without "w" is skipped, and a value that is not
// an array of objects keeps the default. A decoded welcome can therefore hold fewer displays than
// were sent. The first key that can be reported missing is "name".
template <>
inline constexpr auto fieldsOf<msg::Welcome> = std::tuple{
    field::defaulted("displays", &msg::Welcome::displays),
    field::required("name", &msg::Welcome::name),
    field::required("macos", &msg::Welcome::macos),
    field::required("version", &msg::Welcome::version),
    field::sparse("caps", &msg::Welcome::caps),
};

// With both keys absent the error names "id", the first in the tuple.
template <>
inline constexpr auto fieldsOf<msg::Ping> = std::tuple{
    field::required("id", &msg::Ping::id),
    field::required("t", &msg::Ping::t),
};

template <>
inline constexpr auto fieldsOf<msg::Pong> = std::tuple{
    field::required("id", &msg::Pong::id),
    field::required("t", &msg::Pong::t),
    field::optional("mt", &msg::Pong::mt),
};

// An unreadable "lang" counts as absent and does not refuse the layout.
template <>
inline constexpr auto fieldsOf<msg::KeyboardLayout> = std::tuple{
    field::required("id", &msg::KeyboardLayout::id),
    field::required("name", &msg::KeyboardLayout::name),
    field::optional("lang", &msg::KeyboardLayout::lang),
};

// Every key is optional, so an object holding only "type" is valid. A reader has to treat an empty
// member as not stated, which differs from a value that was sent; encoding writes just the members
// that hold one.
template <>
inline constexpr auto fieldsOf<msg::SessionState> = std::tuple{
    field::optional("inputPaused", &msg::SessionState::inputPaused),
    field::optional("videoOn", &msg::SessionState::videoOn),
    field::optional("audioOn", &msg::SessionState::audioOn),
    field::optional("approval", &msg::SessionState::approval),
    field::optional("verifyNonce", &msg::SessionState::verifyNonce),
    field::optional("control", &msg::SessionState::control),
};

// A "detail" of the wrong JSON type is dropped, and the error still arrives with its code.
template <>
inline constexpr auto fieldsOf<msg::Error> = std::tuple{
    field::required("code", &msg::Error::code),
    field::optional("detail", &msg::Error::detail),
};

// --- Input ---

template <>
inline constexpr auto fieldsOf<msg::InputPointer> = std::tuple{
    field::required("dx", &msg::InputPointer::dx),
    field::required("dy", &msg::InputPointer::dy),
};

// "display" is written even when it equals the default, so a message received without it gains the
// key when it is encoded again.
template <>
inline constexpr auto fieldsOf<msg::InputPointerTo> = std::tuple{
    field::required("x", &msg::InputPointerTo::x),
    field::required("y", &msg::InputPointerTo::y),
    field::defaulted("display", &msg::InputPointerTo::display),
};

// A "count" of the wrong JSON type is treated like an absent one, and the click keeps the struct's
// default.
template <>
inline constexpr auto fieldsOf<msg::InputClick> = std::tuple{
    field::required("button", &msg::InputClick::button),
    field::defaulted("count", &msg::InputClick::count),
};

// Only "button" can refuse the message; without a readable "down" the struct's default decides the
// direction.
template <>
inline constexpr auto fieldsOf<msg::InputDrag> = std::tuple{
    field::required("button", &msg::InputDrag::button),
    field::defaulted("down", &msg::InputDrag::down),
};

// "unit" is "px" or "line" and written only for px; an unknown "phase" gives no phase.
template <>
inline constexpr auto fieldsOf<msg::InputScroll> = std::tuple{
    field::required("dx", &msg::InputScroll::dx),
    field::required("dy", &msg::InputScroll::dy),
    field::sparse("unit", &msg::InputScroll::unit),
    field::optional("phase", &msg::InputScroll::phase),
};

// An unreadable "down" or "mods" falls back to its default, so the key event still decodes,
// possibly without the modifiers that were meant.
template <>
inline constexpr auto fieldsOf<msg::InputKey> = std::tuple{
    field::required("key", &msg::InputKey::key),
    field::defaulted("down", &msg::InputKey::down),
    field::defaulted("mods", &msg::InputKey::mods),
};

// The required rule tests presence and type, not emptiness.
template <>
inline constexpr auto fieldsOf<msg::InputText> = std::tuple{
    field::required("chars", &msg::InputText::chars),
};

// --- Actions and apps ---

template <>
inline constexpr auto fieldsOf<msg::InputAction> = std::tuple{
    field::required("name", &msg::InputAction::name),
    field::optional("phase", &msg::InputAction::phase),
};

// An object with only "type" is valid and takes the struct's default for "on".
template <>
inline constexpr auto fieldsOf<msg::AppsSubscribe> = std::tuple{
    field::defaulted("on", &msg::AppsSubscribe::on),
};

// Elements that are not valid entries are left out; one element that is not an object empties the list.
template <>
inline constexpr auto fieldsOf<msg::AppsList> = std::tuple{
    field::defaulted("apps", &msg::AppsList::apps),
};

// An "ids" value that does not read is treated as absent, so the request decodes with the default
// instead of failing.
template <>
inline constexpr auto fieldsOf<msg::AppsIconRequest> = std::tuple{
    field::defaulted("ids", &msg::AppsIconRequest::ids),
};

// "png" may be absent, so whoever handles an icon must cope with an id alone.
template <>
inline constexpr auto fieldsOf<msg::AppsIcon> = std::tuple{
    field::required("id", &msg::AppsIcon::id),
    field::optional("png", &msg::AppsIcon::png),
};

// The emptiness test made on AppEntry's id is not made here.
template <>
inline constexpr auto fieldsOf<msg::AppsActivate> = std::tuple{
    field::required("id", &msg::AppsActivate::id),
};

// --- Media ---

template <>
inline constexpr auto fieldsOf<msg::VideoConfig> = std::tuple{
    field::defaulted("on", &msg::VideoConfig::on),
    field::defaulted("displayId", &msg::VideoConfig::displayId),
    field::required("w", &msg::VideoConfig::w),
    field::required("h", &msg::VideoConfig::h),
    field::defaulted("fps", &msg::VideoConfig::fps),
    field::defaulted("bitrateKbps", &msg::VideoConfig::bitrateKbps),
    field::defaulted("lowLatency", &msg::VideoConfig::lowLatency),
};

// An ack needs its "ts"; "q" is left empty when absent or unreadable.
template <>
inline constexpr auto fieldsOf<msg::VideoAck> = std::tuple{
    field::required("ts", &msg::VideoAck::ts),
    field::optional("q", &msg::VideoAck::q),
};

// Four keys surround the tolerant defaults: {"y": 1} reports "x", and "seq" is named only when "x"
// and "y" both read.
template <>
inline constexpr auto fieldsOf<msg::Cursor> = std::tuple{
    field::required("x", &msg::Cursor::x),
    field::required("y", &msg::Cursor::y),
    field::defaulted("shape", &msg::Cursor::shape),
    field::defaulted("visible", &msg::Cursor::visible),
    field::required("seq", &msg::Cursor::seq),
};

// The report's keys sit beside "type", as in {"type": ..., "winMs": 1000, "frames": 60}. The
// field's key is null, so the rule has to be tested before the key is used, as decodeField and
// encodeField do. No key of the report is required, so this message never gives missingField.
template <>
inline constexpr auto fieldsOf<msg::VideoStats> = std::tuple{
    field::flattened(&msg::VideoStats::report),
};

// The empty tuple is still needed: without it the type would be NotDescribed and decodeMessage
// would not accept it. Decoding checks nothing and ignores further keys; encoding writes "type"
// alone.
template <>
inline constexpr auto fieldsOf<msg::VideoKeyframeReq> = std::tuple{};

// Nothing is required. "on", "sampleRate" and "channels" are written every time, the rest only
// when they hold a value.
template <>
inline constexpr auto fieldsOf<msg::AudioConfig> = std::tuple{
    field::defaulted("on", &msg::AudioConfig::on),
    field::optional("codec", &msg::AudioConfig::codec),
    field::defaulted("sampleRate", &msg::AudioConfig::sampleRate),
    field::defaulted("channels", &msg::AudioConfig::channels),
    field::optional("bitrateKbps", &msg::AudioConfig::bitrateKbps),
    field::optional("frameMs", &msg::AudioConfig::frameMs),
    field::optional("ascB64", &msg::AudioConfig::ascB64),
    field::optional("muteLocal", &msg::AudioConfig::muteLocal),
};

// --- Clipboard ---

template <>
inline constexpr auto fieldsOf<msg::ClipboardItem> = std::tuple{
    field::required("id", &msg::ClipboardItem::id),
    field::required("format", &msg::ClipboardItem::format),
    field::optional("text", &msg::ClipboardItem::text),
    field::optional("b64", &msg::ClipboardItem::b64),
    field::optional("urls", &msg::ClipboardItem::urls),
};

// A result without a readable "ok" takes the struct's default, so changing that default changes
// how a bare result is understood.
template <>
inline constexpr auto fieldsOf<msg::ClipboardResult> = std::tuple{
    field::required("id", &msg::ClipboardResult::id),
    field::defaulted("ok", &msg::ClipboardResult::ok),
    field::optional("reason", &msg::ClipboardResult::reason),
};

// --- Files ---

template <>
inline constexpr auto fieldsOf<msg::TransferBegin> = std::tuple{
    field::required("id", &msg::TransferBegin::id),
    field::required("name", &msg::TransferBegin::name),
    field::required("size", &msg::TransferBegin::size),
    field::optional("mime", &msg::TransferBegin::mime),
    field::optional("destination", &msg::TransferBegin::destination),
};

// Used for chunks that TransferChunkReader does not take, and for encoding. Both paths have to
// give the same message, so a change to these keys concerns the reader too.
template <>
inline constexpr auto fieldsOf<msg::TransferChunk> = std::tuple{
    field::required("id", &msg::TransferChunk::id),
    field::required("seq", &msg::TransferChunk::seq),
    field::required("b64", &msg::TransferChunk::b64),
};

// Progress without a readable "bytes" is refused rather than taken as zero.
template <>
inline constexpr auto fieldsOf<msg::TransferProgress> = std::tuple{
    field::required("id", &msg::TransferProgress::id),
    field::required("bytes", &msg::TransferProgress::bytes),
};

// Completion is valid without "savedPath"; the member is then empty.
template <>
inline constexpr auto fieldsOf<msg::TransferDone> = std::tuple{
    field::required("id", &msg::TransferDone::id),
    field::optional("savedPath", &msg::TransferDone::savedPath),
};

// "reason" is optional, so a cancel needs no more than the id.
template <>
inline constexpr auto fieldsOf<msg::TransferCancel> = std::tuple{
    field::required("id", &msg::TransferCancel::id),
    field::optional("reason", &msg::TransferCancel::reason),
};

// --- Power and disconnect ---

// The password goes only to the unlock operation; nothing here logs it.
template <>
inline constexpr auto fieldsOf<msg::UnlockRequest> = std::tuple{
    field::required("id", &msg::UnlockRequest::id),
    field::required("password", &msg::UnlockRequest::password),
};

// As with ClipboardResult, the struct's default for "ok" applies when the key is absent or
// unreadable.
template <>
inline constexpr auto fieldsOf<msg::UnlockResult> = std::tuple{
    field::required("id", &msg::UnlockResult::id),
    field::defaulted("ok", &msg::UnlockResult::ok),
    field::optional("reason", &msg::UnlockResult::reason),
};

// A policy that does not read falls back to the default without an error. "graceMs" stays empty
// when absent, so the choice of a delay is left to the code that applies the policy.
template <>
inline constexpr auto fieldsOf<msg::DisconnectPolicy> = std::tuple{
    field::defaulted("onDisconnect", &msg::DisconnectPolicy::onDisconnect),
    field::optional("graceMs", &msg::DisconnectPolicy::graceMs),
};

// This message and the two below carry no keys, so their wire type alone tells them apart.
template <>
inline constexpr auto fieldsOf<msg::LockRequest> = std::tuple{};

template <>
inline constexpr auto fieldsOf<msg::SleepRequest> = std::tuple{};

template <>
inline constexpr auto fieldsOf<msg::WakeRequest> = std::tuple{};

}  // namespace kestrune
