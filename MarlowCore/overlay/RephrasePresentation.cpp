/*
 * Classifies a finished rephrase as a change, no change or a failure, and supplies the text the
 * popup body shows for it. Both decisions rest on the same candidate, composed by GhostRenderer
 * from the original text, the ranged corrections and the result. That candidate is compared with
 * the paragraph as the user sees it, which visibleInput rebuilds from the rich runs when exactly
 * one block fits the plain value. Text is compared in its comparisonForm, so differences in
 * spacing or line endings do not count as a change.
 */
#include "MarlowCore/overlay/RephrasePresentation.hpp"

#include "MarlowCore/overlay/GhostRenderer.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::overlay::RephrasePresentations {

namespace Text = platform::Text;
using richtext::InlineEmojiRepair::Run;

namespace {

constexpr std::string_view failedMessage = "Couldn\u2019t rephrase. Try again.";

bool same(std::string_view a, std::string_view b) { return Text::equals(comparisonForm(a), comparisonForm(b)); }

// An empty ghost alone does not mean there is no edit: a replaced suffix or a correction counts
// too.
bool carriesChange(const engine::CompletionResult& r) { return !r.ghost.empty() || r.replaceSuffixLen != 0 || !r.corrections.empty(); }

// The text the popup would draw for the result.
std::string candidateText(const engine::CompletionResult& result, std::string_view originalText) {
    std::vector<engine::WritingIssue> ranged;
    for (const auto& issue : result.corrections)
        if (issue.range) ranged.push_back(issue);
    const auto composed = GhostRenderer::composeCandidate(originalText, ranged, result, result.finalText);
    return composed.committed + composed.ghost;
}

}  // namespace

std::string comparisonForm(std::string_view text) {
    // Matches no-break and other space separators but not tabs or newlines, so line structure
    // survives the collapse.
    static const platform::Regex spaces = *platform::Regex::make(R"([\p{Zs}]+)");
    std::string s = richtext::SlackRichText::withoutUnrenderableListMarker(text);
    // The pair goes first; replacing a lone "\r" before it would turn each "\r\n" into two
    // newlines.
    s = Text::replacingOccurrences(s, "\r\n", "\n");
    s = Text::replacingOccurrences(s, "\r", "\n");
    s = spaces.replacingAll(s, std::string_view(" "));
    return std::string(Text::trimmed(s));
}

std::optional<std::string> message(RephrasePresentation presentation) {
    switch (presentation) {
        case RephrasePresentation::changed: return std::nullopt;
        case RephrasePresentation::unchanged: return "Nothing to rephrase";
        case RephrasePresentation::failed: return std::string(failedMessage);
    }
    return std::nullopt;
}

RephrasePresentation resolve(const engine::CompletionResult& result, std::string_view originalText, std::string_view currentInput,
                             const std::vector<Run>& runs) {
    // A blank field fails even when the result carries an edit.
    if (comparisonForm(currentInput).empty()) return RephrasePresentation::failed;
    if (carriesChange(result)) {
        const std::string candidate = candidateText(result, originalText);
        const auto visible = visibleInput(currentInput, runs);
        // Without a unique block match the plain value stands in for what is displayed.
        const std::string displayed = visible ? visible->text : std::string(currentInput);
        if (!same(candidate, displayed)) return RephrasePresentation::changed;
        // The words are equal, but the field still holds a repeated shortcode that only a rewrite
        // removes.
        if (visible && visible->requiresHostRepair) return RephrasePresentation::changed;
        return RephrasePresentation::unchanged;
    }
    if (!result.rephraseUnchanged) return RephrasePresentation::failed;
    // "Unchanged" was judged on the original text, so it holds only while the field still has that
    // text.
    return same(originalText, currentInput) ? RephrasePresentation::unchanged : RephrasePresentation::failed;
}

