/*
 * Carries styles from an original text to its corrected version, character by character.
 * CharacterKeys turns both texts into numbers, difference finds the shortest edit between them,
 * pairing matches the kept characters, and carriedOrigins gives the inserted ones a neighbour's
 * origin. align looks up the style at each origin and groups the characters into runs again, while
 * carriedCharacterOrigins offers the same steps for other kinds of token. No state outlives a
 * call.
 */
#include "MarlowCore/richtext/NotionRichText.hpp"

#include <algorithm>

#include "MarlowCore/richtext/CharacterKeys.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::richtext::NotionRichText {

namespace Text = platform::Text;

namespace {

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Two absent texts are equal. Identical bytes settle most of the rest before the canonical
    // comparison is needed.
    return !a || *a == *b || Text::equals(*a, *b);
}

// The seed is shifted into the result, so the order of the values counts: bold alone and italic
// alone mix differently.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

// A present but empty text already makes a style not plain. A new field has to be added here, in
// == and in hash together.
bool InlineStyle::isPlain() const {
    return !bold && !italic && !code && !strikethrough && !superscript && !underline && !spoiler && !link && !color &&
           !background && !fontSize && !fontFamily;
}

bool InlineStyle::operator==(const InlineStyle& o) const {
    return bold == o.bold && italic == o.italic && code == o.code && strikethrough == o.strikethrough &&
           superscript == o.superscript && underline == o.underline && spoiler == o.spoiler && sameText(link, o.link) &&
           sameText(color, o.color) && sameText(background, o.background) && sameText(fontSize, o.fontSize) &&
           sameText(fontFamily, o.fontFamily);
}

std::size_t InlineStyle::hash() const {
    std::size_t seed = 0;
    for (bool flag : {bold, italic, code, strikethrough, superscript, underline, spoiler})
        combine(seed, flag ? 1 : 0);
    for (const auto* text : {&link, &color, &background, &fontSize, &fontFamily}) {
        // The marker 0 or 1 keeps an absent text apart from a present empty one, as == does.
        if (!*text) {
            combine(seed, 0);
        } else {
            combine(seed, 1);
            combine(seed, std::hash<std::string>{}(Text::nfc(**text)));
        }
    }
    return seed;
}

bool Run::operator==(const Run& o) const { return style == o.style && (text == o.text || Text::equals(text, o.text)); }

// ---------------------------------------------------------------------------------------------
// Difference

std::optional<Difference> difference(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    // Signed, because diagonals (elements used of a minus elements used of b) can be negative.
    const auto n = static_cast<std::int64_t>(a.size());
    const auto m = static_cast<std::int64_t>(b.size());
    if (a.size() + b.size() > maxDifferenceElements) return std::nullopt;
    Difference out{std::vector<bool>(a.size()), std::vector<bool>(b.size())};
    if (n == 0 && m == 0) return out;

    const std::int64_t maxD = std::min<std::int64_t>(n + m, static_cast<std::int64_t>(maxEditDistance));
    const std::int64_t offset = maxD + 1;
    // Room for diagonals -maxD to maxD and one spare on each side for the neighbours: with maxD 2
    // there are 7 slots, and diagonals -2 to 2 sit at 1 to 5.
    std::vector<std::int32_t> v(static_cast<std::size_t>(2 * maxD + 3), 0);
    // The furthest points of every round d, for k = -d, -d + 2, ..., d, at d * (d + 1) / 2.
    std::vector<std::int32_t> trace;
    std::int64_t distance = -1;
    for (std::int64_t d = 0; d <= maxD && distance < 0; ++d) {
        // Each edit moves one diagonal up or down, so after d edits only diagonals of the same
        // parity as d can be reached.
        for (std::int64_t k = -d; k <= d; k += 2) {
            // x counts the elements used of a, and y those of b. Coming from k + 1 inserts an
            // element of b and leaves x alone; coming from k - 1 removes one of a and moves x on
            // by one.
            std::int64_t x;
            if (d == 0)
                x = 0;
            else if (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                x = v[offset + k + 1];
            else
                x = v[offset + k - 1] + 1;
            std::int64_t y = x - k;
            // Equal elements cost no edit, so the path follows them as far as they go.
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            // Overwriting in place is possible because this round reads only diagonals of the
            // other parity, which still hold the previous round.
            v[offset + k] = static_cast<std::int32_t>(x);
            trace.push_back(static_cast<std::int32_t>(x));
            if (x >= n && y >= m && distance < 0) distance = d;
        }
    }
    if (distance < 0) return std::nullopt;

    // Read the script back from the end.
    std::int64_t k = n - m;
    for (std::int64_t d = distance; d > 0; --d) {
        // Start of round d - 1 in the trace. For d = 3 it is 3, and diagonals -2, 0 and 2 are
        // found at 3, 4 and 5.
        const std::int64_t base = (d - 1) * d / 2;
        auto previous = [&](std::int64_t kk) { return static_cast<std::int64_t>(trace[base + (kk + d - 1) / 2]); };
        // Must decide exactly as the forward search did, or the way back would leave the path that
        // was found. For keys 1 2 3 against 1 3 the distance is 1 and the last diagonal is 1, so
        // the step is a removal from x = 1, which marks the 2.
        const bool insertion = k == -d || (k != d && previous(k - 1) < previous(k + 1));
        const std::int64_t prevK = insertion ? k + 1 : k - 1;
        const std::int64_t prevX = previous(prevK);
        const std::int64_t prevY = prevX - prevK;
        if (insertion) {
            if (prevY >= 0 && prevY < m) out.inserted[prevY] = true;
        } else {
            if (prevX >= 0 && prevX < n) out.removed[prevX] = true;
        }
        k = prevK;
    }
    return out;
}

// Both sides keep the same number of elements, so walking them together pairs them. With the
// second of three originals removed and nothing inserted, the slots are 0 and 2.
std::vector<std::optional<std::size_t>> pairing(const Difference& diff) {
    std::vector<std::optional<std::size_t>> slots(diff.inserted.size());
    std::size_t j = 0;
    const std::size_t n = diff.removed.size();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (diff.inserted[i]) continue;
        while (j < n && diff.removed[j]) ++j;
        if (j < n) slots[i] = j++;
    }
    return slots;
}

