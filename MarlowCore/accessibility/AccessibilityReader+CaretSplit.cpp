/*
 * Splits the focused field's text at the caret into `before` and `after`. The live entry finds the
 * app, field, host and window and passes them to the element entry, which reads the text, settles
 * a caret by the app's profile and corrects it in steps before `cut` makes the halves. Offsets
 * count UTF-16 units. Each correction works on the caret and text the previous one left, so their
 * order matters. The app's own offset may count characters differently from the stripped text, and
 * several profile switches exist to bridge that gap.
 */
#include <algorithm>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/ContextSeams.hpp"
#include "MarlowCore/accessibility/InlineHostSuggestion.hpp"
#include "MarlowCore/accessibility/ReaderSupport.hpp"
#include "MarlowCore/richtext/InlineEmojiRepair.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

namespace {

constexpr std::size_t maxAfterCharacters = 600;
constexpr std::int64_t rangeReadPastCaret = 600;
constexpr std::int64_t readbackSearchRadius = 400;

using readers::length16;
using readers::stripped;

// The mask keeps the top five bits, which are the same for 0xD800 to 0xDFFF, so both halves of a
// pair match. Half a pair is no character and is not looked up in a character set.
bool isSurrogate(char16_t unit) { return (unit & 0xF800) == 0xD800; }

bool isNewlineUnit(char16_t unit) {
    return !isSurrogate(unit) && platform::Text::isMember(platform::Text::CharacterSet::newlines, unit);
}

bool isWhitespaceOrNewlineUnit(char16_t unit) {
    return !isSurrogate(unit) && platform::Text::isMember(platform::Text::CharacterSet::whitespacesAndNewlines, unit);
}

CaretRead cut(std::u16string_view text, std::int64_t caret, std::optional<std::string_view> bundleID, std::optional<std::string_view> host) {
    const std::int64_t length = length16(text);
    // Callers may pass a caret that is negative or past the end; it is brought into the text here.
    caret = std::clamp<std::int64_t>(caret, 0, length);
    CaretRead read;
    read.before = readers::slice16(text, 0, caret);
    // The start of `after` snaps like the end of `before`, so the two halves join to the text.
    const std::string rest = readers::slice16(text, static_cast<std::int64_t>(platform::Text::utf16Length(read.before)), length);
    // The limit counts whole graphemes, so an emoji of several units is not split at the end. Only
    // `after` is limited; `before` runs from the start of the text.
    read.after = std::string(platform::Text::prefixGraphemes(rest, maxAfterCharacters));
    if (bundleID) read.bundleID = std::string(*bundleID);
    if (host) read.host = std::string(*host);
    return read;
}

CaretRead emptyRead(std::optional<std::string_view> bundleID) {
    CaretRead read;
    if (bundleID) read.bundleID = std::string(*bundleID);
    return read;
}

// Composed characters U+FFFC and U+FEFF among the first `bound` units of the raw value.
std::int64_t strippedWidgetsBefore(std::string_view raw, std::int64_t bound) {
    if (bound < 1) return 0;
    const platform::Text::UTF16Index index(raw);
    std::int64_t count = 0;
    for (auto character : platform::Text::graphemes(index.slice16(0, static_cast<std::size_t>(bound)))) {
        if (character == "\xEF\xBF\xBC" || character == "\xEF\xBB\xBF") ++count;
    }
    return count;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The caret operations

std::int64_t diffTrackerAXFallback(std::int64_t rawCaret, std::string_view text, const profiles::CaretProfile& caret,
                                   const RangeReader& readString) {
    const std::int64_t length = length16(text);
    // The text readback is tried first. When it finds no anchor, the two simpler rules below still
    // give an answer.
    if (caret.anchorsCaretByTextReadback && readString) {
        if (auto anchored = ContextSeams::current().anchoredCaretOffset(text, rawCaret, readbackSearchRadius, readString))
            return std::clamp<std::int64_t>(*anchored, 0, length);
    }
    if (caret.axCaretInRawValueSpace) return std::clamp<std::int64_t>(rawCaret, 0, length);
    return ContextSeams::current().alignedCaretOffset(text, rawCaret);
}

// Moves the caret forward to the raw one only when nothing but padding lies between them. In "ab
// cd", caret 2 with raw caret 4 gives 4, while caret 1 stays because "b" is in the way. A newline
// is not padding, and a raw caret past the end changes nothing.
std::int64_t caretForwardAcrossPadWhitespace(std::int64_t caret, std::int64_t rawCaret, std::u16string_view text, bool enabled) {
    if (!enabled || caret < 0) return caret;
    if (caret < rawCaret && rawCaret <= length16(text)) {
        for (std::int64_t i = caret; i < rawCaret; ++i) {
            const char16_t unit = text[static_cast<std::size_t>(i)];
            if (unit != u'\t' && unit != u' ' && unit != u'\u00A0') return caret;
        }
        return rawCaret;
    }
    return caret;
}

// Turns a caret that counts only non-newline units into an index in the full text. In "ab\ncd",
// caret 3 gives 4, just after "c", and caret 2 gives 2, ahead of the newline. A count larger than
// the text holds gives the end.
std::int64_t caretIndexExcludingNewlines(std::int64_t caret, std::u16string_view text) {
    if (caret <= 0 || text.empty()) return 0;
    std::int64_t counted = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isNewlineUnit(text[i])) continue;
        if (++counted == caret) return static_cast<std::int64_t>(i + 1);
    }
    return length16(text);
}

