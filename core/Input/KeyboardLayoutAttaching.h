#pragma once

#include <memory>

namespace kestrune {

class Session;

// Sends the current keyboard layout to a newly admitted session.
class KeyboardLayoutAttaching {
public:
    virtual ~KeyboardLayoutAttaching() = default;
    virtual void attach(const std::shared_ptr<Session>& session) = 0;
};

}  // namespace kestrune