std::vector<std::optional<std::size_t>> carriedOrigins(const std::optional<Difference>& diff,
                                                       std::size_t correctedCount) {
    if (!diff) return std::vector<std::optional<std::size_t>>(correctedCount);
    auto slots = pairing(*diff);
    // After the forward pass only slots before the first kept element can be empty, and the
    // backward pass fills those: (none, 2, none, 5) becomes (none, 2, 2, 5) and then (2, 2, 2, 5).
    std::optional<std::size_t> last;
    for (auto& slot : slots) {
        if (slot)
            last = slot;
        else
            slot = last;
    }
    last.reset();
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
        if (*it)
            last = *it;
        else
            *it = last;
    }
    return slots;
}

std::vector<std::optional<std::size_t>> carriedCharacterOrigins(const std::vector<std::string>& origChars,
                                                                const std::vector<std::string>& corrected) {
    if (origChars.empty() || corrected.empty()) return std::vector<std::optional<std::size_t>>(corrected.size());
    // One object numbers both lists, so that the numbers can be compared with each other.
    CharacterKeys keys;
    auto a = keys.keys(origChars);
    auto b = keys.keys(corrected);
    return carriedOrigins(difference(a, b), corrected.size());
}

// ---------------------------------------------------------------------------------------------
// Runs

namespace {

// Distinct styles of the original runs; index 0 is always the plain style.
struct StyleTable {
    std::vector<InlineStyle> styles{InlineStyle{}};
    std::size_t index(const InlineStyle& style) {
        for (std::size_t i = 0; i < styles.size(); ++i)
            if (styles[i] == style) return i;
        styles.push_back(style);
        return styles.size() - 1;
    }
};

// Gives each stretch between whitespace the style most of its characters have, so a correction
// does not leave a word half styled. Whitespace keeps its own style.
void snapToWords(const std::vector<std::string_view>& chars, std::vector<std::size_t>& styleOf) {
    std::size_t i = 0;
    std::vector<std::pair<std::size_t, std::size_t>> counts;  // (style, count) in order of first use
    while (i < chars.size()) {
        if (Text::isWhitespace(chars[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < chars.size() && !Text::isWhitespace(chars[end])) ++end;
        counts.clear();
        for (std::size_t c = i; c < end; ++c) {
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == styleOf[c]; });
            if (it == counts.end())
                counts.emplace_back(styleOf[c], 1);
            else
                ++it->second;
        }
        // The strict comparison below lets the style used first win a tie: styles 1 1 0 0 become 1
        // 1 1 1.
        auto winner = counts.front();
        for (const auto& p : counts)
            if (p.second > winner.second) winner = p;
        for (std::size_t c = i; c < end; ++c) styleOf[c] = winner.first;
        i = end;
    }
}

}  // namespace

std::vector<Run> align(const std::vector<Run>& originalRuns, std::string_view corrected, bool snapWordBoundaries) {
    const auto correctedChars = Text::graphemes(corrected);
    if (correctedChars.empty()) return {};

    StyleTable table;
    std::vector<std::string_view> origChars;
    std::vector<std::size_t> origStyle;
    for (const auto& run : originalRuns) {
        if (run.text.empty()) continue;
        const std::size_t style = table.index(run.style);
        for (auto g : Text::graphemes(run.text)) {
            // A view into the run's text, so originalRuns must outlive the alignment.
            origChars.push_back(g);
            origStyle.push_back(style);
        }
    }
    if (origChars.empty()) return {Run{std::string(corrected), InlineStyle{}}};

    CharacterKeys keys;
    auto a = keys.keys(origChars);
    auto b = keys.keys(correctedChars);
    const auto origins = carriedOrigins(difference(a, b), correctedChars.size());

    std::vector<std::size_t> styleOf(correctedChars.size(), 0);  // an empty slot is plain
    for (std::size_t i = 0; i < origins.size(); ++i)
        if (origins[i]) styleOf[i] = origStyle[*origins[i]];
    // Has to come before the grouping, which starts a new run wherever the style changes.
    if (snapWordBoundaries) snapToWords(correctedChars, styleOf);

    std::vector<Run> out;
    std::size_t currentStyle = 0;
    for (std::size_t i = 0; i < correctedChars.size(); ++i) {
        // currentStyle means nothing until there is a run, so the first character opens one even
        // when its style is 0.
        if (!out.empty() && styleOf[i] == currentStyle) {
            out.back().text.append(correctedChars[i]);
        } else {
            currentStyle = styleOf[i];
            out.push_back(Run{std::string(correctedChars[i]), table.styles[currentStyle]});
        }
    }
    return out;
}

std::vector<Run> coalesce(const std::vector<Run>& runs) {
    std::vector<Run> out;
    for (const auto& run : runs) {
        if (run.text.empty()) continue;
        // Compares with the last run kept, not the last one read, so equal runs with an empty one
        // between them still merge.
        if (!out.empty() && out.back().style == run.style)
            out.back().text += run.text;
        else
            out.push_back(run);
    }
    return out;
}

}  // namespace marlow::richtext::NotionRichText
