#include "MarlowCore/engine/ParagraphDraftSnapshot.hpp"

#include <algorithm>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/CodaContextProvider.hpp"
#include "MarlowCore/engine/FieldReader.hpp"
#include "MarlowCore/richtext/BlockNewlineRepair.hpp"
#include "MarlowCore/richtext/InlineEmojiRepair.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::engine {

namespace Text = platform::Text;

namespace {

bool isBreakUnit(char16_t u) { return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029; }

std::int64_t clampTo(std::int64_t value, std::int64_t length) { return std::clamp<std::int64_t>(value, 0, length); }

// How far from the reported caret the read-back anchor is searched, in UTF-16 units.
constexpr std::int64_t caretReadbackRadius = 400;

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

// The caret of a field whose reported caret cannot be trusted, found by the caret tracker from
// how the text changed. `reported` is the caret the field reports (the value's length without a
// selection). The tracker's fallback is the reported caret anchored by reading back the text in
// front of it, else taken as is (a host that counts in raw value units) or aligned past the units
// the host does not count.
std::int64_t diffTrackedCaret(const veilo::AXSourceElementPtr& element, std::string_view value, std::int64_t reported,
                              const profiles::CaretProfile& flags, FieldReader& reader) {
    auto* tracker = requireDependency(reader.codaCaretTracker(), "ParagraphDraftSnapshot", "codaCaretTracker");
    const std::int64_t length = std::int64_t(Text::utf16Length(value));
    std::optional<std::int64_t> fallback;
    if (flags.anchorsCaretByTextReadback) {
        const context::CodaContextProvider::RangeReader readBack = [&element](platform::Range range) {
            return element->string(range);
        };
        if (auto anchor = context::CodaContextProvider::anchoredCaretOffset(value, reported, caretReadbackRadius, readBack))
            fallback = clampTo(*anchor, length);
    }
    if (!fallback)
        fallback = flags.axCaretInRawValueSpace ? clampTo(reported, length)
                                                : context::CodaContextProvider::alignedCaretOffset(value, reported);
    std::int64_t caret = tracker->caret(value, *fallback, true, flags.followsAXCaretAcrossParagraphs);
    // A host counting raw units puts its caret after trailing pad white space the tracker stops
    // short of.
    if (flags.axCaretInRawValueSpace)
        caret = accessibility::AccessibilityReader::caretForwardAcrossPadWhitespace(caret, clampTo(reported, length), value, true);
    return caret;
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

ParagraphDraftSnapshot ParagraphDraftSnapshot::focused(const veilo::AXSourceElementPtr& element, bool stripBOM,
                                                       bool preserveUnresolvedEmojiParagraphScope, FieldReader& reader) {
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
    // 3, 4. Clean-up. Where the caret is in the field's own units (web area, selected range) the
    // removed units before it come off too, so a stripped mark never shifts the caret.
    const std::optional<platform::Range> selection = placeholder || webCaret ? std::nullopt : element->selectedTextRange();
    const std::int64_t rawLength = std::int64_t(Text::utf16Length(value));
    const std::int64_t reported =
        webCaret ? *webCaret : selection ? std::max<std::int64_t>(0, selection->location) : rawLength;
    std::int64_t removedBefore = 0;
    if (caretFlags.usesDiffTracker)
        std::tie(value, removedBefore) = removing(value, {"\uFEFF", "\uFFFC"}, clampTo(reported, rawLength));
    else if (stripBOM)
        std::tie(value, removedBefore) = removing(value, {"\uFEFF"}, clampTo(reported, rawLength));
    const std::int64_t length = std::int64_t(Text::utf16Length(value));

    // 5. The caret in units of the cleaned value.
    std::int64_t caret = 0;
    if (placeholder) {
        caret = 0;
    } else if (webCaret) {
        caret = clampTo(*webCaret - removedBefore, length);
    } else if (caretFlags.usesDiffTracker) {
        caret = diffTrackedCaret(element, value, selection ? reported : length, caretFlags, reader);
    } else {
        caret = accessibility::AccessibilityReader::caretBlockStartSnap(clampTo(reported - removedBefore, length), value,
                                                                        caretFlags.snapCaretBackFromBlockStart);
    }
    const std::int64_t trackedCaret = caret;

    // 6. Block breaks the value lost come back from the field's blocks, the caret moved along.
    bool repaired = false;
    if (!placeholder && caretFlags.axValueDropsBlockNewlines) {
        if (auto fixed = richtext::BlockNewlineRepair::repair(value, caret, richtext::BlockNewlineRepair::blockTexts(element))) {
            DebugLog::suggestions([&] {
                return "block-newline repair: len " + std::to_string(Text::utf16Length(value)) + "\u2192" +
                       std::to_string(Text::utf16Length(fixed->text)) + " caret " + std::to_string(caret) + "\u2192" +
                       std::to_string(fixed->caret);
            });
            value = std::move(fixed->text);
            caret = fixed->caret;
            repaired = true;
        }
    }
    // 7. Inline images the value reports as line feeds become their emoji; a host that does not
    // count line feeds in its caret has it re-counted against the text before the repair.
    if (!placeholder && caretFlags.axValueSplitsInlineEmoji) {
        const auto runs = richtext::InlineEmojiRepair::runs(element, 0);
        auto fixed = preserveUnresolvedEmojiParagraphScope
                         ? richtext::InlineEmojiRepair::repairPreservingParagraphScope(value, runs)
                         : richtext::InlineEmojiRepair::repair(value, runs);
        if (fixed) {
            if (caretFlags.axOffsetExcludesNewlines)
                caret = accessibility::AccessibilityReader::caretIndexExcludingNewlines(trackedCaret, value);
            value = std::move(*fixed);
            repaired = true;
        }
    }

    // 8. The text before the caret.
    const Text::UTF16Index index(value);
    caret = clampTo(caret, std::int64_t(index.utf16Length()));
    std::string before;
    if (placeholder) {
        before.clear();
    } else if (webCaret || caretFlags.usesDiffTracker || repaired) {
        before = std::string(index.slice16(0, std::size_t(caret)));
    } else {
        // The host's own reading of the text before its caret, in the host's units.
        auto read = element->string(platform::Range{0, caret + removedBefore});
        before = read ? *read : std::string(index.slice16(0, std::size_t(caret)));
    }
    if (stripBOM) before = Text::replacingOccurrences(before, "\uFEFF", "");
    if (caretFlags.usesDiffTracker) {
        DebugLog::suggestions([&] {
            return "diff-caret (snapshot): caret=" + std::to_string(caret) + " len=" + std::to_string(index.utf16Length()) +
                   " before=\"" + std::string(Text::suffixGraphemes(before, 40)) + "\"";
        });
    }
    std::string after(index.slice16(std::size_t(caret), index.utf16Length()));
    // 9.
    return ParagraphDraftSnapshot(std::move(value), caret, std::move(before), std::move(after), placeholder);
}

}  // namespace marlow::engine
