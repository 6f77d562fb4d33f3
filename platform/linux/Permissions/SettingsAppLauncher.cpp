/*
 * Opens a desktop settings program for a given pane by trying a list of known desktop entry names
 * and launching the first one installed. The candidates are plain ids, and the ".desktop" ending
 * is added only at lookup.
 */
#include "platform/linux/Permissions/SettingsAppLauncher.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace kestrune {
namespace {

// An installed desktop entry, or null. Owned by the caller.
GDesktopAppInfo* lookUp(const std::string& id) {
    return g_desktop_app_info_new((id + ".desktop").c_str());
}

}  // namespace

// The order is the order of preference. The lists are static, so the returned reference stays
// valid after the call.
const std::vector<std::string>& SettingsAppLauncher::candidates(SettingsPane pane) {
    // GNOME, KDE Plasma, Xfce, LXQt, then the generic ones.
    static const std::vector<std::string> screen = {"gnome-display-panel", "kcm_kscreen", "xfce-display-settings",
                                                    "lxqt-config-monitor", "arandr"};
    static const std::vector<std::string> accessibility = {"gnome-universal-access-panel", "kcm_access",
                                                           "xfce4-accessibility-settings"};
    static const std::vector<std::string> localNetwork = {"gnome-network-panel", "kcm_networkmanagement",
                                                          "nm-connection-editor"};
    switch (pane) {
    case SettingsPane::screen: return screen;
    case SettingsPane::accessibility: return accessibility;
    case SettingsPane::localNetwork: return localNetwork;
    }
    // Reached only for a value outside the three cases, which then gets the screen list.
    return screen;
}

// Returns the id, not the entry, so each entry found is released here. If arandr is the only
// screen candidate installed, four lookups fail and the fifth gives "arandr".
std::optional<std::string> SettingsAppLauncher::installed(SettingsPane pane) {
    for (const auto& id : candidates(pane)) {
        if (GDesktopAppInfo* info = lookUp(id)) {
            g_object_unref(info);
            return id;
        }
    }
    return std::nullopt;
}

bool SettingsAppLauncher::open(SettingsPane pane) {
    auto id = installed(pane);
    if (!id) return false;
    // Looked up again because installed returns just the id. The entry may have been removed in
    // between, hence the second null test.
    GDesktopAppInfo* info = lookUp(*id);
    if (!info) return false;
    GError* error = nullptr;
    // Without a launch context GIO starts the program detached and reaps it itself.
    const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    // GIO sets the error only when the launch fails; the caller learns of that through the false
    // result alone.
    if (error) g_error_free(error);
    g_object_unref(info);
    return launched;
}

}  // namespace kestrune
