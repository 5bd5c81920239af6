#include "platform/foundation/VisibleText.hpp"

#include <unicode/uchar.h>

#include "platform/foundation/Text.hpp"

namespace platform::Text {

namespace {

std::uint32_t visibleCategoryMask(char32_t c) { return U_GET_GC_MASK(static_cast<UChar32>(c)); }

// Tab and the line breaks: later steps break lines and paragraphs at them.
bool isKeptBlankOrBreak(char32_t c) { return c == U'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85; }

bool isJoiner(char32_t c) { return c == 0x200C || c == 0x200D; }

bool isSelector(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_VARIATION_SELECTOR); }

bool isPresentationSelector(char32_t c) { return c == 0xFE0E || c == 0xFE0F; }

bool isDirectionMark(char32_t c) { return c == 0x200E || c == 0x200F || c == 0x061C; }

bool isTag(char32_t c) { return c >= 0xE0000 && c <= 0xE007F; }

bool isRightToLeftLetter(char32_t c) {
    if ((visibleCategoryMask(c) & U_GC_L_MASK) == 0) return false;
    const auto direction = u_charDirection(static_cast<UChar32>(c));
    return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
}

// Letters, marks, numbers and symbols (emoji among them) outside ASCII: what a joiner changes the
// drawing of. Between ASCII it does nothing.
bool isJoinable(char32_t c) {
    return c >= 0x80 && (visibleCategoryMask(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_S_MASK)) != 0;
}

// Nothing is drawn for it: controls, format characters, the other default-ignorable scalars and
// the noncharacters.
bool isInvisible(char32_t c) {
    return (visibleCategoryMask(c) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0 || isDefaultIgnorable(c) || isNoncharacter(c);
}

// Whether the tags s[from, to) right after the black flag name a subdivision: two to six
// lower-case letters or digits and the cancel tag, and nothing else.
bool isSubdivisionFlagTags(const std::u32string& s, std::size_t from, std::size_t to) {
    if (from == 0 || s[from - 1] != 0x1F3F4 || to - from < 3 || to - from > 7 || s[to - 1] != 0xE007F) return false;
    for (std::size_t j = from; j + 1 < to; ++j)
        if (!((s[j] >= 0xE0061 && s[j] <= 0xE007A) || (s[j] >= 0xE0030 && s[j] <= 0xE0039))) return false;
    return true;
}

// One selector after the base it picks a form of: a presentation selector after an emoji, any
// other after an ideograph (an ideographic variation sequence).
bool selects(char32_t selector, char32_t base) {
    if (base == 0 || isInvisible(base) || isKeptBlankOrBreak(base) || isMember(CharacterSet::whitespaces, base)) return false;
    if (isPresentationSelector(selector)) return hasEmojiProperty(base);
    return u_hasBinaryProperty(static_cast<UChar32>(base), UCHAR_IDEOGRAPHIC) != 0;
}

}  // namespace

std::string visibleText(std::string_view text, std::u32string_view keptNoncharacters) {
    // Nothing to do for plain printable ASCII, the common case.
    bool plain = true;
    for (const char b : text) {
        const auto byte = static_cast<unsigned char>(b);
        if (byte >= 0x7F || (byte < 0x20 && !isKeptBlankOrBreak(byte))) {
            plain = false;
            break;
        }
    }
    if (plain) return std::string(text);
    const std::u32string s = scalars(text);
    bool rightToLeft = false;
    for (char32_t c : s) {
        if (isRightToLeftLetter(c)) {
            rightToLeft = true;
            break;
        }
    }
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        if (isKeptBlankOrBreak(c)) {
            out += c;
        } else if (isNoncharacter(c) && keptNoncharacters.find(c) != std::u32string_view::npos) {
            out += c;
        } else if (isJoiner(c)) {
            // Between two drawn scalars it joins; a selector before it stands for its base.
            const bool before = !out.empty() && (isJoinable(out.back()) || isSelector(out.back()));
            const bool after = i + 1 < s.size() && isJoinable(s[i + 1]);
            if (before && after) out += c;
        } else if (isSelector(c)) {
            if (!out.empty() && selects(c, out.back())) out += c;
        } else if (isDirectionMark(c)) {
            if (rightToLeft) out += c;
        } else if (isTag(c)) {
            // A run of tags is kept whole or dropped whole.
            std::size_t end = i;
            while (end < s.size() && isTag(s[end])) ++end;
            if (isSubdivisionFlagTags(s, i, end)) out.append(s, i, end - i);
            i = end - 1;
        } else if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_PREPENDED_CONCATENATION_MARK)) {
            // Format characters that are drawn: the Arabic number signs and their kin.
            out += c;
        } else if (!isInvisible(c)) {
            out += c;
        }
    }
    if (out.size() == s.size() && isValidUTF8(text)) return std::string(text);
    std::string visible;
    visible.reserve(text.size());
    for (char32_t c : out) visible += toUTF8(c);
    return visible;
}

}  // namespace platform::Text
