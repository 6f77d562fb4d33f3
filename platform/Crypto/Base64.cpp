#include "platform/Crypto/Base64.h"

#include <array>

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

constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(standardAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto decodeTable = makeDecodeTable();

}  // namespace

std::string encode(std::span<const uint8_t> data) { return encodeWith(data, standardAlphabet, true); }

void encodeInto(std::span<const uint8_t> data, char* out) {
    const char* alphabet = standardAlphabet;
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out[0] = alphabet[v >> 18 & 63];
        out[1] = alphabet[v >> 12 & 63];
        out[2] = alphabet[v >> 6 & 63];
        out[3] = alphabet[v & 63];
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

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    std::vector<uint8_t> out(text.size() / 4 * 3 - padding);
    uint8_t* o = out.data();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const size_t whole = text.empty() ? 0 : text.size() - 4;  // every group but the last has no padding
    for (size_t i = 0; i < whole; i += 4) {
        const int8_t a = decodeTable[in[i]], b = decodeTable[in[i + 1]], c = decodeTable[in[i + 2]],
                     d = decodeTable[in[i + 3]];
        if ((a | b | c | d) < 0) return std::nullopt;
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        o[0] = static_cast<uint8_t>(v >> 16);
        o[1] = static_cast<uint8_t>(v >> 8);
        o[2] = static_cast<uint8_t>(v);
        o += 3;
    }
    if (text.empty()) return out;
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) {
        if (j >= 4 - padding) {
            v <<= 6;  // "=" stands for zero bits
            continue;
        }
        const int8_t d = decodeTable[in[whole + j]];
        if (d < 0) return std::nullopt;
        v = v << 6 | static_cast<uint32_t>(d);
    }
    o[0] = static_cast<uint8_t>(v >> 16);
    if (padding < 2) o[1] = static_cast<uint8_t>(v >> 8);
    if (padding < 1) o[2] = static_cast<uint8_t>(v);
    return out;
}

}  // namespace kestrune::base64
