// What a reply may bring to the screen and into the field: a bounded length, and only characters
// that are drawn.
#include <unicode/uchar.h>

#include "MarlowCore/engine/EngineLog.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::engine {

namespace Text = platform::Text;

namespace {

std::uint32_t categoryMask(char32_t c) { return U_GET_GC_MASK(static_cast<UChar32>(c)); }

// Tab and the line breaks of the engine's text rules: later steps break lines and paragraphs at them.
bool isKeptBlankOrBreak(char32_t c) { return c == U'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85; }

bool isJoiner(char32_t c) { return c == 0x200C || c == 0x200D; }

bool isSelector(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_VARIATION_SELECTOR); }

bool isDirectionMark(char32_t c) { return c == 0x200E || c == 0x200F || c == 0x061C; }

bool isTag(char32_t c) { return c >= 0xE0000 && c <= 0xE007F; }

bool isRightToLeftLetter(char32_t c) {
    if ((categoryMask(c) & U_GC_L_MASK) == 0) return false;
    const auto direction = u_charDirection(static_cast<UChar32>(c));
    return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
}

// Letters, marks, numbers and symbols (emoji among them) outside ASCII: what a joiner changes the
// drawing of (a Persian or Indic letter form, an emoji sequence). Between ASCII it does nothing.
bool isJoinable(char32_t c) {
    return c >= 0x80 && (categoryMask(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_S_MASK)) != 0;
}

// Nothing is drawn for it: controls, format characters, the other default-ignorable scalars and
// the noncharacters, which no font draws and no text may carry.
bool isInvisible(char32_t c) {
    return (categoryMask(c) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0 || Text::isDefaultIgnorable(c) ||
           Text::isNoncharacter(c);
}

// A scalar a variation selector can follow: one that is drawn, not a blank.
bool isSelectorBase(char32_t c) {
    return !isInvisible(c) && !isKeptBlankOrBreak(c) && !Text::isMember(Text::CharacterSet::whitespaces, c);
}

// Whether the tags s[from, to) right after the black flag name a subdivision: two to six
// lower-case letters or digits and the cancel tag, and nothing else.
bool isSubdivisionFlagTags(const std::u32string& s, std::size_t from, std::size_t to) {
    if (from == 0 || s[from - 1] != 0x1F3F4 || to - from < 3 || to - from > 7 || s[to - 1] != 0xE007F) return false;
    for (std::size_t j = from; j + 1 < to; ++j)
        if (!((s[j] >= 0xE0061 && s[j] <= 0xE007A) || (s[j] >= 0xE0030 && s[j] <= 0xE0039))) return false;
    return true;
}

}  // namespace

std::string SuggestionEngine::visibleReplyText(std::string_view reply) {
    const std::u32string s = Text::scalars(reply);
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
        } else if (isJoiner(c)) {
            // Between two drawn scalars it joins; a selector before it stands for its base.
            const bool before = !out.empty() && (isJoinable(out.back()) || isSelector(out.back()));
            const bool after = i + 1 < s.size() && isJoinable(s[i + 1]);
            if (before && after) out += c;
        } else if (isSelector(c)) {
            // One selector picks the form of its base; a run of them carries nothing drawn.
            if (!out.empty() && isSelectorBase(out.back())) out += c;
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
    // A broken byte was read as U+FFFD, and the text drawn and written is that.
    if (out.size() == s.size() && Text::isValidUTF8(reply)) return std::string(reply);
    std::string text;
    text.reserve(reply.size());
    for (char32_t c : out) text += Text::toUTF8(c);
    return text;
}

bool SuggestionEngine::replyWithinBound(std::string_view reply) {
    if (reply.size() <= maxReplyScalars) return true;
    std::size_t scalars = 0;
    for (const char b : reply) {
        scalars += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
        if (scalars > maxReplyScalars) return false;
    }
    return true;
}

std::optional<std::string> SuggestionEngine::restoredReply(std::string_view reply,
                                                           const std::map<std::string, std::string>& restoreMap) const {
    auto restored = Hushmark::PrivacyFilter::restore(reply, restoreMap, maxReplyScalars);
    if (restored) {
        // The user's name is short; what it adds is bounded, and checked here.
        restored = restoreUserToken(*restored);
        if (!replyWithinBound(*restored)) restored.reset();
    }
    if (!restored) llmLog().error("reply: over %ld characters once restored — dropping", long(maxReplyScalars));
    return restored;
}

}  // namespace marlow::engine
