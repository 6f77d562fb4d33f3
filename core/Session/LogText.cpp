/*
 * Cuts text by UTF-8 code point and escapes it to fit on one log line. Both public functions walk
 * the input with the same decoder, which gives the byte length of the sequence at an index, or 0
 * if it is invalid. A byte that fails to decode counts as one character, so the walk always
 * advances and ends for any input.
 */
#include "core/Session/LogText.h"

#include <cstdint>
#include <cstdio>

namespace kestrune {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    uint32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is invalid and nothing past it is touched.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 80 A8 goes 0x2, 0x80, 0x2028.
        cp = (cp << 6) | (b & 0x3F);
    }
    // An encoding longer than needed is refused: C0 AF would decode to 0x2F, which fits in one
    // byte.
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string_view prefixCharacters(std::string_view text, std::size_t maxCharacters) {
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < text.size() && count < maxCharacters) {
        const std::size_t len = utf8SequenceLength(text, i);
        i += len == 0 ? 1 : len;
        ++count;
    }
    return text.substr(0, i);
}

std::string logSafe(std::string_view text, std::size_t maxCharacters) {
    std::string out;
    out.reserve(text.size() < maxCharacters ? text.size() : maxCharacters);
    std::size_t i = 0;
    std::size_t count = 0;
    char buffer[8];
    while (i < text.size() && count < maxCharacters) {
        const std::size_t len = utf8SequenceLength(text, i);
        if (len == 0) {
            // The uint8_t cast keeps a negative char from sign-extending, which would print more
            // than two digits.
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(text[i])));
            out += buffer;
            ++i;
        } else if (len == 1) {
            const char c = text[i];
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
                    std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
                    out += buffer;
                } else {
                    out += c;
                }
            }
            ++i;
        } else {
            // U+2028 and U+2029 end lines in some viewers; escape them too.
            const std::string_view seq = text.substr(i, len);
            if (seq == "\xE2\x80\xA8" || seq == "\xE2\x80\xA9") {
                out += seq == "\xE2\x80\xA8" ? "\\u2028" : "\\u2029";
            } else {
                out.append(seq);
            }
            i += len;
        }
        // The limit counts input characters, so escapes can make the output longer: 64 invalid
        // bytes give 256 characters.
        ++count;
    }
    return out;
}

}  // namespace kestrune
