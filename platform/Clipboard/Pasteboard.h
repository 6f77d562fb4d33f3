#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// One representation offered on the clipboard: a type name (a selection target on X11, e.g.
// "UTF8_STRING" or "image/png") and its bytes.
struct PasteboardItem {
    std::string type;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

// What reading one type gave.
struct PasteboardRead {
    enum class Outcome {
        ok,
        missing,   // no owner, the owner refused the type, or it did not answer in time
        tooLarge,  // more bytes than the reader asked for at most
    };
    Outcome outcome = Outcome::missing;
    std::vector<uint8_t> bytes;
};

// The desktop's clipboard as the system sees it, below the sync rules: a change count, the offered
// types, their bytes, and writing new content. Every call is safe from any thread and returns within a
// bounded time, whatever the clipboard's owner does.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Grows by at least one whenever the content changes (by another program or by write()).
    virtual int64_t changeCount() = 0;
    // The types the content is offered in; nothing when there is no content or its owner does not say.
    virtual std::optional<std::vector<std::string>> types() = 0;
    // The bytes of one type, when they are at most maxBytes.
    virtual PasteboardRead read(const std::string& type, std::size_t maxBytes) = 0;
    // Replaces the content with these representations; the change count after the write, which counts it.
    virtual int64_t write(std::vector<PasteboardItem> items) = 0;
};

}  // namespace kestrune
