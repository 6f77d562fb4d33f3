#pragma once

#include "core/Input/InputInjecting.h"
#include "core/Session/SessionMessageHandling.h"
#include "platform/Runtime/LogHook.h"

#include <memory>
#include <string>

namespace kestrune {

// The router's handler of the phone's seven input messages: forwards each to the input injector, never
// answers. Keeps no state; runs on the session server's queue.
class InputMessageHandler final : public SessionMessageHandling {
public:
    explicit InputMessageHandler(std::shared_ptr<InputInjecting> input, LogHook log = nullptr);

    Types handledTypes() const override {
        return typesOf<msg::InputPointer, msg::InputPointerTo, msg::InputClick, msg::InputDrag, msg::InputScroll,
                       msg::InputKey, msg::InputText>();
    }
    void handle(const Message& message, Session& session) override;

    // A number as the pointer log line writes it: the shortest decimal that reads back as the same value,
    // with at least one fractional digit (3.0, -1.5); below 1e-4 and from 2^53 on as a power of ten
    // (1e-05, 1e+16).
    static std::string logNumber(double value);

private:
    std::shared_ptr<InputInjecting> input_;
    LogHook log_;
};

}  // namespace kestrune