// Moves a caret at the start of a block back to the end of the line above. In "ab\ncd", caret 3
// becomes 2. In "a\n\nb", caret 3 stays, because the line above is empty; it also stays when white
// space or a newline follows it.
std::int64_t caretBlockStartSnap(std::int64_t caret, std::u16string_view text, bool enabled) {
    if (!enabled || caret < 2 || caret >= length16(text)) return caret;
    const auto at = static_cast<std::size_t>(caret);
    if (!isNewlineUnit(text[at - 1])) return caret;
    if (isWhitespaceOrNewlineUnit(text[at])) return caret;
    if (isNewlineUnit(text[at - 2])) return caret;
    return caret - 1;
}

std::int64_t caretForwardAcrossPadWhitespace(std::int64_t caret, std::int64_t rawCaret, std::string_view text, bool enabled) {
    // The converted text is a temporary that lives until the call returns, so the view stays valid
    // throughout.
    return caretForwardAcrossPadWhitespace(caret, rawCaret, std::u16string_view(platform::Text::toUTF16(text)), enabled);
}

std::int64_t caretIndexExcludingNewlines(std::int64_t caret, std::string_view text) {
    return caretIndexExcludingNewlines(caret, std::u16string_view(platform::Text::toUTF16(text)));
}

std::int64_t caretBlockStartSnap(std::int64_t caret, std::string_view text, bool enabled) {
    return caretBlockStartSnap(caret, std::u16string_view(platform::Text::toUTF16(text)), enabled);
}

// ---------------------------------------------------------------------------------------------
// The element entry

CaretRead caretSplit(const veilo::AXSourceElementPtr& focused, const veilo::AXSourceElementPtr& window, std::string_view,
                     std::optional<std::string_view> bundleID, std::optional<std::string_view> host) {
    if (!focused) {
        CaretRead read = emptyRead(bundleID);
        if (host) read.host = std::string(*host);
        return read;
    }
    // The profile follows the page the field is on, not the `window` argument.
    return caretSplit(focused, window, bundleID, host, profile(bundleID, std::nullopt, focused));
}

