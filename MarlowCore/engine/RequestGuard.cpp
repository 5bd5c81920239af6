#include "MarlowCore/engine/RequestGuard.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "MarlowCore/context/TranscriptLedger.hpp"
#include "MarlowCore/context/TranscriptSanitizer.hpp"
#include "MarlowCore/engine/SuggestionRequest.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::engine::RequestGuard {

namespace {

namespace Text = platform::Text;

// A noncharacter, kept for a program's internal use: never part of what the request means, and
// removed from every text before a line is sealed with it. The ledger looks through it.
constexpr std::string_view seal = context::TranscriptLedger::decidedLineSeal;
constexpr char32_t sealScalar = 0xFDD0;
static_assert(seal == "\xEF\xB7\x90", "the seal is U+FDD0");
constexpr std::array<std::string_view, 2> decidedSenders{"[USER]|", "[OTHER]|"};

bool startsDecided(std::string_view line) {
    for (auto sender : decidedSenders)
        if (line.starts_with(sender)) return true;
    return false;
}

bool isPictographic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC); }
bool isEmojiModifier(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_MODIFIER); }

bool isLetterOrMark(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool isRightToLeft(char32_t c) {
    const auto direction = u_charDirection(static_cast<UChar32>(c));
    return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
}

bool isDirectionMark(char32_t c) { return c == 0x200E || c == 0x200F || c == 0x061C; }

// A C0 control other than tab and the line breaks: nothing a person sees, and what some readers of
// the request take for the end of a line (the information separators among them).
bool isStrayControl(char32_t c) { return c < 0x20 && c != U'\t' && !Text::isNewline(c); }

// The text as it may be sent, broken bytes already read as U+FFFD: without invisible characters,
// stray controls and noncharacters, except the seal when `keepsSeal`.
std::string visibleText(std::string_view text, bool keepsSeal) {
    // Nothing to do for plain printable ASCII, the common case.
    if (std::all_of(text.begin(), text.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b < 0x80 && !isStrayControl(b);
        }))
        return std::string(text);
    const std::u32string scalars = Text::scalars(text);
    // The marks themselves are of the right-to-left class: only letters say the text is.
    const bool rightToLeft =
        std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return isRightToLeft(c) && !isDirectionMark(c); });
    std::u32string kept;
    kept.reserve(scalars.size());
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        const char32_t before = kept.empty() ? 0 : kept.back();
        const char32_t after = i + 1 < scalars.size() ? scalars[i + 1] : 0;
        bool keep = true;
        if (c >= 0xE0000 && c <= 0xE007F) {
            keep = false;  // tag characters: text a person never sees
        } else if (c == 0x200D || c == 0x200C) {
            // A joiner inside an emoji sequence, or between letters of a script that joins them.
            const bool emoji = c == 0x200D && (isPictographic(before) || isEmojiModifier(before) || before == 0xFE0F) &&
                               isPictographic(after);
            const bool letters = before >= 0x80 && after >= 0x80 && isLetterOrMark(before) && isLetterOrMark(after);
            keep = emoji || letters;
        } else if (c == 0xFE0E || c == 0xFE0F) {
            keep = before != 0 && before != 0xFE0E && before != 0xFE0F && Text::hasEmojiProperty(before);
        } else if (isDirectionMark(c)) {
            keep = rightToLeft;
        } else if (Text::isDefaultIgnorable(c) || isStrayControl(c)) {
            keep = false;
        } else if (Text::isNoncharacter(c)) {
            keep = keepsSeal && c == sealScalar;
        }
        if (keep) kept += c;
    }
    std::string out;
    out.reserve(text.size());
    for (char32_t c : kept) out += Text::toUTF8(c);
    return out;
}

}  // namespace

std::string withoutInvisibles(std::string_view text) { return visibleText(text, false); }

std::string sealedDecidedSpeakers(std::string_view context) {
    // Broken bytes are read as U+FFFD and every noncharacter is dropped scalar by scalar, so that no
    // bytes of someone's text, however broken or nested, are left to form a seal. A line is decided
    // by what it starts with before anything is dropped.
    std::string out;
    out.reserve(context.size() + 16);
    std::size_t start = 0;
    while (true) {
        const auto lineFeed = context.find('\n', start);
        const std::string_view line =
            context.substr(start, lineFeed == std::string_view::npos ? std::string_view::npos : lineFeed - start);
        if (startsDecided(line)) out += seal;
        if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            out += line;
        } else {
            for (char32_t c : Text::scalars(line))
                if (!Text::isNoncharacter(c)) out += Text::toUTF8(c);
        }
        if (lineFeed == std::string_view::npos) break;
        out += '\n';
        start = lineFeed + 1;
    }
    return out;
}

std::string sendable(std::string_view text, bool keepsSealed) {
    const std::string visible = visibleText(text, keepsSealed);
    std::string out;
    out.reserve(visible.size());
    // Lines are taken at every line break, as the request's reader takes them.
    std::size_t lineStart = 0;
    auto finishLine = [&](std::size_t end) {
        std::string_view line = std::string_view(visible).substr(lineStart, end - lineStart);
        if (keepsSealed && line.starts_with(seal) && startsDecided(line.substr(seal.size()))) {
            line.remove_prefix(seal.size());
            const auto bar = line.find('|');
            out.append(line.substr(0, bar + 1));
            out += context::TranscriptSanitizer::withoutMarkerSenders(Text::replacingOccurrences(line.substr(bar + 1), seal, ""));
            return;
        }
        out += context::TranscriptSanitizer::withoutMarkerSenders(Text::replacingOccurrences(line, seal, ""));
    };
    std::size_t i = 0;
    while (i < visible.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(visible, i, &length);
        if (length == 0) length = 1;
        if (Text::isNewline(c)) {
            finishLine(i);
            out.append(visible, i, length);
            lineStart = i + length;
        }
        i += length;
    }
    finishLine(visible.size());
    return out;
}

std::string asFragment(std::string_view cut, std::ptrdiff_t room) {
    std::size_t lineEnd = cut.size();
    bool barred = false;
    for (std::size_t i = 0; i < cut.size();) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(cut, i, &length);
        if (length == 0) length = 1;
        if (Text::isNewline(c)) {
            lineEnd = i;
            break;
        }
        barred = barred || c == U'|' || context::TranscriptSanitizer::isColumnBarLookalike(c);
        i += length;
    }
    if (!barred) return std::string(cut);
    constexpr std::string_view mark = "\u2026";
    std::string_view rest = cut;
    // One character for the mark: the fragment's first character gives way.
    if (room > 0 && static_cast<std::ptrdiff_t>(Text::graphemeCount(cut)) + 1 > room) {
        rest = Text::suffixGraphemes(cut, Text::graphemeCount(cut) - 1);
        lineEnd -= cut.size() - rest.size();
    }
    const std::string first = context::TranscriptSanitizer::withoutMarkerSenders(rest.substr(0, lineEnd));
    return std::string(mark) + first + std::string(rest.substr(lineEnd));
}

SuggestionRequest guarded(SuggestionRequest request) {
    // The draft is the user's own text in a field of its own: whatever it says, it speaks for no
    // one else, and the model completes it as written.
    if (request.draft) request.draft = withoutInvisibles(*request.draft);
    for (auto* field : {&request.app, &request.language, &request.userName, &request.replyTarget,
                        &request.lastMessage, &request.previousTarget, &request.publicComment, &request.rephraseMode,
                        &request.customInstructions})
        if (*field) *field = sendable(**field, false);
    if (request.context) request.context = sendable(*request.context, true);
    return request;
}

}  // namespace marlow::engine::RequestGuard
