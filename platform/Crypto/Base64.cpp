#include "platform/Crypto/Base64.h"

#include <array>
#include <cstring>

namespace kestrune::base64 {

namespace {

constexpr char standardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char urlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encodeWith(std::span<const uint8_t> data, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out.push_back(alphabet[v >> 18 & 63]);
        out.push_back(alphabet[v >> 12 & 63]);
        out.push_back(alphabet[v >> 6 & 63]);
        out.push_back(alphabet[v & 63]);
    }
    size_t rest = data.size() - i;
    if (rest == 1) {
        uint32_t v = uint32_t(data[i]) << 16;
        out.push_back(alphabet[v >> 18 & 63]);
        out.push_back(alphabet[v >> 12 & 63]);
        if (pad) out += "==";
    } else if (rest == 2) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out.push_back(alphabet[v >> 18 & 63]);
        out.push_back(alphabet[v >> 12 & 63]);
        out.push_back(alphabet[v >> 6 & 63]);
        if (pad) out += "=";
    }
    return out;
}

// The two characters of every 12-bit value, for an encoder that writes a group of four in two lookups.
constexpr std::array<std::array<char, 2>, 4096> makePairTable() {
    std::array<std::array<char, 2>, 4096> table{};
    for (int i = 0; i < 4096; ++i) table[i] = {standardAlphabet[i >> 6], standardAlphabet[i & 63]};
    return table;
}

constexpr auto pairs = makePairTable();

// One table per position in a group of four characters, each holding the character's six bits already
// shifted into place; a character outside the alphabet has the top bit set in every table, so one test of
// the OR of a group finds it.
constexpr uint32_t invalid = 0x80000000u;

constexpr std::array<uint32_t, 256> makeDecodeTable(int shift) {
    std::array<uint32_t, 256> table{};
    for (auto& v : table) v = invalid;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(standardAlphabet[i])] = static_cast<uint32_t>(i) << shift;
    return table;
}

constexpr auto decode0 = makeDecodeTable(18);
constexpr auto decode1 = makeDecodeTable(12);
constexpr auto decode2 = makeDecodeTable(6);
constexpr auto decode3 = makeDecodeTable(0);

}  // namespace

std::string encode(std::span<const uint8_t> data) { return encodeWith(data, standardAlphabet, true); }

void encodeInto(std::span<const uint8_t> data, char* out) {
    const char* alphabet = standardAlphabet;
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        std::memcpy(out, pairs[v >> 12].data(), 2);
        std::memcpy(out + 2, pairs[v & 0xfff].data(), 2);
        out += 4;
    }
    const std::size_t rest = data.size() - i;
    if (rest == 0) return;
    uint32_t v = uint32_t(data[i]) << 16;
    if (rest == 2) v |= uint32_t(data[i + 1]) << 8;
    out[0] = alphabet[v >> 18 & 63];
    out[1] = alphabet[v >> 12 & 63];
    out[2] = rest == 2 ? alphabet[v >> 6 & 63] : '=';
    out[3] = '=';
}

std::string encodeUrl(std::span<const uint8_t> data) { return encodeWith(data, urlAlphabet, false); }

bool decodeInto(std::string_view text, std::vector<uint8_t>& out) {
    if (text.size() % 4 != 0) return false;
    if (text.empty()) {
        out.clear();
        return true;
    }
    const size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
    out.resize(text.size() / 4 * 3 - padding);
    uint8_t* o = out.data();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const size_t whole = text.size() - 4;  // every group but the last has no padding
    for (size_t i = 0; i < whole; i += 4) {
        const uint32_t v = decode0[in[i]] | decode1[in[i + 1]] | decode2[in[i + 2]] | decode3[in[i + 3]];
        if (v & invalid) return false;
        o[0] = static_cast<uint8_t>(v >> 16);
        o[1] = static_cast<uint8_t>(v >> 8);
        o[2] = static_cast<uint8_t>(v);
        o += 3;
    }
    // "=" stands for zero bits in the last group; anything else there must be in the alphabet.
    const unsigned char* last = in + whole;
    const uint32_t v = decode0[last[0]] | decode1[last[1]] | (padding >= 2 ? 0 : decode2[last[2]]) |
                       (padding >= 1 ? 0 : decode3[last[3]]);
    if (v & invalid) return false;
    o[0] = static_cast<uint8_t>(v >> 16);
    if (padding < 2) o[1] = static_cast<uint8_t>(v >> 8);
    if (padding < 1) o[2] = static_cast<uint8_t>(v);
    return true;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
    std::vector<uint8_t> out;
    if (!decodeInto(text, out)) return std::nullopt;
    return out;
}

}  // namespace kestrune::base64
