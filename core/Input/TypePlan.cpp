/*
 * Text is converted to UTF-16 once, cut into characters, and each character is looked up on the
 * keyboard. Those without a key collect in a pending run, which is chunked and emitted before the
 * next key press so the output keeps the order of the text. chunks() shares the chunking but skips
 * the key lookup, so even plain letters stay text there.
 */
#include "core/Input/TypePlan.h"

#include "core/Input/CharacterBreaks.h"
#include "core/Input/VirtualKeycode.h"

#include <utility>

#include <unicode/unistr.h>

namespace kestrune::TypePlan {

namespace {

// ICU replaces malformed UTF-8 with U+FFFD, so bad input still yields characters and no error.
icu::UnicodeString utf16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text, int32_t start, int32_t end) {
    std::string out;
    icu::UnicodeString(text, start, end - start).toUTF8String(out);
    return out;
}

// The chunks of text, appended to out.
void appendChunks(const icu::UnicodeString& text, std::vector<std::string>& out) {
    int32_t pieceStart = 0;
    int32_t pieceEnd = 0;
    CharacterBreaks::forEach(text, [&](int32_t start, int32_t end) {
        // Cuts fall only between characters: with 18 units gathered, a 4-unit character would make
        // 22, so the 18 go out first. The non-empty test stops an oversized first character from
        // pushing an empty piece.
        if (pieceEnd > pieceStart && (pieceEnd - pieceStart) + (end - start) > chunkLimit) {
            out.push_back(utf8(text, pieceStart, pieceEnd));
            pieceStart = start;
        }
        pieceEnd = end;
    });
    if (pieceEnd > pieceStart) out.push_back(utf8(text, pieceStart, pieceEnd));
}

}  // namespace

std::vector<std::string> chunks(std::string_view text) {
    std::vector<std::string> out;
    appendChunks(utf16(text), out);
    return out;
}

std::vector<TypeStep> steps(std::string_view text) {
    std::vector<TypeStep> out;
    const icu::UnicodeString whole = utf16(text);
    icu::UnicodeString pending;
    auto flush = [&] {
        if (pending.isEmpty()) return;
        std::vector<std::string> pieces;
        appendChunks(pending, pieces);
        for (auto& piece : pieces) out.emplace_back(typing::Unicode{std::move(piece)});
        pending.remove();
    };
    // The character bounds first: looking a character up and chunking use the same break iterator.
    std::vector<std::pair<int32_t, int32_t>> characters;
    CharacterBreaks::forEach(whole, [&](int32_t start, int32_t end) { characters.emplace_back(start, end); });
    std::string character;
    for (const auto& [start, end] : characters) {
        character.clear();
        icu::UnicodeString(whole, start, end - start).toUTF8String(character);
        if (auto key = VirtualKeycode::lookup(character)) {
            // Pending text must go out before the key, or "é1" would be typed as "1é".
            flush();
            out.emplace_back(typing::Key{key->keycode, key->shift});
        } else {
            pending.append(whole, start, end - start);
        }
    }
    // Text that ends without a mapped character is still pending here.
    flush();
    return out;
}

}  // namespace kestrune::TypePlan
