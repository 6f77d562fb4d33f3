#pragma once

#include <string_view>

namespace kestrune::VideoFlowControl {

// The hello capability by which a phone promises to acknowledge every video frame.
inline constexpr std::string_view cap = "video.ack";

}  // namespace kestrune::VideoFlowControl
