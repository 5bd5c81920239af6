#pragma once
#include <cstddef>
#include <cstdint>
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

}  // namespace marlow::richtext
