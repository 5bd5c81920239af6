#include "MarlowCore/context/TranscriptSanitizer.hpp"

#include <unicode/uchar.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/foundation/Text.hpp"

namespace marlow::context::TranscriptSanitizer {

namespace Text = platform::Text;

namespace {

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> reservedNames{{
    {"[USER]", "(USER)"},
    {"[OTHER]", "(OTHER)"},
    {"REPLY_TARGET", "(REPLY_TARGET)"},
    {"IS_GROUP", "(IS_GROUP)"},
    {"PUBLIC_COMMENT", "(PUBLIC_COMMENT)"},
}};

// Nothing a reader of the line would see: control characters other than blanks and line breaks,
// format characters, the other default-ignorable ones (variation selectors, fillers), the object
// replacement character and the blank braille cell.
bool isInvisible(char32_t c) {
    const bool controlOrFormat = (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_CF_MASK | U_GC_CC_MASK)) != 0;
    return (controlOrFormat && c != U'\t' && !isLineBreak(c)) || Text::isDefaultIgnorable(c) || c == 0xFFFC || c == 0x2800;
}

// Marks drawn on the character before them (an overline, an accent): a name with them still
// reads as the name without.
bool isMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0; }

constexpr std::size_t noBar = std::string_view::npos;

// The byte offset of the first "|" or look-alike bar of the line, or `noBar`.
std::size_t firstBarLike(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '|') return i;
        if (static_cast<unsigned char>(line[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(line, i, &length);
        if (isColumnBarLookalike(c)) return i;
        i += length == 0 ? 1 : length;
    }
    return noBar;
}

// Copies the text scalar by scalar, turning line breaks into spaces and, when asked, "|" and the
// bars that look like it into "¦".
std::string rewritten(std::string_view text, bool columnBar) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, i, &length);
        if (length == 0) length = 1;
        if (isLineBreak(c)) out += ' ';
        else if (columnBar && (c == U'|' || isColumnBarLookalike(c))) out += "\u00A6";
        else out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::optional<std::string_view> neutralOf(std::string_view marker) {
    for (const auto& [name, neutral] : reservedNames)
        if (name == marker) return neutral;
    return std::nullopt;
}

bool isExactMarker(std::string_view sender) {
    return neutralOf(Text::trimmed(sender, Text::CharacterSet::whitespaces)).has_value();
}

}  // namespace

bool isColumnBarLookalike(char32_t c) {
    // The symbols whose confusable skeleton is that of "|" or of the box-drawing bar it folds to,
    // and the dental click letter, drawn as a bar. "¦" is not one: it is the stand-in for "|".
    constexpr std::array<char32_t, 9> bars{0x01C0, 0x05C0, 0x2223, 0x23FD, 0x2502, 0x2503, 0xFE31, 0xFF5C, 0xFFE8};
    return std::ranges::find(bars, c) != bars.end();
}