std::string bodyText(RephrasePresentation presentation, const engine::CompletionResult& result, std::string_view originalText,
                     std::string_view currentInput, const std::vector<Run>& runs) {
    // Tested before the edit, since resolve can report a failure for a result that carries one.
    if (presentation == RephrasePresentation::failed) return std::string(failedMessage);
    if (carriesChange(result)) return candidateText(result, originalText);
    if (auto paragraph = visibleInputParagraph(currentInput, runs)) return *paragraph;
    return std::string(currentInput);
}

std::optional<VisibleInput> visibleInput(std::string_view matching, const std::vector<Run>& runs) {
    const std::string target = comparisonForm(matching);
    // Blocks between block breaks; no runs give one empty block.
    std::vector<std::vector<Run>> blocks(1);
    for (const auto& run : runs) {
        if (run.kind == Run::Kind::blockBreak) blocks.emplace_back();
        else blocks.back().push_back(run);
    }
    // An entry: nothing usable (nullopt inside) or a visible input.
    std::vector<std::optional<VisibleInput>> entries;
    for (const auto& block : blocks) {
        std::string raw, visible;
        std::vector<std::string> imageTexts;
        bool allNamed = true, hasImage = false, repaired = false;
        std::optional<std::string> previousName;
        for (const auto& run : block) {
            if (run.kind == Run::Kind::image) {
                hasImage = true;
                if (auto name = richtext::InlineEmojiRepair::visibleText(run.string)) {
                    visible += *name;
                    imageTexts.push_back(*name);
                    previousName = *name;
                } else {
                    // An image without a name leaves the visible text incomplete, which bars the
                    // whole block from yielding an input.
                    allNamed = false;
                    previousName.reset();
                }
                continue;
            }
            const std::string& t = run.string;
            raw += t;
            bool stripped = false;
            // Only a colon-wrapped name can be repeated as text; an emoji character, or "::" with
            // nothing inside, is left alone.
            if (previousName && previousName->size() > 2 && previousName->front() == ':' && previousName->back() == ':') {
                const std::string_view full = *previousName;
                const std::string_view open = full.substr(0, full.size() - 1);
                // The full name is tried before the one lacking its last colon. After an image
                // named ":smile:", the run ":smile: hi" adds just " hi"; with the shorter form
                // first, a stray ":" would remain.
                for (const auto name : {full, open}) {
                    if (std::string_view(t).starts_with(name)) {
                        visible += t.substr(name.size());
                        repaired = true;
                        stripped = true;
                        break;
                    }
                }
            }
            if (!stripped) visible += t;
            // Only the text run directly after an image is checked for a repeat.
            previousName.reset();
        }
        const std::string rawForm = comparisonForm(raw);
        const bool rawMatch = Text::equals(rawForm, target);
        const bool visibleMatch = Text::equals(comparisonForm(visible), target);
        // Covers a plain value that holds emoji the text runs lack.
        const bool strippedMatch = Text::equals(rawForm, comparisonForm(richtext::InlineEmojiRepair::removingInlineImages(target)));
        const VisibleInput input{visible, imageTexts, repaired};
        if (rawMatch) {
            // A block that matches without a usable image still adds an empty entry, so that it
            // counts against uniqueness.
            entries.push_back(!allNamed || !hasImage ? std::nullopt : std::optional<VisibleInput>(input));
        } else if (!allNamed) {
            continue;
        } else if (visibleMatch) {
            entries.push_back(hasImage ? std::optional<VisibleInput>(input) : std::nullopt);
        } else if (hasImage && strippedMatch) {
            entries.push_back(input);
        }
    }
    // Exactly one block must match; a paragraph that matches several is never guessed.
    if (entries.size() != 1) return std::nullopt;
    // The single entry may itself be empty, and callers then fall back to the plain value.
    return entries.front();
}

std::optional<std::string> visibleInputParagraph(std::string_view matching, const std::vector<Run>& runs) {
    if (auto input = visibleInput(matching, runs)) return input->text;
    return std::nullopt;
}

}  // namespace marlow::overlay::RephrasePresentations
