/*
 * Builds a table of layout and variant descriptions from libxkbregistry the first time describe()
 * is called, then answers from memory. load() translates each description through gettext under a
 * temporary thread locale and shortens its language code with a table read from iso-codes. Missing
 * data degrades the answer instead of failing: without iso-codes the codes stay as they are, and
 * without the registry describe() finds nothing.
 */
#include "platform/linux/X11/XkbLayoutCatalog.h"

#include <libintl.h>
#include <locale.h>
#include <nlohmann/json.hpp>
#include <xkbcommon/xkbregistry.h>

#include <fstream>
#include <mutex>
#include <unordered_map>

namespace kestrune {

namespace {

constexpr const char* messageDomain = "xkeyboard-config";

// Maps both three-letter forms of a language to its two-letter code: "fra" and "fre" both lead to
// "fr". Built once per process; an absent or malformed file leaves it empty.
const std::unordered_map<std::string, std::string>& twoLetterCodes() {
    static const auto codes = [] {
        std::unordered_map<std::string, std::string> table;
        std::ifstream file("/usr/share/iso-codes/json/iso_639-2.json");
        if (!file) return table;
        // With exceptions turned off, a parse error gives a discarded value, which the is_object()
        // test below turns away.
        auto json = nlohmann::json::parse(file, nullptr, false);
        if (!json.is_object() || !json.contains("639-2") || !json["639-2"].is_array()) return table;
        for (const auto& entry : json["639-2"]) {
            // Languages without a two-letter code are left out, so shortLanguage() hands their
            // code back unchanged.
            if (!entry.is_object() || !entry.contains("alpha_2") || !entry["alpha_2"].is_string()) continue;
            const auto two = entry["alpha_2"].get<std::string>();
            for (const char* key : {"alpha_3", "bibliographic"}) {
                if (entry.contains(key) && entry[key].is_string()) table.emplace(entry[key].get<std::string>(), two);
            }
        }
        return table;
    }();
    return codes;
}

// The user's language for messages as the environment names it (LC_ALL, LC_MESSAGES, LANG; LANGUAGE is
// read by gettext itself), used on this thread for the time of a lookup: the process's own locale may
// never have been set, as in a program that does not call setlocale.
class UserMessageLocale {
public:
    // The empty name means the environment's settings. If that locale is not installed,
    // newlocale() gives null and the thread keeps the locale it had.
    UserMessageLocale() : locale_(newlocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, "", static_cast<locale_t>(0))) {
        if (locale_) previous_ = uselocale(locale_);
    }
    ~UserMessageLocale() {
        if (!locale_) return;
        // The previous locale must be back in place before this one is freed, because a locale
        // still in use may not be freed.
        uselocale(previous_);
        freelocale(locale_);
    }
    UserMessageLocale(const UserMessageLocale&) = delete;
    UserMessageLocale& operator=(const UserMessageLocale&) = delete;

private:
    locale_t locale_;
    locale_t previous_ = static_cast<locale_t>(0);
};

std::string localised(const char* description) {
    static std::once_flag codeset;
    // Without this gettext would convert translations to the locale's own character set, which
    // need not be UTF-8.
    std::call_once(codeset, [] { bind_textdomain_codeset(messageDomain, "UTF-8"); });
    // dgettext() returns the description itself when there is no translation.
    return dgettext(messageDomain, description);
}

}  // namespace

XkbLayoutCatalog::XkbLayoutCatalog() = default;
XkbLayoutCatalog::~XkbLayoutCatalog() = default;

std::string XkbLayoutCatalog::shortLanguage(const std::string& code) {
    const auto& table = twoLetterCodes();
    if (auto found = table.find(code); found != table.end()) return found->second;
    return code;
}

void XkbLayoutCatalog::load() {
    // Set before anything can fail, so an unsuccessful load is not tried again on every
    // describe().
    loaded_ = true;
    rxkb_context* context = rxkb_context_new(RXKB_CONTEXT_NO_FLAGS);
    if (!context) return;
    if (rxkb_context_parse_default_ruleset(context)) {
        // Must outlive the loop, as localised() depends on the thread's locale at each call.
        const UserMessageLocale userLocale;
        for (rxkb_layout* layout = rxkb_layout_first(context); layout; layout = rxkb_layout_next(layout)) {
            const char* name = rxkb_layout_get_name(layout);
            const char* variant = rxkb_layout_get_variant(layout);
            const char* description = rxkb_layout_get_description(layout);
            if (!name) continue;
            Description entry{description ? localised(description) : std::string(name), std::nullopt};
            if (rxkb_iso639_code* code = rxkb_layout_get_iso639_first(layout)) {
                if (const char* text = rxkb_iso639_code_get_code(code)) entry.lang = shortLanguage(text);
            }
            // A base layout is stored with an empty variant, ("de", ""), which describe() relies
            // on to find it. For a repeated pair the first entry stays.
            layouts_.emplace(std::make_pair(std::string(name), variant ? std::string(variant) : std::string()),
                             std::move(entry));
        }
    }
    rxkb_context_unref(context);
}

std::optional<XkbLayoutCatalog::Description> XkbLayoutCatalog::describe(const std::string& layout,
                                                                        const std::string& variant) {
    if (!loaded_) load();
    auto found = layouts_.find({layout, variant});
    if (found == layouts_.end()) return std::nullopt;
    // A copy, so the language borrowed below does not alter the stored entry.
    auto description = found->second;
    if (!description.lang && !variant.empty()) {
        // A variant without languages of its own speaks its layout's.
        if (auto base = layouts_.find({layout, std::string()}); base != layouts_.end()) description.lang = base->second.lang;
    }
    return description;
}

}  // namespace kestrune
