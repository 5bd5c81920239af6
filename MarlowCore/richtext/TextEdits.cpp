#include "MarlowCore/richtext/TextEdits.hpp"

#include <algorithm>

#include "platform/foundation/Text.hpp"

namespace marlow::richtext {
namespace {

namespace Text = platform::Text;

// A text as UTF-16 units with a flag per offset (0 … length) telling whether a character
// (grapheme cluster) boundary falls there.
struct Units {
    std::u16string units;
    std::vector<bool> boundary;

    explicit Units(std::string_view text) : units(Text::toUTF16(text)), boundary(units.size() + 1, false) {
        Text::UTF16Index index{std::string(text)};
        for (auto byte : Text::graphemeBoundaries(text)) boundary[index.utf16Offset(byte)] = true;
        boundary[0] = true;
        boundary[units.size()] = true;
    }
    std::int64_t size() const { return static_cast<std::int64_t>(units.size()); }
    std::string slice(std::int64_t from, std::int64_t to) const {
        return Text::toUTF8(std::u16string_view(units).substr(static_cast<std::size_t>(from),
                                                                static_cast<std::size_t>(to - from)));
    }
};

// A changed stretch in both texts: old [oldStart, oldEnd) becomes new [newStart, newEnd).
struct Span {
    std::int64_t oldStart, oldEnd, newStart, newEnd;
};

// Outside a span the two texts hold the same units, so a span can widen in step on both sides
// until both of its edges are character boundaries in both texts.
void widenToBoundaries(Span& span, const Units& a, const Units& b) {
    while (span.oldStart > 0 && span.newStart > 0 && !(a.boundary[span.oldStart] && b.boundary[span.newStart])) {
        --span.oldStart;
        --span.newStart;
    }
    while (span.oldEnd < a.size() && span.newEnd < b.size() && !(a.boundary[span.oldEnd] && b.boundary[span.newEnd])) {
        ++span.oldEnd;
        ++span.newEnd;
    }
}

MinimalEdit editOf(const Span& span, const Units& a, const Units& b) {
    return {{span.oldStart, span.oldEnd - span.oldStart}, b.slice(span.newStart, span.newEnd)};
}

std::optional<MinimalEdit> singleEdit(const Units& a, const Units& b) {
    const std::int64_t n = a.size(), m = b.size();
    std::int64_t p = 0;
    while (p < n && p < m && a.units[p] == b.units[p]) ++p;
    std::int64_t s = 0;
    if (n - p > 0)
        while (s < m - p && s < n - p && a.units[n - 1 - s] == b.units[m - 1 - s]) ++s;
    Span span{p, n - s, p, m - s};
    widenToBoundaries(span, a, b);
    if (span.oldEnd == span.oldStart && span.newEnd == span.newStart) return std::nullopt;
    return editOf(span, a, b);
}

}  // namespace

std::optional<MinimalEdit> minimalEdit(std::string_view original, std::string_view corrected) {
    return singleEdit(Units(original), Units(corrected));
}

std::vector<MinimalEdit> minimalEdits(std::string_view original, std::string_view corrected, std::int64_t minKeep) {
    const Units a(original), b(corrected);
    const std::int64_t n = a.size(), m = b.size();
    if (n == 0 && m == 0) return {};
    constexpr std::int64_t tableLimit = 2000;
    if (n > tableLimit || m > tableLimit) {
        auto one = singleEdit(a, b);
        return one ? std::vector<MinimalEdit>{*one} : std::vector<MinimalEdit>{};
    }

    // Longest common subsequence lengths of the suffixes, L[i][j] for old from i and new from j.
    const std::size_t width = static_cast<std::size_t>(m) + 1;
    std::vector<std::uint16_t> table((static_cast<std::size_t>(n) + 1) * width, 0);
    auto L = [&](std::int64_t i, std::int64_t j) -> std::uint16_t& {
        return table[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j)];
    };
    for (std::int64_t i = n - 1; i >= 0; --i)
        for (std::int64_t j = m - 1; j >= 0; --j)
            L(i, j) = a.units[i] == b.units[j] ? static_cast<std::uint16_t>(L(i + 1, j + 1) + 1)
                                               : std::max(L(i + 1, j), L(i, j + 1));

    enum class Op : std::uint8_t { keep, insert, remove };
    std::vector<Op> ops;
    ops.reserve(static_cast<std::size_t>(n + m));
    {
        std::int64_t i = 0, j = 0;
        while (i < n && j < m) {
            if (a.units[i] == b.units[j]) {
                ops.push_back(Op::keep);
                ++i, ++j;
            } else if (L(i + 1, j) < L(i, j + 1)) {
                ops.push_back(Op::insert);
                ++j;
            } else {
                ops.push_back(Op::remove);
                ++i;
            }
        }
        for (; i < n; ++i) ops.push_back(Op::remove);
        for (; j < m; ++j) ops.push_back(Op::insert);
    }

    // Keep runs of at least minKeep units anchor; every stretch between anchors is one changed span.
    std::vector<bool> anchored(ops.size(), false);
    for (std::size_t k = 0; k < ops.size();) {
        if (ops[k] != Op::keep) {
            ++k;
            continue;
        }
        std::size_t end = k;
        while (end < ops.size() && ops[end] == Op::keep) ++end;
        if (static_cast<std::int64_t>(end - k) >= minKeep) std::fill(anchored.begin() + k, anchored.begin() + end, true);
        k = end;
    }

    std::vector<Span> spans;
    std::int64_t i = 0, j = 0;
    std::optional<Span> open;
    for (std::size_t k = 0; k < ops.size(); ++k) {
        if (anchored[k]) {
            if (open) spans.push_back(*open), open.reset();
            ++i, ++j;
            continue;
        }
        if (!open) open = Span{i, i, j, j};
        if (ops[k] != Op::insert) ++i;
        if (ops[k] != Op::remove) ++j;
        open->oldEnd = i;
        open->newEnd = j;
    }
    if (open) spans.push_back(*open);

    // Widen each span to character boundaries; spans that then meet become one.
    std::vector<Span> merged;
    for (auto span : spans) {
        widenToBoundaries(span, a, b);
        if (!merged.empty() && span.oldStart <= merged.back().oldEnd) {
            merged.back().oldEnd = std::max(merged.back().oldEnd, span.oldEnd);
            merged.back().newEnd = std::max(merged.back().newEnd, span.newEnd);
        } else {
            merged.push_back(span);
        }
    }

    std::vector<MinimalEdit> edits;
    for (const auto& span : merged) {
        auto edit = editOf(span, a, b);
        if (edit.range.length == 0 && edit.replacement.empty()) continue;
        edits.push_back(std::move(edit));
    }
    return edits;
}

}  // namespace marlow::richtext
