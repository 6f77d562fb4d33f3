#pragma once

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kestrune {

// Splits text into characters (extended grapheme clusters). One iterator per thread, made once, so a
// visit must not split other text itself.
class CharacterBreaks {
public:
    // Calls visit(start, end) with the UTF-16 bounds of each character of text, in order.
    template <class Visit>
    static void forEach(const icu::UnicodeString& text, Visit&& visit) {
        icu::BreakIterator* it = iterator();
        if (!it) {
            // Without break rules every code point counts as a character.
            for (int32_t i = 0; i < text.length();) {
                const int32_t next = text.moveIndex32(i, 1);
                visit(i, next);
                i = next;
            }
            return;
        }
        it->setText(text);
        int32_t start = it->first();
        for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
            visit(start, end);
            start = end;
        }
    }

private:
    static icu::BreakIterator* iterator() {
        thread_local std::unique_ptr<icu::BreakIterator> it = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> made(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            return U_SUCCESS(status) ? std::move(made) : nullptr;
        }();
        return it.get();
    }
};

}  // namespace kestrune
