#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Veilo/AXSourceElement.hpp"
#include "platform/foundation/Range.hpp"

namespace marlow::engine {

class FieldReader;

// The focused field around its caret, in UTF-16 units: the whole text, the caret, the paragraph
// that holds the caret (between line-break characters; the breaks belong to no paragraph) and the
// text on either side of the caret.
struct ParagraphDraftSnapshot {
    std::string fullText;
    std::int64_t caretUTF16 = 0;
    platform::Range paragraphRange;
    std::string paragraphText;
    std::int64_t caretInParagraph = 0;
    std::string beforeCaret;
    std::string afterCaret;
    bool showingPlaceholder = false;

    bool operator==(const ParagraphDraftSnapshot&) const = default;

    ParagraphDraftSnapshot() = default;
    // The caret is clamped to the text; given texts before and after the caret are kept as they
    // are, absent ones are cut from the full text at the caret.
    ParagraphDraftSnapshot(std::string fullText, std::int64_t caretUTF16,
                           std::optional<std::string> beforeCaret = std::nullopt,
                           std::optional<std::string> afterCaret = std::nullopt, bool showingPlaceholder = false);

    bool paragraphIsEmpty() const;
    bool paragraphEndsAtWordBoundary() const;
    std::string beforeCaretParagraph() const;
    std::string afterCaretParagraph() const;

    // A text with the caret at its end.
    static ParagraphDraftSnapshot beforeCaretOnly(std::string_view text);
    // Without U+2060 word joiners, the caret moved back by those before it.
    ParagraphDraftSnapshot strippingWordJoiners() const;
    // The paragraph range around a caret (clamped).
    static platform::Range paragraphRangeAround(std::string_view text, std::int64_t caretUTF16);

    // Reads the live field through the reader, correcting for the ways applications report their
    // text and caret (the profile's caret flags: the diff-tracked caret, lost block breaks, inline
    // images). Never fails; blocks the caller while the reads run. A field whose profile uses the
    // diff tracker needs the reader's `codaCaretTracker()`; without one the program stops naming it.
    static ParagraphDraftSnapshot focused(const veilo::AXSourceElementPtr& element, bool stripBOM,
                                          bool preserveUnresolvedEmojiParagraphScope, FieldReader& reader);
};

}  // namespace marlow::engine
