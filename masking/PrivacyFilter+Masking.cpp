// Span selection, masking and restore.
#include <algorithm>
#include <array>
#include <map>

#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace Hushmark {

namespace Text = platform::Text;

namespace {

constexpr std::array<std::string_view, 10> spanTrimLeading = {"(", "[", "{", "\"", "'",
                                                              "\u201C", "\u2018", "\u00AB", "\u00BF", "\u00A1"};
constexpr std::array<std::string_view, 15> spanTrimTrailing = {".", ",", "?", "!", ";", ":", "\u2026", ")",
                                                               "]", "}", "\"", "'", "\u201D", "\u2019", "\u00BB"};

template <std::size_t N>
bool inSet(const std::array<std::string_view, N>& set, std::string_view character) {
    return std::find(set.begin(), set.end(), character) != set.end();
}

// The characters (grapheme clusters) of a text with their byte offsets, for work in character offsets.
struct Characters {
    explicit Characters(std::string_view text) : text(text), bounds(Text::graphemeBoundaries(text)) {}
    std::int64_t count() const { return std::int64_t(bounds.size()) - 1; }
    std::string_view at(std::int64_t i) const { return text.substr(bounds[i], bounds[i + 1] - bounds[i]); }
    std::size_t byteOffset(std::int64_t i) const { return bounds[std::size_t(std::clamp<std::int64_t>(i, 0, count()))]; }
    std::string_view text;
    std::vector<std::size_t> bounds;
};

std::optional<std::pair<std::int64_t, std::int64_t>> trim(const Characters& chars, std::int64_t start, std::int64_t end) {
    const std::int64_t n = chars.count();
    std::int64_t s = std::max<std::int64_t>(0, std::min(start, n));
    std::int64_t e = std::max<std::int64_t>(0, std::min(end, n));
    if (s >= e) return std::nullopt;
    while (s < e && (Text::isWhitespace(chars.at(s)) || inSet(spanTrimLeading, chars.at(s)))) ++s;
    if (s == e) return std::nullopt;
    while (e > s && (Text::isWhitespace(chars.at(e - 1)) || inSet(spanTrimTrailing, chars.at(e - 1)))) --e;
    // A character that only trails (a full stop, say) can be all that was left.
    if (s == e) return std::nullopt;
    return std::pair{s, e};
}

const std::optional<platform::Regex>& unresolvedTokenRegex() {
    static const std::optional<platform::Regex> regex = [] {
        auto r = platform::Regex::make("\\[[A-Z0-9_]+_[0-9]+\\]");
        return r ? std::optional<platform::Regex>(std::move(*r)) : std::nullopt;
    }();
    return regex;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> PrivacyFilter::trimSpan(std::string_view text, std::int64_t start,
                                                                             std::int64_t end) {
    return trim(Characters(text), start, end);
}

std::vector<PrivacyFilter::LabelledSpan> PrivacyFilter::dropProtectedSpans(std::string_view text,
                                                                           const std::vector<LabelledSpan>& spans,
                                                                           const std::set<std::string>& protecting) {
    if (protecting.empty()) return spans;
    std::vector<Word> protectedWords;
    for (Word& w : splitWords(text))
        if (protecting.contains(w.text)) protectedWords.push_back(std::move(w));
    if (protectedWords.empty()) return spans;
    const Characters chars(text);
    std::vector<LabelledSpan> out;
    for (const LabelledSpan& span : spans) {
        std::vector<const Word*> overlapping;
        for (const Word& w : protectedWords)
            if (w.charStart < span.end && span.start < w.charEnd) overlapping.push_back(&w);
        if (overlapping.empty()) {
            out.push_back(span);
            continue;
        }
        std::int64_t cursor = span.start;
        for (const Word* w : overlapping) {
            if (auto kept = trim(chars, cursor, w->charStart)) out.push_back({kept->first, kept->second, span.label});
            cursor = std::max(cursor, w->charEnd);
        }
        if (auto kept = trim(chars, cursor, span.end)) out.push_back({kept->first, kept->second, span.label});
    }
    return out;
}

std::string PrivacyFilter::placeholderKey(std::string_view label) {
    std::string key;
    const std::string upper = Text::uppercased(label);
    for (std::string_view character : Text::graphemes(upper)) {
        if (Text::isLetter(character) || Text::isNumber(character)) key += character;
        else key += '_';
    }
    return key;
}

PrivacyFilter::Sanitized PrivacyFilter::mask(std::string_view text, const std::vector<LabelledSpan>& spans) {
    // Spans are ordered through their indices; only the merged ones are copied.
    std::vector<std::size_t> order(spans.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return spans[a].start < spans[b].start; });
    struct Merged {
        std::int64_t start, end;
        const std::string* label;
    };
    std::vector<Merged> merged;
    for (std::size_t i : order) {
        const LabelledSpan& span = spans[i];
        if (!merged.empty() && merged.back().end >= span.start) merged.back().end = std::max(merged.back().end, span.end);
        else merged.push_back({span.start, span.end, &span.label});
    }
    std::vector<std::string> placeholders;
    placeholders.reserve(merged.size());
    // Keys are worked out once per label, not once per span; labels that share a key share its count.
    std::map<std::string_view, const std::string*> keys;
    std::map<std::string, int> counters;
    for (const Merged& span : merged) {
        auto [key, added] = keys.try_emplace(*span.label, nullptr);
        if (added) key->second = &counters.try_emplace(placeholderKey(*span.label), 0).first->first;
        placeholders.push_back("[" + *key->second + "_" + std::to_string(++counters[*key->second]) + "]");
    }
    // From the last span back, so that earlier offsets stay valid.
    const Characters chars(text);
    Sanitized result{std::string(text), {}};
    for (std::size_t i = merged.size(); i-- > 0;) {
        const std::size_t from = chars.byteOffset(merged[i].start);
        const std::size_t to = chars.byteOffset(merged[i].end);
        if (from >= to) continue;
        result.restore[placeholders[i]] = std::string(text.substr(from, to - from));
        result.text.replace(from, to - from, placeholders[i]);
    }
    return result;
}

namespace {

// Unicode scalars in UTF-8: every byte that does not continue a sequence.
std::size_t utf8ScalarCount(std::string_view bytes) {
    std::size_t n = 0;
    for (const char b : bytes) n += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
    return n;
}

// The restored text built piece by piece; with a limit, it gives up as soon as the text passes it.
struct RestoredText {
    std::optional<std::size_t> limit;
    std::string out;
    std::size_t scalars = 0;

