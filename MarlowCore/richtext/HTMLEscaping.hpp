#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marlow::richtext {

// Text as HTML character data: "&", "<" and ">" escaped (quotes are left; attributes escape them).
inline std::string escapedHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Text for a double-quoted attribute value: "&" and then the double quote escaped.
inline std::string escapedHTMLAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// An attribute value as written in copied HTML (a link, a font face or colour) read back to the
// value it stands for, in one pass: "&amp;", "&lt;", "&gt;", "&quot;", "&#39;", "&apos;" and
// "&nbsp;" (a plain space), and decimal and hexadecimal character references of valid scalars.
// Anything else stays as written. Reading attributes this way and escaping them once on write
// keeps a link such as "?a=1&amp;b=2" byte for byte instead of escaping it a second time.
std::string decodedHTMLAttribute(std::string_view value);

// Reading copied web-editor HTML: the helpers the fragment readers share.
namespace html {

// The value of a quoted attribute in a tag's text (double quotes tried first, then single), as
// written; "" when absent. The name is found anywhere in the tag, without a word boundary.
std::string attributeValue(std::string_view name, std::string_view tagText);

// The character entities web editors write: "&nbsp;" (a plain space unless another replacement is
// given), "&lt;", "&gt;", "&quot;", "&#39;", "&apos;" and "&amp;", the last decoded last so
// "&amp;lt;" stays "&lt;".
std::string decodeEntities(std::string_view text, std::string_view nbsp = " ");

// A tag's name: the longest prefix of letters and numbers of the tag's text, lower-cased.
std::string tagName(std::string_view tagText);

// Elements that never have a closing tag ("meta", "br", "img", "hr", "input").
bool isVoidTag(std::string_view name);

// Lower case in the root locale, without calling into ICU for the usual ASCII text.
std::string lowercased(std::string_view text);

std::string_view trimmedSpacesAndTabs(std::string_view text);

// A whole decimal integer with an optional sign ("600", "+700"); nothing for anything else.
std::optional<long long> decimalInteger(std::string_view text);

}  // namespace html

}  // namespace marlow::richtext
