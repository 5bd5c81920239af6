#pragma once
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

}  // namespace marlow::richtext
