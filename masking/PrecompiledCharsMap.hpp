#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace Hushmark {

// SentencePiece's compiled normalization rules, as carried in a tokenizer file's "Precompiled"
// normalizer: a little-endian 32-bit size, a double-array trie over UTF-8 bytes of that many bytes,
// then the replacement strings, each ended by a NUL byte. Normalizing replaces, at each position,
// the longest prefix the trie knows by its replacement and copies any other character unchanged.
class PrecompiledCharsMap {
public:
    // An empty blob is a map without rules. Fails (with the reason) on a truncated blob.
    static std::expected<PrecompiledCharsMap, std::string> parse(std::string_view blob);

    std::string normalize(std::string_view text) const;

private:
    struct Match {
        std::size_t length = 0;
        std::uint32_t value = 0;
    };
    Match longestPrefix(std::string_view text) const;
    std::string_view replacementAt(std::uint32_t offset) const;

    static std::size_t longestKeyLength(const std::vector<std::uint32_t>& units);

    std::vector<std::uint32_t> units_;
    std::string replacements_;
    // The walk from a position never goes further than the longest key, so a map whose trie runs
    // on (or loops) without further keys cannot make normalising quadratic.
    std::size_t longestKey_ = 0;
};

}  // namespace Hushmark
