#pragma once

#include "platform/Image/RgbaImage.h"

#include <optional>
#include <span>

namespace kestrune::NetWmIcon {

// The largest side of an icon we read; a larger one counts as malformed.
inline constexpr unsigned long maxSide = 1024;

// The icon of a window's _NET_WM_ICON property (as Xlib hands it: one long per 32-bit value, images of
// width, height and width*height ARGB pixels one after the other), scaled to side x side: the smallest
// image at least that large, else the largest, area-averaged down or bilinear up with premultiplied
// alpha. Every image header is checked against the data; reading stops at the first malformed one.
// Nothing when no image is usable.
std::optional<RgbaImage> bestIcon(std::span<const unsigned long> data, int side);

}  // namespace kestrune::NetWmIcon