    bool append(std::string_view piece) {
        if (limit) {
            scalars += utf8ScalarCount(piece);
            if (scalars > *limit) return false;
        }
        out += piece;
        return true;
    }
};

std::optional<std::string> restoreWithin(std::string_view text, const RestoreMap& restore, std::optional<std::size_t> limit) {
    RestoredText restored{limit, {}, 0};
    if (restore.empty()) {
        if (!restored.append(text)) return std::nullopt;
        return std::move(restored.out);
    }
    const auto& unresolved = unresolvedTokenRegex();
    // No key is longer than this: the search for a key's "]" never goes further, so a long run of
    // "[" costs linear time.
    std::size_t longestKey = 0;
    for (const auto& [key, value] : restore) longestKey = std::max(longestKey, key.size());
    auto isTokenChar = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    restored.out.reserve(limit ? std::min(text.size(), *limit) : text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('[', i);
        if (open == std::string_view::npos) break;
        if (!restored.append(text.substr(i, open - i))) return std::nullopt;
        // A placeholder runs from "[" to the first "]"; keys never hold brackets.
        const std::string_view window = text.substr(open + 1, longestKey > 1 ? longestKey - 1 : 0);
        if (const std::size_t end = window.find(']'); end != std::string_view::npos) {
            const std::string_view candidate = text.substr(open, end + 2);
            if (candidate.find('[', 1) == std::string_view::npos) {
                if (auto it = restore.find(std::string(candidate)); it != restore.end()) {
                    if (!restored.append(it->second)) return std::nullopt;
                    i = open + candidate.size();
                    continue;
                }
            }
        }
        // A placeholder nobody issued is dropped. Its characters never include "[", so each scan
        // stops at the next one and the scans never overlap.
        std::size_t close = open + 1;
        while (close < text.size() && isTokenChar(text[close])) ++close;
        if (close < text.size() && text[close] == ']') {
            const std::string_view candidate = text.substr(open, close + 1 - open);
            if (unresolved && unresolved->matchesWhole(candidate)) {
                i = close + 1;
                continue;
            }
        }
        if (!restored.append("[")) return std::nullopt;
        i = open + 1;
    }
    if (i < text.size() && !restored.append(text.substr(i))) return std::nullopt;
    return std::move(restored.out);
}

}  // namespace

std::string PrivacyFilter::restore(std::string_view text, const RestoreMap& restore) {
    return *restoreWithin(text, restore, std::nullopt);
}

std::optional<std::string> PrivacyFilter::restore(std::string_view text, const RestoreMap& restore, std::size_t maxScalars) {
    return restoreWithin(text, restore, maxScalars);
}

std::optional<PrivacyFilter::Sanitized> PrivacyFilter::sanitizeNow(std::string_view input,
                                                                   const std::set<std::string>& protecting,
                                                                   bool userNameMasking) {
    auto detection = detectNow(input, userNameMasking);
    if (!detection) return std::nullopt;
    const Characters chars(detection->text);
    std::vector<LabelledSpan> spans;
    spans.reserve(detection->spans.size());
    // The model reports a span once for each label it passes under, one right after the other.
    // Only the first of those can lend its label to a placeholder (merging keeps the label of the
    // first span among those that start alike), and trimming and protected words look at offsets
    // alone, so the repeats are dropped here rather than carried through every later step.
    const Span* previous = nullptr;
    for (const Span& span : detection->spans) {
        if (previous && previous->start == span.start && previous->end == span.end) continue;
        previous = &span;
        auto trimmed = trim(chars, span.start, span.end);
        if (!trimmed) continue;
        spans.push_back({trimmed->first, trimmed->second, piiLabels_[std::size_t(span.labelIdx)]});
    }
    if (!protecting.empty()) spans = dropProtectedSpans(detection->text, spans, protecting);
    if (spans.empty()) return Sanitized{std::move(detection->text), {}};
    Sanitized result = mask(detection->text, spans);
    if (logging_.debug) {
        debug("privacy masked (" + std::to_string(Text::graphemeCount(result.text)) + " chars, " +
              std::to_string(result.restore.size()) + " tokens): " + std::string(Text::prefixGraphemes(result.text, 400)));
    }
    return result;
}

}  // namespace Hushmark