CaretRead caretSplit(const veilo::AXSourceElementPtr& focused, const veilo::AXSourceElementPtr& window,
                     std::optional<std::string_view> bundleID, std::optional<std::string_view> host,
                     const profiles::AppBehaviorProfile& profile) {
    if (!focused) {
        CaretRead read = emptyRead(bundleID);
        if (host) read.host = std::string(*host);
        return read;
    }
    const auto& caretProfile = profile.caret;
    const bool documentStyle = isDocumentStyle(focused, window);
    // A document's value is not read up front: it may be long.
    const std::string value = documentStyle ? std::string() : stripped(focused->stringValue().value_or(std::string()));
    // Without a selection the caret falls to the end of the value, which is 0 for a document,
    // since its value was not read.
    std::int64_t reported = length16(value);
    if (auto selection = focused->selectedTextRange()) reported = std::max<std::int64_t>(selection->location, 0);

    std::string fieldText;
    if (caretProfile.rangeReadDropsNewlines) {
        // A range read would lose the line breaks here, so the whole value is used, even for a
        // document.
        fieldText = !value.empty() ? value : stripped(focused->stringValue().value_or(std::string()));
    } else {
        // Reads past the caret to have text for `after`: a caret at 1000 asks for 1600 units. A
        // huge reported caret saturates instead of overflowing.
        const std::int64_t upTo = reported > INT64_MAX - rangeReadPastCaret ? INT64_MAX : reported + rangeReadPastCaret;
        fieldText = stripped(focused->string(platform::Range{0, upTo}).value_or(std::string()));
    }
    // Each fallback runs only while the text is still empty, so a document's full value is fetched
    // only after the range read gave nothing.
    if (fieldText.empty()) fieldText = value;
    if (fieldText.empty()) fieldText = stripped(focused->stringValue().value_or(std::string()));
    if (fieldText.empty()) fieldText = stripped(focusedDocumentText(focused, false));

    std::string workingText;
    std::int64_t caret = 0;
    if (caretProfile.usesDiffTracker) {
        // A value that is present but empty is kept as it is; only an absent one falls back to the
        // field text.
        if (auto again = focused->stringValue()) workingText = stripped(*again);
        else workingText = fieldText;
        const RangeReader reader = [focused](platform::Range range) { return focused->string(range); };
        const std::int64_t fallback = diffTrackerAXFallback(reported, workingText, caretProfile, reader);
        caret = ContextSeams::current().codaCaret(workingText, fallback, true, caretProfile.followsAXCaretAcrossParagraphs);
        const std::int64_t length = length16(workingText);
        // A negative caret from the tracker skips this step and the white-space step below, and
        // ends as 0 in `cut`.
        if (caretProfile.axCaretInRawValueSpace && caret >= 0) {
            caret = caretForwardAcrossPadWhitespace(caret, std::clamp<std::int64_t>(reported, 0, length), workingText, true);
        }
        DebugLog::suggestions([&] {
            return "diff-caret: raw=" + std::to_string(reported) + " fallback=" + std::to_string(fallback) + " \u2192 diff=" +
                   std::to_string(caret) + " valueLen=" + std::to_string(length);
        });
    } else {
        workingText = fieldText;
        const std::int64_t length = length16(workingText);
        if (caretProfile.axOffsetCountsStrippedWidgets) {
            const std::string raw = focused->stringValue().value_or(std::string());
            // Keeps the counted slice inside the raw value. For a raw value of U+FFFC followed by
            // "Hi" and a reported caret of 3, one widget is counted and the caret becomes 2, the
            // end of "Hi".
            const std::int64_t bound = std::min<std::int64_t>(length16(raw), reported);
            caret = std::clamp<std::int64_t>(reported - strippedWidgetsBefore(raw, bound), 0, length);
        } else {
            caret = std::min<std::int64_t>(reported, length);
        }
        // Starts again from the reported caret, replacing the one set above.
        if (caretProfile.axOffsetExcludesNewlines) caret = caretIndexExcludingNewlines(reported, workingText);
    }

    std::u16string units = platform::Text::toUTF16(workingText);
    caret = caretBlockStartSnap(caret, units, caretProfile.snapCaretBackFromBlockStart);
    // When only white space follows the caret, it moves to the very end: in "Hi  ", caret 2
    // becomes 4.
    if (caretProfile.snapCaretToWhitespaceTail && caret >= 0 && caret < length16(units)) {
        const std::string tail = readers::slice16(units, caret, length16(units));
        if (platform::Text::trimmed(tail).empty()) caret = length16(units);
    }
    if (caretProfile.axValueSplitsInlineEmoji) {
        if (auto repaired = richtext::InlineEmojiRepair::repair(workingText, richtext::InlineEmojiRepair::runs(focused, 0))) {
            workingText = std::move(*repaired);
            // The final cut is made from `units`, so a repaired text must be converted again.
            units = platform::Text::toUTF16(workingText);
        }
    }
    if (profile.textExtraction.stripsInlineHostSuggestion) {
        const std::int64_t k = InlineHostSuggestion::trailingLength(workingText, caret, focused);
        if (k >= 1) {
            // The suggestion is taken off the end of the text, and a caret inside the removed part
            // moves to the new end: with length 10, k 4 and caret 8, the caret becomes 6.
            units.resize(static_cast<std::size_t>(std::max<std::int64_t>(length16(units) - k, 0)));
            caret = std::min<std::int64_t>(caret, length16(units));
            DebugLog::suggestions([&] {
                return "inline host suggestion: dropped " + std::to_string(k) + " chars after caret " + std::to_string(caret);
            });
        }
    }
    return cut(units, caret, bundleID, host);
}