namespace {

// The confusable skeleton of a text (ICU's spoof checker) without the marks it decomposes to:
// what a reader of the text sees, whatever script its letters come from. Nothing when the checker
// cannot be had.
std::optional<std::string> skeleton(std::string_view text) {
    static USpoofChecker* const checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* opened = uspoof_open(&status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    if (!checker) return std::nullopt;
    std::array<char, 512> buffer{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uspoof_getSkeletonUTF8(checker, 0, text.data(), static_cast<int32_t>(text.size()), buffer.data(),
                                                  static_cast<int32_t>(buffer.size()), &status);
    // A skeleton that does not fit is far longer than any marker's.
    if (U_FAILURE(status) || length < 0) return std::nullopt;
    const std::string_view decomposed(buffer.data(), static_cast<std::size_t>(length));
    std::string out;
    out.reserve(decomposed.size());
    std::size_t i = 0;
    while (i < decomposed.size()) {
        std::size_t scalarLength = 0;
        const char32_t c = Text::scalarAt(decomposed, i, &scalarLength);
        if (scalarLength == 0) scalarLength = 1;
        if (!isMark(c)) out.append(decomposed.substr(i, scalarLength));
        i += scalarLength;
    }
    return std::string(Text::trimmed(out));
}

// The marker a visible name reads as: the same after NFKC, or the same skeleton.
std::optional<std::string_view> markerReadIn(std::string_view visible) {
    const std::string folded = Text::nfkc(visible);
    const std::string_view name = Text::trimmed(folded);
    if (name.empty()) return std::nullopt;
    for (const auto& [marker, neutral] : reservedNames)
        if (name == marker) return marker;
    static const auto markerSkeletons = [] {
        std::array<std::optional<std::string>, reservedNames.size()> out;
        for (std::size_t i = 0; i < reservedNames.size(); ++i) out[i] = skeleton(reservedNames[i].first);
        return out;
    }();
    const auto seen = skeleton(name);
    if (!seen) return std::nullopt;
    for (std::size_t i = 0; i < reservedNames.size(); ++i)
        if (markerSkeletons[i] == seen) return reservedNames[i].first;
    return std::nullopt;
}

std::string utf8(std::u32string_view scalars) {
    std::string out;
    for (char32_t c : scalars) out += Text::toUTF8(c);
    return out;
}

}  // namespace

std::optional<std::string_view> reservedName(std::string_view sender) {
    std::u32string visible;
    visible.reserve(sender.size());
    // Every marker, and everything that looks like one, holds a bracket or an underscore, or a
    // character outside ASCII that looks like one.
    bool couldRead = false;
    std::size_t i = 0;
    while (i < sender.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(sender, i, &length);
        if (length == 0) length = 1;
        if (isLineBreak(c)) {
            visible += U' ';
        } else if (!isInvisible(c) && !isMark(c)) {
            visible += c;
            couldRead = couldRead || c == U'[' || c == U']' || c == U'_' || c >= 0x80;
        }
        i += length;
    }
    if (!couldRead) return std::nullopt;
    // No marker is longer than 14 characters, and neither folding nor the skeleton maps a
    // character of at most 4 bytes to less than one: a longer visible name cannot read as one.
    const std::string forward = utf8(visible);
    if (Text::trimmed(forward).size() > 64) return std::nullopt;
    if (const auto marker = markerReadIn(Text::trimmed(forward))) return marker;
    // Spelled backwards, as a right-to-left override shows it (the override itself may be gone
    // by the time the name is judged), its brackets mirrored or not.
    std::u32string backwards(visible.rbegin(), visible.rend());
    if (const auto marker = markerReadIn(utf8(backwards))) return marker;
    for (char32_t& c : backwards) c = static_cast<char32_t>(u_charMirror(static_cast<UChar32>(c)));
    return markerReadIn(utf8(backwards));
}

std::string sender(std::string_view onScreen) {
    if (const auto marker = reservedName(onScreen)) return std::string(*neutralOf(*marker));
    return rewritten(onScreen, true);
}

std::string text(std::string_view message) { return rewritten(message, false); }

namespace {

// Every line whose sender reads as a marker given the neutral form; with `keepingExact`, a sender
// that is exactly a marker (blanks aside) stays.
std::string neutralisedSenders(std::string_view text, bool keepingExact) {
    std::string out;
    out.reserve(text.size());
    std::size_t lineStart = 0;
    auto neutralised = [&out](std::string_view line, std::size_t bar, std::string_view marker) {
        out += *neutralOf(marker);
        out.append(line.substr(bar));
    };
    auto finishLine = [&](std::size_t end) {
        const std::string_view line = text.substr(lineStart, end - lineStart);
        const auto bar = line.find('|');
        if (bar != std::string_view::npos && bar > 0) {
            const std::string_view sender = line.substr(0, bar);
            if (!keepingExact || !isExactMarker(sender)) {
                if (const auto marker = reservedName(sender)) return neutralised(line, bar, *marker);
            }
        }
        // A bar that only looks like "|" ends the sender for a person or a model reading the
        // line; no reader writes one after its markers.
        const auto seen = firstBarLike(line.substr(0, bar));
        if (seen != noBar && seen > 0) {
            if (const auto marker = reservedName(line.substr(0, seen))) return neutralised(line, seen, *marker);
        }
        out.append(line);
    };
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, i, &length);
        if (length == 0) length = 1;
        if (isLineBreak(c)) {
            finishLine(i);
            out.append(text.substr(i, length));
            lineStart = i + length;
        }
        i += length;
    }
    finishLine(text.size());
    return out;
}

}  // namespace

std::string withoutDisguisedMarkers(std::string_view text) { return neutralisedSenders(text, true); }

std::string withoutMarkerSenders(std::string_view text) { return neutralisedSenders(text, false); }

}  // namespace marlow::context::TranscriptSanitizer
