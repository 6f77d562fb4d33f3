/*
 * Turns a name from outside into a single path component that can be created in a folder, then
 * finds a free variant of it. sanitized() picks the last component, replaces or removes characters
 * and hands names of 256 bytes or more to cut(); uniquified() adds a number or a time. Nothing
 * here touches the disk: the caller's exists() answers whether a name is taken.
 */
#include "core/Files/FileNameRules.h"

#include "core/Input/CharacterBreaks.h"

#include <unicode/unistr.h>

namespace kestrune::FileNameRules {

namespace {

bool isTrimmed(char c) { return c == ' ' || c == '\t'; }

std::string_view lastComponent(std::string_view name) {
    // "a/b/" names "b"; a name of slashes alone stays as it is (and becomes underscores below).
    std::size_t end = name.size();
    while (end > 0 && name[end - 1] == '/') --end;
    if (end == 0) return name;
    const std::size_t slash = name.rfind('/', end - 1);
    return name.substr(slash == std::string_view::npos ? 0 : slash + 1, end - (slash == std::string_view::npos ? 0 : slash + 1));
}

// Control characters (C0, DEL and, in UTF-8, C1) become "_".
std::string withoutControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out.push_back('_');
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F are two bytes in UTF-8, C2 and then 80 to 9F; both together give
            // one underscore, so C2 85 becomes "_" while C2 A9 stays.
            out.push_back('_');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::string cut(const std::string& text) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::string out;
    int characters = 0;
    bool full = false;
    CharacterBreaks::forEach(unicode, [&](int32_t start, int32_t end) {
        if (full || characters == 200) return;
        std::string character;
        unicode.tempSubStringBetween(start, end).toUTF8String(character);
        if (out.size() + character.size() > maxCutBytes) {
            // The flag ends the cut at the first character that does not fit, so a shorter one
            // after it cannot slip in and leave a gap.
            full = true;
            return;
        }
        out += character;
        ++characters;
    });
    return out;
}

std::string sanitized(std::string_view name, const std::string& fallback) {
    std::string result;
    result.reserve(name.size());
    for (char c : lastComponent(name)) {
        if (c == '\0') continue;
        result.push_back(c == '/' || c == ':' ? '_' : c);
    }
    std::size_t begin = 0;
    std::size_t end = result.size();
    while (begin < end && isTrimmed(result[begin])) ++begin;
    while (end > begin && isTrimmed(result[end - 1])) --end;
    result = result.substr(begin, end - begin);
    // Tested before a leading dot is replaced, since ".." would otherwise come out as "_." and
    // miss the fallback.
    if (result.empty() || result == "." || result == "..") return fallback;
    result = withoutControls(result);
    if (result.front() == '.') result.front() = '_';
    if (result.size() >= 256) result = cut(result);
    return result;
}

std::string uniquified(const std::string& name, const std::function<bool(const std::string&)>& exists,
                       int64_t unixSeconds) {
    if (!exists(name)) return name;
    std::string base = name;
    std::string extension;
    const std::size_t dot = name.rfind('.');
    // A dot at the start or the end marks no extension: "a.tar.gz" gives "a.tar 2.gz", while ".x"
    // gives ".x 2".
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
        base = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
    for (int n = 2; n <= 999; ++n) {
        std::string candidate = base + " " + std::to_string(n);
        if (!extension.empty()) candidate += "." + extension;
        if (!exists(candidate)) return candidate;
    }
    return base + "-" + std::to_string(unixSeconds) + "." + (extension.empty() ? std::string("bin") : extension);
}

}  // namespace kestrune::FileNameRules
