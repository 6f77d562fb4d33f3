#pragma once

#include <stdexcept>

namespace kestrune {

// Registering or removing the login item failed; what() says why, in words for the user.
class LoginItemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The application as an item the desktop starts when the user logs in.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    // The desktop will start this program at the next login.
    virtual bool isEnabled() const = 0;
    // Throws LoginItemError.
    virtual void enable() = 0;
    // Throws LoginItemError; nothing to remove is no error.
    virtual void disable() = 0;
};

}  // namespace kestrune
