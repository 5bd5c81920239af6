#include "MarlowCore/richtext/HTMLEscaping.hpp"

#include <array>
#include <utility>

namespace marlow::richtext {

namespace {

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The numeric reference starting at `text[0] == '&'` ("&#123;" or "&#x1F;"): its scalar and
// length, or length 0 when it is not one of a valid, non-NUL scalar.
std::pair<char32_t, std::size_t> numericReference(std::string_view text) {
    if (text.size() < 4 || text[1] != '#') return {0, 0};
    std::size_t i = 2;
    const bool hex = text[i] == 'x' || text[i] == 'X';
    if (hex) ++i;
    std::uint32_t value = 0;
    const std::size_t digitsStart = i;
    for (; i < text.size() && i - digitsStart < 8; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    if (i == digitsStart || i >= text.size() || text[i] != ';') return {0, 0};
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
    return {static_cast<char32_t>(value), i + 1};
}

}  // namespace

std::string decodedHTMLAttribute(std::string_view value) {
    if (value.find('&') == std::string_view::npos) return std::string(value);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> named{{
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&#39;", "'"},
        {"&apos;", "'"},
        {"&nbsp;", " "},
    }};
    std::string out;
    out.reserve(value.size());
    std::size_t i = 0;
    while (i < value.size()) {
        if (value[i] != '&') {
            out.push_back(value[i++]);
            continue;
        }
        const std::string_view rest = value.substr(i);
        bool done = false;
        for (const auto& [entity, text] : named) {
            if (rest.starts_with(entity)) {
                out += text;
                i += entity.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        if (auto [scalar, length] = numericReference(rest); length > 0) {
            appendUTF8(out, scalar);
            i += length;
            continue;
        }
        out.push_back(value[i++]);
    }
    return out;
}

}  // namespace marlow::richtext
