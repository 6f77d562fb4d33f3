#include "platform/linux/X11/X11Properties.h"

#include "platform/linux/X11/X11Connection.h"

#include <X11/Xatom.h>

namespace kestrune::X11Properties {

namespace {

struct Reply {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    ~Reply() {
        if (data) XFree(data);
    }
};

bool read(Display* display, Window window, Atom property, Atom type, long length, Reply& reply) {
    unsigned long after = 0;
    // A window may vanish at any moment: its BadWindow is caught here and only means "no property".
    X11ErrorTrap trap(display);
    const int status = XGetWindowProperty(display, window, property, 0, length, False, type, &reply.type,
                                          &reply.format, &reply.count, &after, &reply.data);
    const bool failed = trap.failed();
    return status == Success && !failed && reply.data != nullptr && reply.type != None;
}

}  // namespace

std::optional<std::vector<unsigned long>> cardinals(Display* display, Window window, Atom property, Atom type,
                                                    long maxValues) {
    Reply reply;
    if (!read(display, window, property, type, maxValues, reply) || reply.format != 32) return std::nullopt;
    const auto* values = reinterpret_cast<const unsigned long*>(reply.data);
    return std::vector<unsigned long>(values, values + reply.count);
}

std::optional<std::string> text(Display* display, Window window, Atom property, Atom type, long maxBytes) {
    Reply reply;
    // The length is counted in 32-bit units.
    if (!read(display, window, property, type, (maxBytes + 3) / 4, reply) || reply.format != 8) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(reply.data), reply.count);
}

}  // namespace kestrune::X11Properties
