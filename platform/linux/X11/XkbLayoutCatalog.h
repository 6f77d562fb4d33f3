#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

struct rxkb_context;

namespace kestrune {

// What xkb-data says about the layouts (evdev.xml, through libxkbregistry): each layout's and variant's
// description, localised through the xkeyboard-config message catalogue for the language the environment
// names (whether or not the process set its locale), and its first language as an
// ISO 639-1 code (iso-codes' table) or else the three-letter code. Read once, on first use. Not
// thread-safe.
class XkbLayoutCatalog {
public:
    struct Description {
        std::string name;
        std::optional<std::string> lang;
    };

    XkbLayoutCatalog();
    ~XkbLayoutCatalog();
    XkbLayoutCatalog(const XkbLayoutCatalog&) = delete;
    XkbLayoutCatalog& operator=(const XkbLayoutCatalog&) = delete;

    // The layout's (or its variant's) description; nothing when xkb-data does not know it.
    std::optional<Description> describe(const std::string& layout, const std::string& variant);

    // The two-letter code of an ISO 639-2 code ("deu" or "ger" -> "de"), or the code itself.
    static std::string shortLanguage(const std::string& code);

private:
    void load();

    bool loaded_ = false;
    std::map<std::pair<std::string, std::string>, Description> layouts_;
};

}  // namespace kestrune
