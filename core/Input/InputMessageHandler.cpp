/*
 * Turns phone input messages into calls on the injector, choosing the call by the variant
 * alternative the message holds. A message of another kind falls through every test and does
 * nothing. Relative pointer moves are also logged when a hook is set, with logNumber writing the
 * two deltas, before the move itself is made.
 */
#include "core/Input/InputMessageHandler.h"

#include <charconv>
#include <cmath>

namespace kestrune {

InputMessageHandler::InputMessageHandler(std::shared_ptr<InputInjecting> input, LogHook log)
    : input_(std::move(input)), log_(std::move(log)) {}

std::string InputMessageHandler::logNumber(double value) {
    // Plain digits from 1e-4 up to 2^53, powers of ten outside that.
    const double magnitude = std::fabs(value);
    // Zero is tested apart because it lies below 1e-4 and would otherwise come out as 0e+00.
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // Fixed form writes 3 without a fraction, so it becomes 3.0, while 1e+16 is kept because of
    // its e; the finite check stops inf from becoming inf.0.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

void InputMessageHandler::handle(const Message& message, Session&) {
    if (!input_) return;
    if (const auto* pointer = std::get_if<msg::InputPointer>(&message)) {
        if (log_)
            log_("input trusted=" + std::string(input_->isTrusted() ? "true" : "false") + " pointer " +
                 logNumber(pointer->dx) + "," + logNumber(pointer->dy));
        input_->moveCursor(pointer->dx, pointer->dy);
    } else if (const auto* to = std::get_if<msg::InputPointerTo>(&message)) {
        input_->moveCursorToNormalized(to->x, to->y, to->display);
    } else if (const auto* click = std::get_if<msg::InputClick>(&message)) {
        input_->click(click->button, click->count);
    } else if (const auto* drag = std::get_if<msg::InputDrag>(&message)) {
        input_->drag(drag->button, drag->down);
    } else if (const auto* scroll = std::get_if<msg::InputScroll>(&message)) {
        input_->scroll(scroll->dx, scroll->dy, scroll->unit, scroll->phase);
    } else if (const auto* key = std::get_if<msg::InputKey>(&message)) {
        input_->key(key->key, key->down, key->mods);
    } else if (const auto* text = std::get_if<msg::InputText>(&message)) {
        input_->type(text->chars);
    }
}

}  // namespace kestrune
