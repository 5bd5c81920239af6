/*
 * Turns a completion and its corrections into the strings the popup draws: the committed text, the
 * ghost after it and the ranges of corrected words. The committed text comes from the final text
 * when that can be split, otherwise from the original with its corrections applied and the
 * replaced suffix cut off.
 */
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/insertion/EditPlanning.hpp"
#include "MarlowCore/overlay/GhostRenderer.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::overlay {

namespace {

// The text without its last `units` UTF-16 units. A count that would end inside a surrogate pair
// or a grapheme cuts at the grapheme boundary before that point, so no character is split.
std::string droppingSuffixUTF16(std::string_view text, std::size_t units) {
    const std::size_t length = platform::Text::utf16Length(text);
    // A count longer than the text cuts nothing. For an "a" followed by one emoji of two units, a
    // count of 1 points into the surrogate pair, snaps down to byte 1 and leaves "a".
    if (units == 0 || units > length) return std::string(text);
    std::size_t cut = platform::Text::byteOffset(text, length - units, platform::Text::Snap::down);
    cut = platform::Text::graphemeBoundaryAtOrBefore(text, cut);
    return std::string(text.substr(0, cut));
}

}  // namespace

GhostRenderer::Composed GhostRenderer::composeCandidate(std::string_view originalText, const std::vector<engine::WritingIssue>& issues,
                                                        const engine::CompletionResult& completion, std::string_view finalText) {
    Composed out;
    out.ghost = completion.replacement + completion.ghost;
    std::optional<std::string> committed;
    // With a suffix to replace, the final text is passed over: the suffix has to leave the
    // committed text, as the ghost begins with its replacement.
    if (!finalText.empty() && completion.replaceSuffixLen == 0)
        committed = engine::SuggestionEngine::committedFromFinal(finalText, out.ghost);
    if (!committed) {
        std::string corrected = insertion::correctionApplyPlan(originalText, issues).correctedText;
        if (completion.replaceSuffixLen > 0) corrected = droppingSuffixUTF16(corrected, static_cast<std::size_t>(completion.replaceSuffixLen));
        committed = std::move(corrected);
    }
    out.committed = richtext::SlackRichText::withoutUnrenderableListMarker(*committed);
    const auto newline = originalText.rfind('\n');
    const std::string_view lastLine = newline == std::string_view::npos ? originalText : originalText.substr(newline + 1);
    // The marker is taken off both sides, so dropping it does not by itself count as a correction.
    const std::string typedLastLine = richtext::SlackRichText::withoutUnrenderableListMarker(lastLine);
    if (!issues.empty() || out.committed != typedLastLine)
        out.correctedRanges = engine::SuggestionEngine::correctedWordRanges(typedLastLine, out.committed, std::nullopt);
    out.alternateGhost = completion.alternateGhost;
    out.primaryTag = completion.primaryTag;
    out.alternateTag = completion.alternateTag;
    return out;
}

}  // namespace marlow::overlay
