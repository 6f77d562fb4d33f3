#pragma once

#include "platform/Apps/LoginItem.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrune {

// The login item as an XDG autostart entry, "varno.desktop" in $XDG_CONFIG_HOME/autostart. It is
// enabled when the entry exists, is not hidden and starts this program.
class XdgAutostartLoginItem final : public LoginItem {
public:
    static constexpr const char* entryName = "varno.desktop";

    struct Options {
        std::filesystem::path executable;    // absolute path of this program
        std::filesystem::path autostartDir;  // empty: $XDG_CONFIG_HOME/autostart
    };

    explicit XdgAutostartLoginItem(Options options);

    bool isEnabled() const override;
    void enable() override;
    void disable() override;

    // The text of the entry that starts `executable`; throws LoginItemError for a path a desktop entry
    // cannot carry (control characters).
    static std::string entryText(const std::filesystem::path& executable);
    // The Exec value for one program without arguments, quoted and escaped by the Desktop Entry rules.
    static std::string execValue(const std::filesystem::path& executable);
    // The program an Exec value starts (its first argument, unquoted), or none when it is malformed.
    static std::optional<std::string> execProgram(const std::string& value);

private:
    std::filesystem::path directory() const;

    const Options options_;
};

}  // namespace kestrune
