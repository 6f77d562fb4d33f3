#pragma once

#include "platform/Video/DisplayListing.h"

#include <memory>
#include <mutex>
#include <string>

namespace kestrune {

class X11Connection;

// The RandR monitors of the X screen as displays: the primary monitor first, then the others in the
// server's order; id = 1 + position. Sizes in root-window pixels, scale 1. Without a reachable X server
// the list is empty (and the next call tries to connect again). Thread-safe.
class X11DisplayListing final : public DisplayListing {
public:
    explicit X11DisplayListing(std::string displayName = {});
    ~X11DisplayListing() override;

    std::vector<DisplayDescription> displays() override;

    // The same listing read through a connection of the caller's.
    static std::vector<DisplayDescription> list(X11Connection& connection);

private:
    std::string displayName_;
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
};

}  // namespace kestrune
