#include "MarlowCore/engine/ParagraphDraftSnapshot.hpp"

#include <algorithm>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/engine/FieldReader.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::engine {

namespace Text = platform::Text;

namespace {

bool isBreakUnit(char16_t u) { return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029; }

bool isWhitespaceUnit(char16_t u) { return u < 0xD800 || u > 0xDFFF ? Text::isWhitespace(char32_t(u)) : false; }

std::int64_t clampTo(std::int64_t value, std::int64_t length) { return std::clamp<std::int64_t>(value, 0, length); }

// The text without `removed` characters, and how many UTF-16 units of them stood before `caret`.
std::pair<std::string, std::int64_t> removing(std::string_view text, std::initializer_list<std::string_view> removed,
                                              std::int64_t caret) {
    const Text::UTF16Index index(text);
    const auto c = std::size_t(clampTo(caret, std::int64_t(index.utf16Length())));
    std::string before(index.slice16(0, c));
    std::string after(index.slice16(c, index.utf16Length()));
    const auto beforeLength = Text::utf16Length(before);
    for (auto r : removed) {
        before = Text::replacingOccurrences(before, r, "");
        after = Text::replacingOccurrences(after, r, "");
    }
    return {before + after, std::int64_t(beforeLength - Text::utf16Length(before))};
}

}  // namespace

platform::Range ParagraphDraftSnapshot::paragraphRangeAround(std::string_view text, std::int64_t caretUTF16) {
    const std::u16string units = Text::toUTF16(text);
    const auto length = std::int64_t(units.size());
    const auto caret = clampTo(caretUTF16, length);
    std::int64_t start = caret;
    while (start > 0 && !isBreakUnit(units[std::size_t(start - 1)])) --start;
    std::int64_t end = caret;
    while (end < length && !isBreakUnit(units[std::size_t(end)])) ++end;
    return {start, end - start};
}

ParagraphDraftSnapshot::ParagraphDraftSnapshot(std::string text, std::int64_t caret, std::optional<std::string> before,
                                               std::optional<std::string> after, bool placeholder)
    : fullText(std::move(text)), showingPlaceholder(placeholder) {
    const Text::UTF16Index index(fullText);
    caretUTF16 = clampTo(caret, std::int64_t(index.utf16Length()));
    paragraphRange = paragraphRangeAround(fullText, caretUTF16);
    paragraphText = std::string(index.slice(paragraphRange));
    caretInParagraph = caretUTF16 - paragraphRange.location;
    beforeCaret = before ? std::move(*before) : std::string(index.slice16(0, std::size_t(caretUTF16)));
    afterCaret = after ? std::move(*after) : std::string(index.slice16(std::size_t(caretUTF16), index.utf16Length()));
}

bool ParagraphDraftSnapshot::paragraphIsEmpty() const { return Text::trimmed(paragraphText).empty(); }

bool ParagraphDraftSnapshot::paragraphEndsAtWordBoundary() const {
    return paragraphText.ends_with(" ") || paragraphText.ends_with("\n");
}

std::string ParagraphDraftSnapshot::beforeCaretParagraph() const {
    const Text::UTF16Index index(paragraphText);
    const auto split = std::size_t(clampTo(caretInParagraph, std::int64_t(index.utf16Length())));
    return std::string(index.slice16(0, split));
}

std::string ParagraphDraftSnapshot::afterCaretParagraph() const {
    const Text::UTF16Index index(paragraphText);
    const auto split = std::size_t(clampTo(caretInParagraph, std::int64_t(index.utf16Length())));
    return std::string(index.slice16(split, index.utf16Length()));
}

ParagraphDraftSnapshot ParagraphDraftSnapshot::beforeCaretOnly(std::string_view text) {
    return ParagraphDraftSnapshot(std::string(text), std::int64_t(Text::utf16Length(text)), std::string(text),
                                  std::string(), false);
}

ParagraphDraftSnapshot ParagraphDraftSnapshot::strippingWordJoiners() const {
    if (fullText.find("\u2060") == std::string::npos) return *this;
    auto [text, removedBefore] = removing(fullText, {"\u2060"}, caretUTF16);
    return ParagraphDraftSnapshot(std::move(text), caretUTF16 - removedBefore, std::nullopt, std::nullopt,
                                  showingPlaceholder);
}

