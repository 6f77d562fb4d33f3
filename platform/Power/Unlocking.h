#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kestrune {

// Types the password on the lock screen. Completes once, on any thread.
class Unlocking {
public:
    struct Outcome {
        bool ok = false;
        std::optional<std::string> reason;
    };
    virtual ~Unlocking() = default;
    virtual void unlock(const std::string& password, std::function<void(Outcome)> completion) = 0;
};

}  // namespace kestrune
