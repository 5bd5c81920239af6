#pragma once
// Broken UTF-8 as someone's text may carry it, for the tests of what enters and what leaves.
#include <string>
#include <vector>

namespace brokenbytes {

// Pieces of the seal (U+FDD0) and of the multi-byte characters a marker may be written with: each
// truncation of each sequence, alone, two in a row, and around a whole one (so that taking out
// the inner one would join the outer bytes).
inline std::vector<std::string> pieces() {
    const std::string sequences[] = {"\xEF\xB7\x90", "\xEF\xBC\xBB", "\xEF\xBD\x9C", "\xEF\xBF\xBD", "\xF0\x9F\x91\xA4"};
    std::vector<std::string> truncations;
    for (const auto& sequence : sequences)
        for (std::size_t n = 1; n < sequence.size(); ++n) truncations.push_back(sequence.substr(0, n));
    std::vector<std::string> out;
    for (const auto& sequence : sequences) out.push_back(sequence);
    for (const auto& piece : truncations) {
        out.push_back(piece);
        for (const auto& other : truncations) out.push_back(piece + other);
    }
    for (const auto& sequence : sequences)
        for (std::size_t n = 1; n < sequence.size(); ++n)
            for (const auto& inner : sequences) out.push_back(sequence.substr(0, n) + inner + sequence.substr(n));
    // Nested twice: the seal inside the seal inside the seal.
    out.push_back("\xEF\xEF\xB7\xEF\xB7\x90\x90\xB7\x90");
    return out;
}

}  // namespace brokenbytes
