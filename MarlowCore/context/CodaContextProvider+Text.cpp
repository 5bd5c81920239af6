/*
 * Converts carets between a count that skips invisible units and indices into the field value, and
 * finds a caret from text alone. The public functions take UTF-8, convert it to UTF-16 and work on
 * units, because the offsets count units. Two routes lead to a caret: diffCaret compares two
 * visible texts, and its result needs alignedCaretOffset to become a value index;
 * anchoredCaretOffset starts from the aligned offset and looks nearby for the text read back in
 * front of the caret.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "MarlowCore/context/CodaContextProvider.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace {

namespace Text = platform::Text;

// The units Coda's caret offsets do not count.
bool isUncounted(char16_t u) {
    return u == 0x200B || u == 0x200C || u == 0x2060 || u == 0xFEFF || u == 0xFFFC || u == 0x00A0;
}

std::u16string withoutUnits(std::string_view text, bool (*drop)(char16_t)) {
    std::u16string units = Text::toUTF16(text);
    std::erase_if(units, drop);
    return units;
}

std::u16string squashedUnits(std::u16string units) {
    std::erase_if(units, [](char16_t u) { return isUncounted(u) || u == u' ' || u == u'\t' || u == u'\n' || u == u'\r'; });
    return units;
}

// Stops right after the counted unit that reaches the offset, before any uncounted units that
// follow it. For "a", U+200B, "b", "c", offset 1 gives index 1 and offset 2 gives index 3; an
// offset beyond the counted units gives the end.
std::int64_t alignedIn(const std::u16string& value, std::int64_t caretOffset) {
    if (caretOffset < 1) return 0;
    std::int64_t counted = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (counted >= caretOffset) return static_cast<std::int64_t>(i);
        if (!isUncounted(value[i])) ++counted;
    }
    return static_cast<std::int64_t>(value.size());
}

// Collects backwards from the end so that skipped units do not use up the count, then restores the
// order.
std::u16string padFreeTailIn(const std::u16string& value, std::int64_t endIndex, std::int64_t count) {
    if (count <= 0) return {};
    std::int64_t end = std::clamp<std::int64_t>(endIndex, 0, static_cast<std::int64_t>(value.size()));
    std::u16string collected;
    for (std::int64_t i = end - 1; i >= 0 && static_cast<std::int64_t>(collected.size()) < count; --i)
        if (!isUncounted(value[static_cast<std::size_t>(i)])) collected.push_back(value[static_cast<std::size_t>(i)]);
    std::reverse(collected.begin(), collected.end());
    return collected;
}

}  // namespace

std::string CodaContextProvider::canonicalValue(std::string_view value) {
    return Text::toUTF8(withoutUnits(value, [](char16_t u) { return u == 0xFEFF || u == 0xFFFC; }));
}

std::string CodaContextProvider::visualText(std::string_view text) {
    return Text::toUTF8(withoutUnits(text, [](char16_t u) { return u == 0x200B || u == 0x200C || u == 0x2060 || u == 0x00A0; }));
}

std::string CodaContextProvider::visualTrimmedForDiff(std::string_view text) {
    // The uncounted units go first, so a line break followed only by a zero-width space still
    // counts as trailing and is removed.
    std::string visual = visualText(text);
    while (!visual.empty() && (visual.back() == '\n' || visual.back() == '\r')) visual.pop_back();
    return visual;
}

std::string CodaContextProvider::squashed(std::string_view text) { return Text::toUTF8(squashedUnits(Text::toUTF16(text))); }

std::int64_t CodaContextProvider::alignedCaretOffset(std::string_view value, std::int64_t caretOffset) {
    return alignedIn(Text::toUTF16(value), caretOffset);
}

std::string CodaContextProvider::padFreeTail(std::string_view value, std::int64_t endIndex, std::int64_t count) {
    return Text::toUTF8(padFreeTailIn(Text::toUTF16(value), endIndex, count));
}

std::optional<std::int64_t> CodaContextProvider::anchoredCaretOffset(std::string_view value, std::int64_t caretOffset,
                                                                     std::int64_t searchRadius, const RangeReader& readString) {
    if (caretOffset < 1) return 0;
    const std::u16string units = Text::toUTF16(value);
    if (units.empty()) return std::nullopt;
    const std::int64_t readLength = std::min<std::int64_t>(caretOffset, 60);
    if (!readString) return std::nullopt;
    const auto read = readString(platform::Range{caretOffset - readLength, readLength});
    if (!read || read->empty()) return std::nullopt;
    const std::u16string readUnits = Text::toUTF16(*read);
    // Spaces and line breaks may differ between the text read back and the value, so both sides
    // are compared squashed. A read of blanks alone leaves no key and could match anywhere, hence
    // no answer.
    const std::u16string key = squashedUnits(readUnits);
    if (key.empty()) return std::nullopt;
    // Wider than the read itself, because squashing the tail also removes blanks: a read of 20
    // units looks at up to 92.
    const auto window = static_cast<std::int64_t>(readUnits.size()) * 3 + 32;
    const auto length = static_cast<std::int64_t>(units.size());
    const std::int64_t base = std::clamp<std::int64_t>(alignedIn(units, caretOffset), 0, length);
    const bool readEndsInSpace = readUnits.back() == u' ' || readUnits.back() == u'\t';

    auto matchesAt = [&](std::int64_t candidate) {
        if (candidate < 0 || candidate > length) return false;
        const std::u16string tail = squashedUnits(padFreeTailIn(units, candidate, window));
        return tail.size() >= key.size() && tail.compare(tail.size() - key.size(), key.size(), key) == 0;
    };
    std::optional<std::int64_t> match;
    // The nearest candidate wins, and at equal distance the one on the left.
    for (std::int64_t distance = 0; distance <= searchRadius && !match; ++distance) {
        if (distance == 0) {
            if (matchesAt(base)) match = base;
        } else if (matchesAt(base - distance)) {
            match = base - distance;
        } else if (matchesAt(base + distance)) {
            match = base + distance;
        }
    }
    if (!match) return std::nullopt;
    // The key has lost its trailing blank, so a match may end in front of it. With "foo " read and
    // "foo bar" as the value, a match at 3 moves on to 4, where the caret really follows the
    // space.
    if (readEndsInSpace) {
        std::int64_t at = *match;
        while (at < length) {
            const char16_t u = units[static_cast<std::size_t>(at)];
            if (u != u' ' && u != u'\t' && !isUncounted(u)) break;
            ++at;
        }
        match = at;
    }
    return match;
}

std::int64_t CodaContextProvider::diffCaret(std::string_view oldText, std::string_view newText) {
    const std::u16string a = Text::toUTF16(oldText);
    const std::u16string b = Text::toUTF16(newText);
    if (a.empty()) return static_cast<std::int64_t>(b.size());
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t prefix = 0;
    while (prefix < n && a[prefix] == b[prefix]) ++prefix;
    // The suffix may not reach into the prefix, or repeated letters would be counted twice. From
    // "abc" to "abXc" the prefix is 2 and the suffix 1, giving 4 - 1 = 3, just after the X; from
    // "aa" to "aaa" the prefix takes both letters and the answer is 3.
    std::size_t suffix = 0;
    while (suffix < n - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) ++suffix;
    return static_cast<std::int64_t>(b.size() - suffix);
}

}  // namespace marlow::context
