/*
 * Finds the active keyboard layout by combining the XKB state's group number with the layout lists
 * in a root window property, then looks up its description. current() does this on a connection it
 * opens when needed, under mutex_. The first setOnChange() starts a watcher with a connection of
 * its own, which calls the stored callback under callbackMutex_; later calls only replace the
 * callback.
 */
#include "platform/linux/X11/XkbLayoutSource.h"

#include "platform/linux/X11/InputSourceId.h"
#include "platform/linux/X11/X11Connection.h"
#include "platform/linux/X11/X11EventThread.h"
#include "platform/linux/X11/X11Properties.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>

namespace kestrune {

namespace {

constexpr const char* rulesNamesProperty = "_XKB_RULES_NAMES";

// Empty parts are kept because positions matter: ",nodeadkeys" gives "" and "nodeadkeys", so the
// variant stays with the second layout. An empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

bool haveXkb(Display* display, int* eventBase) {
    // The version fields go both ways: they must hold the version this program was built with
    // before the call.
    int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    return XkbQueryExtension(display, &opcode, eventBase, &errorBase, &major, &minor) != 0;
}

}  // namespace

XkbLayoutSource::XkbLayoutSource(std::string displayName) : displayName_(std::move(displayName)) {}

// The watcher goes first, while the callback and the mutex its handler uses still exist.
XkbLayoutSource::~XkbLayoutSource() { watcher_.reset(); }

// With "us,de" and ",nodeadkeys", group 0 gives ("us", ""), group 1 gives ("de", "nodeadkeys") and
// group 2 a pair of empty strings. A variant list shorter than the layout list counts as having no
// variant there.
std::pair<std::string, std::string> XkbLayoutSource::groupLayout(const std::string& layouts,
                                                                 const std::string& variants, int group) {
    const auto layoutList = split(layouts, ',');
    const auto variantList = split(variants, ',');
    if (group < 0 || static_cast<std::size_t>(group) >= layoutList.size()) return {};
    const auto index = static_cast<std::size_t>(group);
    return {layoutList[index], index < variantList.size() ? variantList[index] : std::string()};
}

bool XkbLayoutSource::ensureConnection() {
    // A lost connection is replaced on the next call. The atom is then interned again, since atom
    // numbers belong to one server run.
    if (connection_ && !connection_->lost()) return true;
    connection_ = X11Connection::open(displayName_);
    if (!connection_) return false;
    int eventBase = 0;
    if (!haveXkb(connection_->display(), &eventBase)) {
        connection_.reset();
        return false;
    }
    rulesNames_ = XInternAtom(connection_->display(), rulesNamesProperty, False);
    return true;
}

std::optional<KeyboardLayoutInfo> XkbLayoutSource::current() {
    std::lock_guard lock(mutex_);
    if (!ensureConnection()) return std::nullopt;
    Display* display = connection_->display();
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
    auto names = X11Properties::text(display, connection_->root(), rulesNames_, XA_STRING, 4096);
    if (!names) return std::nullopt;
    // rules, model, layout, variant, options: each ended by a nul.
    const auto fields = split(*names, '\0');
    // The layout is the third field and must be there; a missing variant field is read as empty.
    if (fields.size() < 3) return std::nullopt;
    auto [layout, variant] = groupLayout(fields[2], fields.size() > 3 ? fields[3] : std::string(), state.group);
    if (layout.empty()) return std::nullopt;
    KeyboardLayoutInfo info{InputSourceId::forLayout(layout, variant), {}, std::nullopt};
    if (auto description = catalog_.describe(layout, variant)) {
        info.name = description->name;
        info.lang = description->lang;
    } else {
        // A layout the catalogue does not know still gets a readable name, such as "de
        // (nodeadkeys)".
        info.name = variant.empty() ? layout : layout + " (" + variant + ")";
    }
    return info;
}

void XkbLayoutSource::setOnChange(std::function<void()> onChange) {
    {
        // The lock ends with this block, so it is not held while the watcher starts, whose handler
        // takes the same mutex.
        std::lock_guard lock(callbackMutex_);
        onChange_ = std::move(onChange);
    }
    if (watcher_) return;
    // Both lambdas share these values: the setup fills them in and the event handler compares
    // against them.
    auto eventBase = std::make_shared<int>(0);
    auto rulesNames = std::make_shared<Atom>(None);
    watcher_ = std::make_unique<X11EventThread>(
        displayName_,
        [eventBase, rulesNames](X11Connection& connection) {
            Display* display = connection.display();
            if (!haveXkb(display, eventBase.get())) return false;
            const unsigned keyboardEvents = XkbNewKeyboardNotifyMask | XkbNamesNotifyMask | XkbMapNotifyMask;
            XkbSelectEvents(display, XkbUseCoreKbd, keyboardEvents, keyboardEvents);
            // Asks for group changes alone; otherwise each press of Shift would also send a state
            // event.
            XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
            *rulesNames = XInternAtom(display, rulesNamesProperty, False);
            XSelectInput(display, connection.root(), PropertyChangeMask);
            return true;
        },
        [this, eventBase, rulesNames](X11Connection&, const std::vector<XEvent>& events) {
            bool changed = false;
            for (const auto& event : events) {
                if (event.type == *eventBase) changed = true;  // every XKB event selected above
                if (event.type == PropertyNotify && event.xproperty.atom == *rulesNames) changed = true;
            }
            if (!changed) return;
            // A batch of events leads to one call at most. The callback runs with the mutex held,
            // so it must not call setOnChange(), which would lock it again.
            std::lock_guard lock(callbackMutex_);
            if (onChange_) onChange_();
        });
}

}  // namespace kestrune