// ---------------------------------------------------------------------------------------------
// The live entry

CaretRead caretSplit() {
    namespace Attr = platform::AXAttribute;
    const auto app = readers::frontmostApplication();
    const std::string appName = app && app->localizedName ? *app->localizedName : std::string();
    const std::optional<std::string> bundleID = app ? app->bundleIdentifier : std::nullopt;
    const auto focused = veilo::AX::systemWideFocusedElement();
    if (!focused) return emptyRead(bundleID);
    const auto element = veilo::liveAXElement(*focused);
    const auto host = browserHostForRouting(bundleID, element);
    // A placeholder is the field's hint, not the user's text, so the halves stay empty. This is
    // tested before any value is read.
    if (isShowingPlaceholder(*focused)) return emptyRead(bundleID);

    const auto role = veilo::AX::copyAttribute<std::string>(*focused, Attr::role);
    // An editable web area gives its text and caret together. If that read yields nothing, the
    // general path below takes over.
    if (role && *role == "AXWebArea" && veilo::AX::isValueSettable(*focused)) {
        const bool textSpace = activeProfile().caret.webAreaCaretInTextSpace;
        if (auto read = veilo::AX::webAreaTextAndCaret(*focused, textSpace)) {
            // The web-area path never carries a host.
            return cut(platform::Text::toUTF16(stripped(read->text)), read->caret, bundleID, std::nullopt);
        }
    }

    auto window = readers::focusedWindowOfFrontmost();
    // With no focused window from the frontmost app, the field's own window attribute is tried;
    // both may be missing.
    if (!window) window = veilo::AX::copyElement(*focused, Attr::window);
    CaretRead result = caretSplit(element, window ? veilo::liveAXElement(*window) : veilo::AXSourceElementPtr(), appName, bundleID, host);
    // When a canvas document yields nothing ahead of the caret, the active input text becomes
    // `before` as a whole, and `after` is kept from the first read.
    if (result.before.empty() && isCanvasDocument(*focused)) {
        if (auto text = getActiveInputText(); !text.empty()) {
            CaretRead read = emptyRead(bundleID);
            read.before = std::move(text);
            read.after = result.after;
            if (host) read.host = *host;
            return read;
        }
    }
    return result;
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
