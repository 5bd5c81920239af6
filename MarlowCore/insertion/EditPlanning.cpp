// TEMPORARY stand-in until the edit planners land from main; replaced on merge.
#include "MarlowCore/insertion/EditPlanning.hpp"

#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

std::optional<MinimalEdit> minimalEdit(std::string_view original, std::string_view corrected) {
    const std::u16string o = platform::Text::toUTF16(original);
    const std::u16string c = platform::Text::toUTF16(corrected);
    std::size_t p = 0;
    while (p < o.size() && p < c.size() && o[p] == c[p]) ++p;
    std::size_t s = 0;
    while (s < o.size() - p && s < c.size() - p && o[o.size() - 1 - s] == c[c.size() - 1 - s]) ++s;
    if (o.size() - p - s == 0 && c.size() - p - s == 0) return std::nullopt;
    return MinimalEdit{platform::Range{static_cast<std::int64_t>(p), static_cast<std::int64_t>(o.size() - p - s)},
                       platform::Text::toUTF8(c.substr(p, c.size() - p - s))};
}

}  // namespace marlow::insertion
