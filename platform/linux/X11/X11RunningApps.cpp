#include "platform/linux/X11/X11RunningApps.h"

#include "platform/Image/PngCodec.h"
#include "platform/linux/X11/NetWmIcon.h"
#include "platform/linux/X11/X11Connection.h"
#include "platform/linux/X11/X11EventThread.h"
#include "platform/linux/X11/X11Properties.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace kestrune {

namespace {

// The largest _NET_WM_ICON read: a few large images fit; a bigger property is cut here and its
// images are checked against what was read.
constexpr long maxIconValues = 1 << 20;
constexpr long maxWindows = 4096;

std::string baseName(std::string path) {
    if (auto slash = path.rfind('/'); slash != std::string::npos) path.erase(0, slash + 1);
    if (path.size() > 8 && path.ends_with(".desktop")) path.resize(path.size() - 8);
    return path;
}

std::string untilNul(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

// The window types EWMH defines. A window may name types of its own before them, for window managers
// that know those; the first defined one is the type the others go by.
constexpr const char* definedWindowTypes[] = {
    "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",          "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DIALOG",  "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",     "_NET_WM_WINDOW_TYPE_NORMAL"};

struct X11RunningApps::Atoms {
    Atom clientList, clientListStacking, activeWindow, windowType, typeNormal, state, skipTaskbar, wmIcon, utf8,
        gtkApplicationId, kdeDesktopFile;
    std::vector<Atom> definedTypes;

    explicit Atoms(Display* display) {
        const char* names[] = {"_NET_CLIENT_LIST",         "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW",
                               "_NET_WM_WINDOW_TYPE",      "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                               "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_ICON",            "UTF8_STRING",
                               "_GTK_APPLICATION_ID",      "_KDE_NET_WM_DESKTOP_FILE"};
        Atom atoms[std::size(names)];
        XInternAtoms(display, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
        clientList = atoms[0];
        clientListStacking = atoms[1];
        activeWindow = atoms[2];
        windowType = atoms[3];
        typeNormal = atoms[4];
        state = atoms[5];
        skipTaskbar = atoms[6];
        wmIcon = atoms[7];
        utf8 = atoms[8];
        gtkApplicationId = atoms[9];
        kdeDesktopFile = atoms[10];
        definedTypes.resize(std::size(definedWindowTypes));
        XInternAtoms(display, const_cast<char**>(definedWindowTypes), static_cast<int>(std::size(definedWindowTypes)),
                     False, definedTypes.data());
    }
};

X11RunningApps::X11RunningApps(std::string displayName, std::unique_ptr<DesktopEntryIndex> entries)
    : displayName_(std::move(displayName)),
      entries_(entries ? std::move(entries) : std::make_unique<DesktopEntryIndex>()) {}

X11RunningApps::~X11RunningApps() {
    watcher_.reset();  // joins the event thread before the rest goes
}

bool X11RunningApps::ensureConnection() {
    if (connection_ && !connection_->lost()) return true;
    connection_ = X11Connection::open(displayName_);
    if (!connection_) return false;
    atoms_ = std::make_unique<Atoms>(connection_->display());
    return true;
}

bool X11RunningApps::isRegular(unsigned long window) {
    Display* display = connection_->display();
    if (auto types = X11Properties::cardinals(display, window, atoms_->windowType, XA_ATOM, 32)) {
        // The window's types in order of preference: the first defined one decides. A window that names
        // none (or only types of its own) is a normal one.
        const auto& defined = atoms_->definedTypes;
        const auto type = std::find_if(types->begin(), types->end(), [&](unsigned long atom) {
            return std::find(defined.begin(), defined.end(), atom) != defined.end();
        });
        if (type != types->end() && *type != atoms_->typeNormal) return false;
    }
    if (auto states = X11Properties::cardinals(display, window, atoms_->state, XA_ATOM, 64)) {
        if (std::find(states->begin(), states->end(), atoms_->skipTaskbar) != states->end()) return false;
    }
    return true;
}

std::optional<RunningApp> X11RunningApps::appOf(unsigned long window) {
    Display* display = connection_->display();
    std::string id;
    if (auto gtk = X11Properties::text(display, window, atoms_->gtkApplicationId, AnyPropertyType, 1024))
        id = untilNul(*gtk);
    if (id.empty()) {
        if (auto kde = X11Properties::text(display, window, atoms_->kdeDesktopFile, AnyPropertyType, 1024))
            id = baseName(untilNul(*kde));
    }
    std::optional<DesktopEntryIndex::Entry> entry;
    if (!id.empty()) entry = entries_->byId(id);
    if (id.empty()) {
        auto wmClass = X11Properties::text(display, window, XA_WM_CLASS, XA_STRING, 1024);
        if (!wmClass) return std::nullopt;  // no class: gone, or not an app we can name
        const auto instance = untilNul(*wmClass);
        const auto rest = instance.size() < wmClass->size() ? wmClass->substr(instance.size() + 1) : std::string();
        const auto className = untilNul(rest);
        entry = entries_->forWindowClass(className, instance);
        id = entry ? entry->id : (className.empty() ? instance : className);
    }
    if (id.empty()) return std::nullopt;
    RunningApp app{id, entry ? entry->name : std::string()};
    if (app.name.empty()) {
        auto wmClass = X11Properties::text(display, window, XA_WM_CLASS, XA_STRING, 1024);
        if (wmClass) {
            const auto instance = untilNul(*wmClass);
            const auto rest = instance.size() < wmClass->size() ? wmClass->substr(instance.size() + 1) : std::string();
            app.name = untilNul(rest);
        }
        if (app.name.empty()) app.name = id;
    }
    return app;
}

std::vector<X11RunningApps::AppWindow> X11RunningApps::appWindows(bool stackingOrder) {
    std::vector<AppWindow> windows;
    if (!ensureConnection()) return windows;
    Display* display = connection_->display();
    auto list = X11Properties::cardinals(display, connection_->root(),
                                         stackingOrder ? atoms_->clientListStacking : atoms_->clientList, XA_WINDOW,
                                         maxWindows);
    if (!list && stackingOrder)
        list = X11Properties::cardinals(display, connection_->root(), atoms_->clientList, XA_WINDOW, maxWindows);
    if (!list) return windows;
    for (unsigned long value : *list) {
        const auto window = static_cast<Window>(value);
        if (!isRegular(window)) continue;
        if (auto app = appOf(window)) windows.push_back({window, std::move(*app)});
    }
    return windows;
}

std::vector<RunningApp> X11RunningApps::regularApps() {
    std::lock_guard lock(mutex_);
    std::vector<RunningApp> apps;
    for (auto& window : appWindows(false)) apps.push_back(std::move(window.app));
    return apps;
}

std::optional<std::string> X11RunningApps::frontmostLocked() {
    if (!ensureConnection()) return std::nullopt;
    auto active = X11Properties::cardinals(connection_->display(), connection_->root(), atoms_->activeWindow,
                                           XA_WINDOW, 1);
    if (!active || active->empty() || active->front() == None) return std::nullopt;
    const auto window = static_cast<Window>(active->front());
    // Only a window the window manager manages names the front app. Any of its windows does, a dialog or
    // a tool window as well as the main one; an app that has no regular window (a panel, say) is then no
    // listed app, and the list has no active entry.
    auto list = X11Properties::cardinals(connection_->display(), connection_->root(), atoms_->clientList, XA_WINDOW,
                                         maxWindows);
    if (!list || std::find(list->begin(), list->end(), active->front()) == list->end()) return std::nullopt;
    auto app = appOf(window);
    if (!app) return std::nullopt;
    return app->id;
}

std::optional<std::string> X11RunningApps::frontmostId() {
    std::lock_guard lock(mutex_);
    return frontmostLocked();
}

std::optional<std::vector<std::uint8_t>> X11RunningApps::iconPng(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto windows = appWindows(true);
    // The top window first.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (it->app.id != id) continue;
        auto data = X11Properties::cardinals(connection_->display(), it->window, atoms_->wmIcon, XA_CARDINAL,
                                             maxIconValues);
        if (!data) continue;
        auto image = NetWmIcon::bestIcon(*data, iconSide);
        if (!image) continue;
        if (auto png = PngCodec::encode(*image)) return png;
    }
    return std::nullopt;
}

bool X11RunningApps::activate(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto windows = appWindows(true);
    auto top = std::find_if(windows.rbegin(), windows.rend(), [&](const AppWindow& w) { return w.app.id == id; });
    if (top == windows.rend()) return false;
    Display* display = connection_->display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = top->window;
    event.xclient.message_type = atoms_->activeWindow;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // the request comes from a pager
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = None;
    X11ErrorTrap trap(display);
    XSendEvent(display, connection_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    return !trap.failed();
}

void X11RunningApps::setEventHandler(EventHandler handler) {
    {
        std::lock_guard lock(handlerMutex_);
        handler_ = std::move(handler);
    }
    if (watcher_) return;
    Atom clientList = None, activeWindow = None;
    {
        std::lock_guard lock(mutex_);
        for (auto& window : appWindows(false)) knownIds_.insert(window.app.id);
        if (!atoms_) return;  // no display: nothing to watch
        clientList = atoms_->clientList;
        activeWindow = atoms_->activeWindow;
    }
    watcher_ = std::make_unique<X11EventThread>(
        displayName_,
        [](X11Connection& connection) {
            XSelectInput(connection.display(), connection.root(), PropertyChangeMask);
            return true;
        },
        [this, clientList, activeWindow](
            X11Connection&, const std::vector<XEvent>& events) {
            bool listChanged = false;
            bool activeChanged = false;
            for (const auto& event : events) {
                if (event.type != PropertyNotify) continue;
                if (event.xproperty.atom == clientList) listChanged = true;
                if (event.xproperty.atom == activeWindow) activeChanged = true;
            }
            if (listChanged || activeChanged) rootChanged(listChanged, activeChanged);
        });
}

void X11RunningApps::rootChanged(bool listChanged, bool activeChanged) {
    std::vector<RunningAppEvent> changes;
    {
        std::lock_guard lock(mutex_);
        if (listChanged) {
            std::set<std::string> now;
            for (auto& window : appWindows(false)) now.insert(std::move(window.app.id));
            for (const auto& id : now) {
                if (!knownIds_.count(id)) changes.push_back({RunningAppEvent::Kind::launched, id});
            }
            for (const auto& id : knownIds_) {
                if (!now.count(id)) changes.push_back({RunningAppEvent::Kind::terminated, id});
            }
            knownIds_ = std::move(now);
            if (changes.empty()) changes.push_back({RunningAppEvent::Kind::launched, {}});
        }
        if (activeChanged) changes.push_back({RunningAppEvent::Kind::activated, frontmostLocked().value_or("")});
    }
    std::lock_guard lock(handlerMutex_);
    if (!handler_) return;
    for (const auto& change : changes) handler_(change);
}

}  // namespace kestrune