std::int64_t ParagraphDraftSnapshot::caretBlockStartSnap(std::int64_t caret, std::string_view text, bool enabled) {
    if (!enabled) return caret;
    const std::u16string units = Text::toUTF16(text);
    const auto length = std::int64_t(units.size());
    if (caret <= 1 || caret >= length) return caret;
    const auto at = [&](std::int64_t i) { return units[std::size_t(i)]; };
    if (!isBreakUnit(at(caret - 1)) || isWhitespaceUnit(at(caret))) return caret;
    if (isBreakUnit(at(caret - 2))) return caret;
    return caret - 1;
}

std::int64_t ParagraphDraftSnapshot::caretIndexExcludingNewlines(std::int64_t caret, std::string_view text) {
    const std::u16string units = Text::toUTF16(text);
    std::int64_t counted = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (counted >= caret) return std::int64_t(i);
        if (!isBreakUnit(units[i])) ++counted;
    }
    return std::int64_t(units.size());
}

ParagraphDraftSnapshot ParagraphDraftSnapshot::focused(const veilo::AXSourceElementPtr& element, bool stripBOM,
                                                       bool preserveUnresolvedEmojiParagraphScope, FieldReader& reader) {
    (void)preserveUnresolvedEmojiParagraphScope;  // only the inline-emoji repair reads it
    if (!element) return ParagraphDraftSnapshot(std::string(), 0, std::string(), std::string(), false);
    // 1, 2. The placeholder, else the value (through text markers for an editable web area).
    const bool placeholder = reader.isShowingPlaceholder(element);
    const auto profile = reader.activeProfile();
    const auto& caretFlags = profile.caret;
    std::string value;
    std::optional<std::int64_t> webCaret;
    if (!placeholder) {
        if (FieldReader::isEditableWebArea(element)) {
            if (auto web = reader.webAreaTextAndCaret(element, caretFlags.webAreaCaretInTextSpace)) {
                value = std::move(web->text);
                webCaret = web->caret;
            }
        }
        if (!webCaret) value = element->stringValue().value_or("");
    }
    // 3, 4, 5. Clean-up and the caret in units of the cleaned value. Where the caret is in the
    // field's own units (web area, selected range) the removed units before it come off too.
    const std::optional<platform::Range> selection = placeholder || webCaret ? std::nullopt : element->selectedTextRange();
    const std::int64_t rawLength = std::int64_t(Text::utf16Length(value));
    std::int64_t reported = webCaret ? *webCaret : selection ? std::max<std::int64_t>(0, selection->location) : rawLength;
    std::int64_t caret = 0;
    const std::int64_t rawCaret = clampTo(reported, rawLength);
    std::int64_t removedBefore = 0;
    if (caretFlags.usesDiffTracker) {
        auto [clean, removedBefore] = removing(value, {"\uFEFF", "\uFFFC"}, rawCaret);
        (void)removedBefore;
        value = std::move(clean);
        // The text-difference tracker is not wired here: its fallback, the reported caret.
        caret = clampTo(reported, std::int64_t(Text::utf16Length(value)));
        DebugLog::suggestions([&] {
            return "diff-caret (snapshot): caret=" + std::to_string(caret) + " len=" +
                   std::to_string(Text::utf16Length(value));
        });
    } else {
        if (stripBOM) std::tie(value, removedBefore) = removing(value, {"\uFEFF"}, rawCaret);
        const std::int64_t length = std::int64_t(Text::utf16Length(value));
        if (placeholder)
            caret = 0;
        else if (webCaret)
            caret = clampTo(*webCaret - removedBefore, length);
        else
            caret = caretBlockStartSnap(clampTo(reported - removedBefore, length), value,
                                        caretFlags.snapCaretBackFromBlockStart);
    }
    // 8. The text before the caret.
    const Text::UTF16Index index(value);
    caret = clampTo(caret, std::int64_t(index.utf16Length()));
    std::string before;
    if (placeholder) {
        before.clear();
    } else if (webCaret || caretFlags.usesDiffTracker) {
        before = std::string(index.slice16(0, std::size_t(caret)));
    } else {
        // The host's own reading of the text before its caret, in the host's units.
        auto read = element->string(platform::Range{0, caret + removedBefore});
        before = read ? *read : std::string(index.slice16(0, std::size_t(caret)));
    }
    if (stripBOM) before = Text::replacingOccurrences(before, "\uFEFF", "");
    std::string after(index.slice16(std::size_t(caret), index.utf16Length()));
    return ParagraphDraftSnapshot(std::move(value), caret, std::move(before), std::move(after), placeholder);
}

}  // namespace marlow::engine
