#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/engine/CompletionResult.hpp"
#include "MarlowCore/richtext/TextEdits.hpp"
#include "platform/foundation/Range.hpp"

// How an accepted suggestion is to be written: pure planners over their arguments. They touch no
// element, post no key and may run on any thread. Each states its unit: UTF-16 code units (the
// units of accessibility ranges) or characters (grapheme clusters, one key press each).
namespace marlow::insertion {

enum class CorrectionApplyStrategy { ranged, keystrokeReplace, selectAllRetype };

struct CorrectionApplyPlan {
    std::string correctedText;
    bool rearm = false;  // made from a non-empty list of corrections
    bool operator==(const CorrectionApplyPlan&) const = default;
};

struct CorrectionFieldEdit {
    std::string text;              // the whole new content of the field
    std::int64_t caretOffset = 0;  // UTF-16 offset in `text` where the caret ends
    bool operator==(const CorrectionFieldEdit&) const = default;
};

struct KeystrokeReplaceEdit {
    std::int64_t backspaceCount = 0;  // characters to delete before the caret
    std::string textToType;
    bool operator==(const KeystrokeReplaceEdit&) const = default;
};

struct MinimalSpanEdit {
    std::int64_t caretUTF16Offset = 0;  // where the caret must stand: the end of the changed span
    std::int64_t backspaceCount = 0;    // characters to delete before that caret
    std::string textToType;
    bool operator==(const MinimalSpanEdit&) const = default;
};

struct SelectAllRetypeSelection {
    enum class Kind { paragraph, selectAll, none };
    Kind kind = Kind::none;
    std::int64_t right = 0;  // right-arrow presses, then
    std::int64_t left = 0;   // Shift+Left presses (paragraph only)

    static SelectAllRetypeSelection paragraph(std::int64_t right, std::int64_t left) {
        return {Kind::paragraph, right, left};
    }
    static SelectAllRetypeSelection selectAll() { return {Kind::selectAll, 0, 0}; }
    static SelectAllRetypeSelection none() { return {Kind::none, 0, 0}; }
    bool operator==(const SelectAllRetypeSelection&) const = default;
};

// Keys that replace a paragraph: first move right (towards the paragraph end), then delete.
struct ParagraphReplaceKeystrokes {
    std::int64_t moveRightCount = 0;  // right-arrow presses, characters
    std::int64_t backspaceCount = 0;  // characters
    bool operator==(const ParagraphReplaceKeystrokes&) const = default;
};

// The changed spans between two texts (richtext's, which the markdown repairs share).
using richtext::MinimalEdit;
using richtext::minimalEdit;
using richtext::minimalEdits;

// UTF-16 units an accepted correction or rephrase saved the user.
std::int64_t savedEditCharacters(std::string_view original, std::string_view finalText);

// The analysed paragraph with the corrections applied, from the end towards the start so each
// range still refers to the analysed text. A range past the text, splitting a character's UTF-16
// pair, or overlapping a correction already applied is skipped: applying it would corrupt the text.
CorrectionApplyPlan correctionApplyPlan(std::string_view original, const std::vector<engine::WritingIssue>& issues);

CorrectionFieldEdit correctionFieldEdit(std::string_view correctedText, std::string_view ghost,
                                        std::string_view afterCaret);

// Backspaces and text that turn the live text before the caret into the corrected text followed by
// the ghost; none unless the live text is (canonically) the analysed text.
std::optional<KeystrokeReplaceEdit> keystrokeReplaceEdit(std::string_view liveBefore, std::string_view analysedOriginal,
                                                         std::string_view correctedText, std::string_view ghost);

MinimalSpanEdit minimalSpanEdit(std::string_view live, std::string_view corrected);

SelectAllRetypeSelection selectAllRetypeSelection(std::int64_t paragraphStart, std::int64_t paragraphLength,
                                                  std::int64_t caret, std::int64_t fieldLength);

// Whether replacing a span that ends at `spanEnd` keeps the paragraph break after it: a span that
// reaches its paragraph's end is safe only in the field's last paragraph.
bool spanBoundarySafe(std::int64_t spanEnd, std::int64_t paragraphEnd, std::int64_t fieldLength);

// The paragraph a text ends in: what follows its last line break, the whole text without one.
std::string caretParagraph(std::string_view text);

// Keys that replace the paragraph `paragraphRange` (UTF-16) of `fullText` by typing: the paragraph
// is deleted whole; with `moveToParagraphEnd` the caret first moves from `caretUTF16` (clamped into
// the paragraph) to the paragraph's end. Counts are characters, as each is one key press.
ParagraphReplaceKeystrokes paragraphReplaceKeystrokes(std::string_view fullText, std::int64_t caretUTF16,
                                                      platform::Range paragraphRange, bool moveToParagraphEnd);

// Backspaces that clear the paragraph from the caret (clamped into it): only the part before the
// caret when real text follows the caret, the whole paragraph when only white space, punctuation
// or symbols follow. Characters.
std::int64_t paragraphDeleteCount(std::string_view fullText, std::int64_t caretUTF16, platform::Range paragraphRange);

}  // namespace marlow::insertion
