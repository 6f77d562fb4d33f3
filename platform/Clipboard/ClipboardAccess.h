#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace kestrune {

// One clipboard picture, PNG or JPEG, at most maxBytes.
struct ClipboardImage {
    enum class Kind { png, jpeg };
    static constexpr std::size_t maxBytes = 2'097'152;

    Kind kind = Kind::png;
    std::vector<uint8_t> data;

    bool operator==(const ClipboardImage&) const = default;
};

// Why there is nothing to send from the clipboard.
enum class ClipboardSkipReason { empty, secret, unsupported, echo };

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
