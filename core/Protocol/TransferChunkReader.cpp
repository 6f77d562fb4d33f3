#include "core/Protocol/TransferChunkReader.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune::TransferChunkReader {

namespace {

constexpr std::size_t maxDigits = 18;  // any such number fits in 64 bits

bool plainByte(unsigned char c) { return c >= 0x20 && c <= 0x7e && c != '\\'; }

// Whether every byte is printable ASCII other than a backslash, looked at sixteen bytes at a time where the
// processor has SSE2 (as signed bytes, everything from 0x80 up is below 0x20), then eight at a time: each
// test sets the top bit of some byte exactly when one of the eight bytes is of its kind.
bool plainText(const char* begin, const char* end) {
    const char* at = begin;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x1f);
    const __m128i high = _mm_set1_epi8(0x7f);
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; end - at >= 16; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i inRange = _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high));
        const __m128i plain = _mm_andnot_si128(_mm_cmpeq_epi8(v, backslash), inRange);
        if (_mm_movemask_epi8(plain) != 0xffff) return false;
    }
#endif
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t tops = 0x8080808080808080ull;
    for (; end - at >= 8; at += 8) {
        uint64_t w;
        std::memcpy(&w, at, sizeof w);
        const uint64_t control = (w - ones * 0x20) & ~w & tops;  // a byte below 0x20
        const uint64_t high = ((w + ones * (0x7f - 0x7e)) | w) & tops;  // a byte above 0x7e
        const uint64_t x = w ^ (ones * '\\');
        const uint64_t backslash = (x - ones) & ~x & tops;  // a byte equal to a backslash
        if (control | high | backslash) return false;
    }
    for (; at < end; ++at)
        if (!plainByte(static_cast<unsigned char>(*at))) return false;
    return true;
}

class Cursor {
public:
    explicit Cursor(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    bool atEnd() const { return at_ == end_; }

    void skipSpace() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
    }

    bool take(char c) {
        if (at_ == end_ || *at_ != c) return false;
        ++at_;
        return true;
    }

    // A string of printable ASCII without escapes, quotes included; nothing for any other string.
    std::optional<std::string_view> plainString() {
        if (!take('"')) return std::nullopt;
        const char* start = at_;
        const auto* close = static_cast<const char*>(std::memchr(start, '"', static_cast<std::size_t>(end_ - start)));
        if (!close) return std::nullopt;
        if (!plainText(start, close)) return std::nullopt;
        at_ = close + 1;
        return std::string_view(start, static_cast<std::size_t>(close - start));
    }

    // An optional minus and 1 to 18 digits without a leading zero; a fraction or an exponent gives nothing.
    std::optional<int64_t> plainInteger() {
        const bool negative = take('-');
        const char* start = at_;
        while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
        const auto digits = static_cast<std::size_t>(at_ - start);
        if (digits == 0 || digits > maxDigits || (digits > 1 && *start == '0')) return std::nullopt;
        if (at_ < end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return std::nullopt;
        int64_t value = 0;
        for (const char* c = start; c < at_; ++c) value = value * 10 + (*c - '0');
        return negative ? -value : value;
    }

private:
    const char* at_;
    const char* end_;
};

}  // namespace

std::optional<TransferChunkView> read(std::string_view body) {
    Cursor cursor(body);
    cursor.skipSpace();
    if (!cursor.take('{')) return std::nullopt;
    TransferChunkView chunk;
    bool haveB64 = false, haveId = false, haveSeq = false, haveType = false;
    for (;;) {
        cursor.skipSpace();
        const auto key = cursor.plainString();
        if (!key) return std::nullopt;
        cursor.skipSpace();
        if (!cursor.take(':')) return std::nullopt;
        cursor.skipSpace();
        // A key seen twice is left to the general decoder, which keeps the last one.
        if (*key == "b64" && !haveB64) {
            const auto text = cursor.plainString();
            if (!text) return std::nullopt;
            chunk.b64 = *text;
            haveB64 = true;
        } else if (*key == "id" && !haveId) {
            const auto value = cursor.plainInteger();
            if (!value) return std::nullopt;
            chunk.id = *value;
            haveId = true;
        } else if (*key == "seq" && !haveSeq) {
            const auto value = cursor.plainInteger();
            if (!value) return std::nullopt;
            chunk.seq = *value;
            haveSeq = true;
        } else if (*key == "type" && !haveType) {
            if (cursor.plainString() != std::optional<std::string_view>("transferChunk")) return std::nullopt;
            haveType = true;
        } else {
            return std::nullopt;
        }
        cursor.skipSpace();
        if (cursor.take(',')) continue;
        if (cursor.take('}')) break;
        return std::nullopt;
    }
    cursor.skipSpace();
    if (!cursor.atEnd() || !(haveB64 && haveId && haveSeq && haveType)) return std::nullopt;
    return chunk;
}

}  // namespace kestrune::TransferChunkReader
