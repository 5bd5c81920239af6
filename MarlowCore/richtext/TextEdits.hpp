#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Range.hpp"

// Where two texts differ, as UTF-16 ranges of the old text and their replacements.
namespace marlow::richtext {

// A UTF-16 range of the old text and the text that replaces it.
struct MinimalEdit {
    platform::Range range;
    std::string replacement;
    bool operator==(const MinimalEdit&) const = default;
};

// The one changed span between two texts (common prefix and suffix removed), or none when they are
// equal. Span edges never split a character: they widen to grapheme boundaries of both texts.
std::optional<MinimalEdit> minimalEdit(std::string_view original, std::string_view corrected);

// The changed spans between two texts, by a longest common subsequence over UTF-16 units, where
// only runs of at least `minKeep` kept units separate two edits. Ordered, non-overlapping, edges on
// grapheme boundaries. Texts over 2,000 units on either side take the single `minimalEdit`.
std::vector<MinimalEdit> minimalEdits(std::string_view original, std::string_view corrected, std::int64_t minKeep);

}  // namespace marlow::richtext
