#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The one text module: UTF-8 strings in, with the platform's notions of characters (grapheme
// clusters) and UTF-16 offsets.
namespace platform::Text {

bool isValidUTF8(std::string_view text);

// Byte offsets of every grapheme boundary, from 0 to text.size() inclusive.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
// User-perceived characters; "\r\n" is one.
std::size_t graphemeCount(std::string_view text);

}  // namespace platform::Text
