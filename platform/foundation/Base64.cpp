/*
 * Converts bytes to Base64 text and back. One encoder and one decoder serve both variants: the
 * public functions choose the standard alphabet with '=' padding or the URL-safe one without.
 * Decoding is strict, so one character outside the chosen alphabet, whitespace included, makes the
 * whole result absent.
 */
#include "platform/foundation/Base64.hpp"

#include <array>

namespace platform::Base64 {

namespace {
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encodeWith(const std::uint8_t* data, std::size_t size, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
    for (; i + 2 < size; i += 3) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One or two bytes remain, filled up with zero bits: the single byte 0x4D gives indexes 19 and
    // 16, so "TQ==" with padding and "TQ" without.
    if (i < size) {
        std::uint32_t n = data[i] << 16;
        if (i + 1 < size) n |= data[i + 1] << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (i + 1 < size) out += alphabet[(n >> 6) & 63];
        else if (pad) out += '=';
        if (pad) out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decodeWith(std::string_view text, const char* alphabet, bool padded) {
    std::array<int, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    if (padded) {
        if (text.size() % 4 != 0) return std::nullopt;
        std::size_t pads = 0;
        while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
        text.remove_suffix(pads);
    }
    // A lone last character carries 6 bits, too few for a byte. After the padded branch the
    // remainder is 0, 2 or 3.
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // At most 12 bits are still unread after this; older ones may shift out, having been
        // written already.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}
}  // namespace

std::string encode(const std::uint8_t* data, std::size_t size) { return encodeWith(data, size, kStd, true); }
std::optional<std::vector<std::uint8_t>> decode(std::string_view text) { return decodeWith(text, kStd, true); }
std::string encodeURL(const std::uint8_t* data, std::size_t size) { return encodeWith(data, size, kURL, false); }
std::optional<std::vector<std::uint8_t>> decodeURL(std::string_view text) { return decodeWith(text, kURL, false); }

}  // namespace platform::Base64
