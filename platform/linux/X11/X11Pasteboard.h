#pragma once

#include "platform/Clipboard/Pasteboard.h"
#include "platform/Runtime/LogHook.h"

#include <memory>
#include <string>

namespace kestrune {

// The CLIPBOARD selection on an X connection and thread of its own. As owner it answers TARGETS,
// TIMESTAMP and the offered types, handing anything larger than the server's request size over in
// INCR steps; as reader it asks the owner for TARGETS or one type, takes INCR transfers, and gives up
// when the owner stops answering. The change count counts XFixes selection-owner changes made by other
// programs plus our own writes. Ownership lasts until another program takes it or this object ends.
class X11Pasteboard final : public Pasteboard {
public:
    struct Options {
        std::string displayName;  // "" means $DISPLAY
        // How long an owner may stay silent before a read gives up (per step of an INCR transfer).
        double answerTimeoutSeconds = 2.0;
        // The longest a whole read may take.
        double readLimitSeconds = 20.0;
    };

    // Nothing when the display cannot be opened or has no XFixes.
    static std::shared_ptr<X11Pasteboard> open(Options options, LogHook log = {});
    ~X11Pasteboard() override;

    int64_t changeCount() override;
    std::optional<std::vector<std::string>> types() override;
    PasteboardRead read(const std::string& type, std::size_t maxBytes) override;
    int64_t write(std::vector<PasteboardItem> items) override;

    struct Impl;

private:
    explicit X11Pasteboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
