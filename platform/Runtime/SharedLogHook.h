#pragma once

#include "platform/Runtime/LogHook.h"

#include <memory>
#include <mutex>
#include <string_view>

namespace kestrune {

// A log hook that may be replaced from any thread while other threads write lines through it. The
// hook is called outside the lock, so it may itself log or replace the hook.
class SharedLogHook {
public:
    void set(LogHook hook) {
        auto next = hook ? std::make_shared<const LogHook>(std::move(hook)) : nullptr;
        std::lock_guard lock(mutex_);
        hook_ = std::move(next);
    }

    bool isSet() const { return current() != nullptr; }

    void operator()(std::string_view line) const {
        if (auto hook = current()) (*hook)(line);
    }

private:
    std::shared_ptr<const LogHook> current() const {
        std::lock_guard lock(mutex_);
        return hook_;
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const LogHook> hook_;
};

}  // namespace kestrune
