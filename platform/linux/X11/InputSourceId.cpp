#include "platform/linux/X11/InputSourceId.h"

#include <array>
#include <string_view>

namespace kestrune::InputSourceId {

namespace {

struct Known {
    std::string_view layout;
    std::string_view variant;
    std::string_view id;
};

// Layouts whose keys sit where those of a familiar input source do. Only plain matches: a layout that
// differs in more than naming (e.g. Italian, Spanish, Swedish, whose common counterparts move keys) keeps
// its own id.
constexpr std::array<Known, 20> known{{
    {"us", "", "com.apple.keylayout.US"},
    {"us", "dvorak", "com.apple.keylayout.Dvorak"},
    {"us", "colemak", "com.apple.keylayout.Colemak"},
    {"us", "intl", "com.apple.keylayout.USInternational-PC"},
    {"gb", "", "com.apple.keylayout.British"},
    {"de", "", "com.apple.keylayout.German"},
    {"at", "", "com.apple.keylayout.Austrian"},
    {"ch", "", "com.apple.keylayout.SwissGerman"},
    {"ch", "fr", "com.apple.keylayout.SwissFrench"},
    {"fr", "", "com.apple.keylayout.French"},
    {"be", "", "com.apple.keylayout.Belgian"},
    {"nl", "", "com.apple.keylayout.Dutch"},
    {"dk", "", "com.apple.keylayout.Danish"},
    {"no", "", "com.apple.keylayout.Norwegian"},
    {"fi", "", "com.apple.keylayout.Finnish"},
    {"pt", "", "com.apple.keylayout.Portuguese"},
    {"br", "", "com.apple.keylayout.Brazilian-ABNT2"},
    {"pl", "", "com.apple.keylayout.PolishPro"},
    {"ru", "", "com.apple.keylayout.RussianWin"},
    {"ua", "", "com.apple.keylayout.Ukrainian-PC"},
}};

}  // namespace

std::string forLayout(const std::string& layout, const std::string& variant) {
    for (const auto& entry : known) {
        if (entry.layout == layout && entry.variant == variant) return std::string(entry.id);
    }
    std::string id = "org.xkb.layout." + layout;
    if (!variant.empty()) id += "." + variant;
    return id;
}

}  // namespace kestrune::InputSourceId
