/*
 * Turns escaped HTML text back into plain text and picks apart the text of single tags. There are
 * two decoders: decodedHTMLAttribute walks the value once and also reads numeric references, while
 * decodeEntities runs a series of replacements and takes the no-break space's replacement from its
 * caller. The tag helpers build on each other, as tagName yields the lower-cased name that
 * isVoidTag compares. Input that does not parse is left as written or gives an empty result.
 */
#include "MarlowCore/richtext/HTMLEscaping.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "platform/foundation/Text.hpp"

namespace marlow::richtext {

namespace {

// Expects a valid scalar and does not check for surrogates or values past U+10FFFF;
// numericReference has ruled those out. U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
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
    // The shortest reference, such as "&#1;", has four bytes, which also makes reading text[2]
    // below valid.
    if (text.size() < 4 || text[1] != '#') return {0, 0};
    std::size_t i = 2;
    const bool hex = text[i] == 'x' || text[i] == 'X';
    if (hex) ++i;
    std::uint32_t value = 0;
    const std::size_t digitsStart = i;
    // Eight digits at most keep the value within 32 bits even in hexadecimal. A ninth digit then
    // stands where ";" is required, so the reference is refused, leading zeros included.
    for (; i < text.size() && i - digitsStart < 8; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    // Refuses a reference without digits ("&#x;") and one without its semicolon.
    if (i == digitsStart || i >= text.size() || text[i] != ';') return {0, 0};
    // Surrogates have no UTF-8 form, so "&#xD800;" stays as written, like zero and values beyond
    // Unicode's range.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
    // The length runs from "&" through ";": "&#65;" gives 65 and 5.
    return {static_cast<char32_t>(value), i + 1};
}

}  // namespace

std::string decodedHTMLAttribute(std::string_view value) {
    if (value.find('&') == std::string_view::npos) return std::string(value);
    // The entries all end in ";" and none is the start of another, so their order does not affect
    // the result.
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
                // Decoded text goes straight to the output and is not read again, so "&amp;lt;"
                // becomes "&lt;" and not "<".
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
        // Only the "&" is copied and reading goes on right after it, so "&&lt;" still gives "&<".
        out.push_back(value[i++]);
    }
    return out;
}

namespace html {

namespace Text = platform::Text;

// Looks for the name, then "=" and the opening quote, with white space allowed between them.
// Entities in the value are left for the caller to decode.
std::string attributeValue(std::string_view name, std::string_view tag) {
    if (name.empty()) return {};
    // The whole tag is searched for a double-quoted value before single quotes are tried, so a
    // later double-quoted one wins over an earlier single-quoted one.
    for (char quote : {'"', '\''}) {
        std::size_t from = 0;
        while (true) {
            const auto at = tag.find(name, from);
            if (at == std::string_view::npos) break;
            // A hit that turns out not to be an attribute only moves the search on by one byte.
            from = at + 1;
            std::size_t i = at + name.size();
            auto skipSpace = [&] {
                while (i < tag.size()) {
                    std::size_t length = 0;
                    const char32_t c = Text::scalarAt(tag, i, &length);
                    // Stopping at length 0 keeps the loop from standing still on bytes that give
                    // no scalar.
                    if (length == 0 || !Text::isWhitespace(c)) break;
                    i += length;
                }
            };
            skipSpace();
            if (i >= tag.size() || tag[i] != '=') continue;
            ++i;
            skipSpace();
            if (i >= tag.size() || tag[i] != quote) continue;
            const auto close = tag.find(quote, i + 1);
            if (close == std::string_view::npos) continue;
            return std::string(tag.substr(i + 1, close - i - 1));
        }
    }
    return {};
}

// Each replacement works on the result of the one before. Numeric references other than "&#39;"
// are not decoded here.
std::string decodeEntities(std::string_view text, std::string_view nbsp) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string s(text);
    s = Text::replacingOccurrences(s, "&nbsp;", nbsp);
    s = Text::replacingOccurrences(s, "&lt;", "<");
    s = Text::replacingOccurrences(s, "&gt;", ">");
    s = Text::replacingOccurrences(s, "&quot;", "\"");
    s = Text::replacingOccurrences(s, "&#39;", "'");
    s = Text::replacingOccurrences(s, "&apos;", "'");
    s = Text::replacingOccurrences(s, "&amp;", "&");
    return s;
}

// A single non-ASCII byte sends the whole text to the Unicode routine; otherwise only A to Z
// change.
std::string lowercased(std::string_view text) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (!ascii) return Text::lowercased(text);
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string tagName(std::string_view tagText) {
    std::size_t ascii = 0;
    while (ascii < tagText.size()) {
        const char c = tagText[ascii];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            ++ascii;
            continue;
        }
        break;
    }
    // An ASCII stop really ends the name. A non-ASCII byte may be a letter, or a mark on the
    // letter before it, so the name is then measured again in whole characters.
    if (ascii == tagText.size() || static_cast<unsigned char>(tagText[ascii]) < 0x80)
        return lowercased(tagText.substr(0, ascii));
    std::size_t end = 0;
    Text::forEachGrapheme(tagText, [&](std::string_view g, std::size_t offset) {
        if (!Text::isLetter(g) && !Text::isNumber(g)) return false;
        end = offset + g.size();
        return true;
    });
    return lowercased(tagText.substr(0, end));
}

// Compares exactly, so the name must be bare and lower-cased already.
bool isVoidTag(std::string_view name) {
    static constexpr std::string_view voidTags[] = {"meta", "br", "img", "hr", "input"};
    for (auto v : voidTags)
        if (v == name) return true;
    return false;
}

std::string_view trimmedSpacesAndTabs(std::string_view s) {
    const auto isSpaceOrTab = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpaceOrTab(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<long long> decimalInteger(std::string_view s) {
    // std::from_chars accepts a minus sign but no plus sign, so one plus is removed first; the
    // next check refuses "+" alone and "++5".
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    long long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Requiring the end of the text refuses "600px", and the error code covers values too large
    // for long long.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace html

}  // namespace marlow::richtext
