#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Replacement plans for Facebook's composer that leave its mention elements (spellcheck="false")
// untouched: the composer HTML read into text and mention segments, the text to write after a
// leading mention, or the new text around a single mention. Pure functions; nothing means no
// safe plan.
namespace marlow::richtext::FacebookRichText {

struct Segment {
    std::string text;  // visible text, entities decoded ("&nbsp;" is U+00A0)
    bool isMention = false;
    bool operator==(const Segment&) const = default;
};

struct TailPlan {
    int deleteCount = 0;  // characters to remove from the end of the paragraph
    std::string body;
    bool operator==(const TailPlan&) const = default;
};

struct SplitPlan {
    std::string head;
    std::string tail;
    bool operator==(const SplitPlan&) const = default;
};

std::vector<Segment> mentionSegments(std::string_view html);
std::optional<std::string> protectedMentionPrefix(std::string_view html);
std::optional<TailPlan> tailReplace(std::string_view paragraph, std::string_view finalText,
                                    std::string_view protectedPrefix);
std::optional<SplitPlan> mentionSplitReplace(std::string_view head, std::string_view tag, std::string_view tail,
                                             std::string_view finalText);
bool sameParagraph(std::string_view a, std::string_view b);

}  // namespace marlow::richtext::FacebookRichText
