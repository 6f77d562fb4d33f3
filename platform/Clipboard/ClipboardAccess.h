#pragma once

#include "platform/Clipboard/ClipboardImage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrune {

// Why there is nothing to send from the clipboard.
enum class ClipboardSkipReason { empty, secret, unsupported, echo };

// "empty", "secret", "unsupported", "echo": also the reason of a refused clipboard request.
inline std::string_view skipReasonText(ClipboardSkipReason reason) {
    switch (reason) {
        case ClipboardSkipReason::empty: return "empty";
        case ClipboardSkipReason::secret: return "secret";
        case ClipboardSkipReason::unsupported: return "unsupported";
        case ClipboardSkipReason::echo: return "echo";
    }
    return "unsupported";
}

// The desktop clipboard: reading, writing and watching for changes made on the desktop.
class ClipboardAccess {
public:
    virtual ~ClipboardAccess() = default;
    virtual std::variant<std::string, ClipboardSkipReason> readText() = 0;
    virtual void writeText(const std::string& text) = 0;
    virtual std::variant<ClipboardImage, ClipboardSkipReason> readImage() = 0;
    virtual void writeImage(const ClipboardImage& image) = 0;
    virtual void setImageHandler(std::function<void(const ClipboardImage&)> handler) = 0;
    virtual void startWatch(std::function<void(const std::string&)> onLocalChange) = 0;
    virtual void stopWatch() = 0;
};

}  // namespace kestrune
