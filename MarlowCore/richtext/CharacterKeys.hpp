#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marlow::richtext {

// Gives canonically equivalent texts (characters, words) one small integer key, so a difference
// compares integers instead of normalising at every comparison.
class CharacterKeys {
public:
    std::uint32_t key(std::string_view text);
    std::vector<std::uint32_t> keys(const std::vector<std::string>& texts);
    std::vector<std::uint32_t> keys(const std::vector<std::string_view>& texts);

private:
    std::unordered_map<std::string, std::uint32_t> ids_;
};

// The grapheme clusters of a text as strings.
std::vector<std::string> characters(std::string_view text);

}  // namespace marlow::richtext
