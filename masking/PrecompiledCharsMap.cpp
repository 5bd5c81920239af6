#include "masking/PrecompiledCharsMap.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/foundation/Text.hpp"

namespace Hushmark {

namespace {
// Fields of one double-array unit.
bool hasLeaf(std::uint32_t unit) { return ((unit >> 8) & 1) == 1; }
std::uint32_t value(std::uint32_t unit) { return unit & ((1u << 31) - 1); }
std::uint32_t label(std::uint32_t unit) { return unit & ((1u << 31) | 0xFF); }
std::uint32_t offset(std::uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }
}  // namespace

std::expected<PrecompiledCharsMap, std::string> PrecompiledCharsMap::parse(std::string_view blob) {
    PrecompiledCharsMap map;
    if (blob.empty()) return map;
    if (blob.size() < 4) return std::unexpected(std::string("character map shorter than its size field"));
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    const std::uint32_t trieSize = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                   std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    if (trieSize % 4 != 0 || trieSize > blob.size() - 4)
        return std::unexpected(std::string("character map trie size does not fit the data"));
    map.units_.resize(trieSize / 4);
    for (std::size_t i = 0; i < map.units_.size(); ++i) {
        const unsigned char* u = bytes + 4 + i * 4;
        map.units_[i] = std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 | std::uint32_t(u[3]) << 24;
    }
    map.replacements_.assign(blob.substr(4 + trieSize));
    map.longestKey_ = longestKeyLength(map.units_);
    return map;
}

// The depth of the deepest unit that ends a key, found by visiting each unit reachable from the
// root once. For a well-formed trie this is the longest key; in a malformed one that reaches a
// unit by two paths or in a loop, the first depth found counts. The child of a unit by byte c sits
// at its base ^ c and carries label c, so the units are first grouped by the base they can be a
// child of, in label order: a unit's children are then read off its group instead of trying all
// 256 bytes.
std::size_t PrecompiledCharsMap::longestKeyLength(const std::vector<std::uint32_t>& units) {
    if (units.empty()) return 0;
    const std::size_t groups = (units.size() + 255) / 256 * 256;
    std::vector<std::uint32_t> byLabel(units.size()), members(units.size()), first(groups + 1, 0);
    std::vector<std::size_t> labelStart(257, 0);
    std::size_t children = 0;
    for (std::size_t i = 0; i < units.size(); ++i)
        if (label(units[i]) < 256) ++labelStart[label(units[i]) + 1], ++children;
    for (std::size_t c = 0; c < 256; ++c) labelStart[c + 1] += labelStart[c];
    for (std::size_t i = 0; i < units.size(); ++i)
        if (label(units[i]) < 256) byLabel[labelStart[label(units[i])]++] = std::uint32_t(i);
    for (std::size_t k = 0; k < children; ++k) {
        const std::uint32_t i = byLabel[k];
        ++first[(i ^ label(units[i])) + 1];
    }
    for (std::size_t g = 0; g < groups; ++g) first[g + 1] += first[g];
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (std::size_t k = 0; k < children; ++k) {
        const std::uint32_t i = byLabel[k];
        members[fill[i ^ label(units[i])]++] = i;
    }

    std::size_t longest = 0;
    std::vector<bool> seen(units.size(), false);
    std::vector<std::pair<std::size_t, std::size_t>> pending{{0, 0}};  // unit, depth
    seen[0] = true;
    while (!pending.empty()) {
        const auto [index, depth] = pending.back();
        pending.pop_back();
        if (depth > 0 && hasLeaf(units[index])) longest = std::max(longest, depth);
        const std::size_t base = index ^ offset(units[index]);
        if (base >= groups) continue;
        for (std::uint32_t k = first[base]; k < first[base + 1]; ++k) {
            const std::size_t child = members[k];
            if (seen[child]) continue;
            seen[child] = true;
            pending.emplace_back(child, depth + 1);
        }
    }
    return longest;
}

PrecompiledCharsMap::Match PrecompiledCharsMap::longestPrefix(std::string_view text) const {
    Match best;
    if (units_.empty()) return best;
    std::size_t node = offset(units_[0]);
    const std::size_t end = std::min(text.size(), longestKey_);
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        node ^= c;
        if (node >= units_.size()) break;
        const std::uint32_t unit = units_[node];
        if (label(unit) != c) break;
        node ^= offset(unit);
        if (hasLeaf(unit)) {
            if (node >= units_.size()) break;
            best = Match{i + 1, value(units_[node])};
        }
    }
    return best;
}

std::string_view PrecompiledCharsMap::replacementAt(std::uint32_t at) const {
    if (at >= replacements_.size()) return {};
    std::string_view rest = std::string_view(replacements_).substr(at);
    return rest.substr(0, std::min(rest.find('\0'), rest.size()));
}

std::string PrecompiledCharsMap::normalize(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        if (const Match m = longestPrefix(rest); m.length > 0) {
            out += replacementAt(m.value);
            i += m.length;
            continue;
        }
        // Anything else is copied as it stands, one scalar at a time (ill-formed bytes as U+FFFD).
        std::size_t length = 0;
        const char32_t scalar = platform::Text::scalarAt(rest, 0, &length);
        if (scalar == U'\uFFFD' && !rest.starts_with("\xEF\xBF\xBD")) out += "\xEF\xBF\xBD";
        else out += rest.substr(0, length);
        i += std::max<std::size_t>(length, 1);
    }
    return out;
}

}  // namespace Hushmark
