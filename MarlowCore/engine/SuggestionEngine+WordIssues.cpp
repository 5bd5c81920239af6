// Split words: two neighbouring words that the model writes as one become one issue.
#include <algorithm>

#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "platform/foundation/Text.hpp"

namespace Text = platform::Text;

namespace marlow::engine {

namespace {

bool overlaps(const platform::Range& a, const platform::Range& b) {
    // Ranges that merely touch do not overlap: 0 to 3 and 3 to 5 give 3 < 3, which is false.
    return std::max(a.location, b.location) < std::min(a.end(), b.end());
}

bool onlySpacesAndTabs(std::string_view gap) {
    // An empty gap means that nothing separates the words, so there is no split to mend; a line
    // break or punctuation between them also rules the pair out.
    return !gap.empty() && gap.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

// A pair counts as split only if a model issue that overlaps either word proposes exactly the two
// words joined. The text is scanned in its own coordinates, while the model's ranges and the
// returned ones are shifted by leadingUTF16Offset.
std::vector<WritingIssue> SuggestionEngine::splitWordIssues(std::string_view text, std::size_t leadingUTF16Offset,
                                                            const std::vector<WritingIssue>& modelIssues) {
    std::vector<WritingIssue> issues;
    if (modelIssues.empty()) return issues;
    const auto* pattern = detail::wordPattern();
    if (!pattern) return issues;
    const auto found = detail::findWords(*pattern, text);
    if (found.size() < 2) return issues;

    auto shifted = [&](platform::Range r) { return platform::Range{r.location + static_cast<std::int64_t>(leadingUTF16Offset), r.length}; };
    std::optional<std::size_t> usedUp;
    for (std::size_t i = 0; i + 1 < found.size(); ++i) {
        // The second word of an accepted pair cannot open another, so no two resulting issues
        // share a word.
        if (usedUp == i) continue;
        const auto& first = found[i];
        const auto& second = found[i + 1];
        // Byte positions cut the text and UTF-16 positions go into the issues. The two differ as
        // soon as a character is not ASCII, so they must not be mixed.
        const auto gap = text.substr(first.bytes.end(), second.bytes.location - first.bytes.end());
        if (!onlySpacesAndTabs(gap)) continue;
        const std::string joined = std::string(first.text) + std::string(second.text);

        std::vector<std::string_view> candidates;
        // An issue spanning both words is collected twice, which does not matter because one
        // matching candidate is enough.
        for (const auto* word : {&first, &second})
            for (const auto& issue : modelIssues)
                if (issue.range && overlaps(*issue.range, shifted(word->utf16))) candidates.push_back(issue.replacement);
        // Case is ignored in the match, but the replacement keeps the letters as typed: "To day"
        // with the proposal "today" becomes "Today".
        const bool joins = std::any_of(candidates.begin(), candidates.end(), [&](std::string_view c) {
            return Text::equals(c, joined, Text::CompareOptions::caseInsensitive);
        });
        if (!joins) continue;
        WritingIssue issue;
        issue.word = std::string(text.substr(first.bytes.location, second.bytes.end() - first.bytes.location));
        issue.replacement = joined;
        issue.reason = "split word";
        // With an offset of 2, "to day" at units 4 to 10 gets location 6 and length 6; the length
        // includes the gap.
        issue.range = platform::Range{first.utf16.location + static_cast<std::int64_t>(leadingUTF16Offset),
                                       second.utf16.end() - first.utf16.location};
        issues.push_back(std::move(issue));
        usedUp = i + 1;
    }
    return issues;
}

std::vector<WritingIssue> SuggestionEngine::mergedIssues(const std::vector<WritingIssue>& modelIssues,
                                                         std::string_view trimmed, std::size_t leadingUTF16Offset) {
    auto splits = splitWordIssues(trimmed, leadingUTF16Offset, modelIssues);
    // Without splits the model's issues are returned in their own order, unsorted.
    if (splits.empty()) return modelIssues;
    std::vector<WritingIssue> merged;
    for (const auto& issue : modelIssues) {
        // A model issue that overlaps a split is replaced by it, so the same text is not reported
        // twice. Issues without a range are always kept. Every split has its range set, so it can
        // be dereferenced here.
        const bool covered = issue.range && std::any_of(splits.begin(), splits.end(), [&](const WritingIssue& s) {
                                 return overlaps(*issue.range, *s.range);
                             });
        if (!covered) merged.push_back(issue);
    }
    merged.insert(merged.end(), splits.begin(), splits.end());
    // Issues without a range sort as position 0. The sort is stable and splits were appended last,
    // so at equal positions the model's issues come first.
    std::stable_sort(merged.begin(), merged.end(), [](const WritingIssue& a, const WritingIssue& b) {
        return (a.range ? a.range->location : 0) < (b.range ? b.range->location : 0);
    });
    return merged;
}

}  // namespace marlow::engine
