#pragma once

#include <cstdint>
#include <vector>

namespace kestrune {

class X11Connection;

// The top-level windows of the X screen, front to back, shown or not: the window manager's clients in
// stacking order when it publishes them (_NET_CLIENT_LIST_STACKING), else the root window's children.
class X11WindowList {
public:
    struct Entry {
        uint64_t id = 0;
        int32_t width = 0;
        int32_t height = 0;
        bool operator==(const Entry&) const = default;
    };

    static std::vector<Entry> list(X11Connection& connection);
};

}  // namespace kestrune
