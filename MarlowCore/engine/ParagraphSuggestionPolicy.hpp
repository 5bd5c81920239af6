#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/accessibility/CaretRead.hpp"
#include "MarlowCore/engine/ParagraphDraftSnapshot.hpp"
#include "platform/foundation/Range.hpp"

namespace marlow::engine {

// Pure rules that pick the text a suggestion works on. Offsets and ranges are UTF-16 units. Some
// hosts report the caret on the blank line after a paragraph; applications whose profile snaps
// such overshoots get the caret back at the end of the paragraph before it.
namespace ParagraphSuggestionPolicy {

struct DocumentInput {
    std::string paragraph;
    std::string context;
    bool operator==(const DocumentInput&) const = default;
};
struct ChromeSplit {
    platform::Range chrome;
    platform::Range inner;
    bool operator==(const ChromeSplit&) const = default;
};

// The text after the last line-break character.
std::string paragraphOf(std::string_view text);

std::optional<DocumentInput> documentContinuationInput(const accessibility::CaretRead& read);
std::string documentBackgroundContext(std::string_view providerContext, std::string_view fallback, bool hasProvider);
std::string chatCompletionDraft(const accessibility::CaretRead& read);
bool shouldSkipBlankContinuation(std::string_view beforeCaret, bool isProactive);
std::optional<std::string> snappedTrailingBlankLineOvershoot(std::string_view beforeCaret, std::string_view afterCaret,
                                                             std::optional<std::string_view> bundleID);
std::string completionParagraph(std::string_view text);
std::string completionParagraphForElectronOvershoot(std::string_view beforeCaret, std::string_view afterCaret,
                                                    std::optional<std::string_view> bundleID);
std::string rephraseParagraph(const ParagraphDraftSnapshot& snapshot, std::optional<std::string_view> bundleID);
std::optional<platform::Range> replacementRangeForElectronOvershoot(const ParagraphDraftSnapshot& snapshot,
                                                                    std::optional<std::string_view> bundleID);
ChromeSplit blockChromeSplit(platform::Range paragraphRange, std::string_view text);
std::optional<platform::Range> replacementRangeMatchingAnalyzedParagraph(const ParagraphDraftSnapshot& snapshot,
                                                                         std::string_view analyzedParagraph);
bool paragraphBeforeCaretEndsAtCompletionBoundary(const ParagraphDraftSnapshot& snapshot);
bool isMidParagraphEdit(const ParagraphDraftSnapshot& snapshot, std::optional<std::string_view> bundleID,
                        std::optional<std::string_view> host);

}  // namespace ParagraphSuggestionPolicy

}  // namespace marlow::engine
