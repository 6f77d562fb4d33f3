#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

// One display of the desktop. Positions and sizes are in points of the global desktop space (origin at the
// top left of the desktop, y growing downwards); on X11 a point is one pixel of the root window.
struct DisplayDescription {
    int64_t id = 0;      // 1 + index in the listing; the primary display comes first and gets 1
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    double scale = 1.0;  // backing scale factor
    bool primary = false;
    std::string name;    // the output or monitor name, for logs

    bool operator==(const DisplayDescription&) const = default;
};

// The displays of the desktop, in id order. An empty list when no display can be reached.
class DisplayListing {
public:
    virtual ~DisplayListing() = default;
    virtual std::vector<DisplayDescription> displays() = 0;
};

// The display with this id in a listing, or nullptr.
inline const DisplayDescription* findDisplay(const std::vector<DisplayDescription>& list, int64_t id) {
    for (const auto& d : list) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

}  // namespace kestrune
