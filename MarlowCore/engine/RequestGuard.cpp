#include "MarlowCore/engine/RequestGuard.hpp"

#include <algorithm>
#include <array>

#include "MarlowCore/context/TranscriptLedger.hpp"
#include "MarlowCore/context/TranscriptSanitizer.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/SuggestionRequest.hpp"
#include "masking/UserNameMask.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/VisibleText.hpp"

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

// The text as it may be sent, broken bytes already read as U+FFFD: only what is drawn, and the
// seals when asked.
std::string guardVisibleText(std::string_view text, bool keepsSeal, bool keepsOwnTokenSeal) {
    std::u32string kept;
    if (keepsSeal) kept += sealScalar;
    if (keepsOwnTokenSeal) kept += context::TranscriptSanitizer::ownTokenSeal;
    return Text::visibleText(text, kept);
}

// The text without noncharacters; with `keepsOwnMentions`, the seal of our own tokens stays where a
// "[USER]" follows it.
std::string guardWithoutNoncharacters(std::string_view text, bool keepsOwnMentions = false) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return std::string(text);
    const std::u32string scalars = Text::scalars(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        const bool ownMention = keepsOwnMentions && c == context::TranscriptSanitizer::ownTokenSeal &&
                                std::u32string_view(scalars).substr(i + 1).starts_with(U"[USER]");
        if (!Text::isNoncharacter(c) || ownMention) out += Text::toUTF8(c);
    }
    return out;
}

}  // namespace

std::string withoutInvisibles(std::string_view text) { return guardVisibleText(text, false, false); }

std::string withoutSeals(std::string_view text) { return guardWithoutNoncharacters(text); }

std::string sealedDecidedSpeakers(std::string_view context) {
    // Broken bytes are read as U+FFFD and every noncharacter is dropped scalar by scalar, so that no
    // bytes of someone's text, however broken or nested, are left to form a seal. A line is decided
    // by what it starts with before anything is dropped. A line our writer wrote keeps the mentions
    // of the user it sealed: the writer dropped every other noncharacter before it sealed them.
    std::string out;
    out.reserve(context.size() + 16);
    std::size_t start = 0;
    while (true) {
        const auto lineFeed = context.find('\n', start);
        const std::string_view line =
            context.substr(start, lineFeed == std::string_view::npos ? std::string_view::npos : lineFeed - start);
        if (startsDecided(line)) out += seal;
        const bool written = line.find(context::TranscriptSanitizer::ownTokenSealUTF8) != std::string_view::npos &&
                             context::TranscriptLedger::wrote(line);
        out += guardWithoutNoncharacters(line, written);
        if (lineFeed == std::string_view::npos) break;
        out += '\n';
        start = lineFeed + 1;
    }
    return out;
}

std::string sendable(std::string_view text, bool keepsSealed, bool keepsOwnTokens) {
    const std::string visible = guardVisibleText(text, keepsSealed, keepsOwnTokens);
    const char32_t ownSeal = keepsOwnTokens ? context::TranscriptSanitizer::ownTokenSeal : 0;
    auto judged = [ownSeal](std::string_view line) {
        return ownSeal != 0 ? context::TranscriptSanitizer::withoutMarkerSenders(line, ownSeal)
                            : context::TranscriptSanitizer::withoutMarkerSenders(line);
    };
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
            out += judged(Text::replacingOccurrences(line.substr(bar + 1), seal, ""));
            return;
        }
        out += judged(Text::replacingOccurrences(line, seal, ""));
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
    const std::string first =
        context::TranscriptSanitizer::withoutMarkerSenders(rest.substr(0, lineEnd), context::TranscriptSanitizer::ownTokenSeal);
    return std::string(mark) + first + std::string(rest.substr(lineEnd));
}

void sealDecided(SuggestionRequest& request) {
    if (request.context) request.context = sealedDecidedSpeakers(*request.context);
    for (auto* field : {&request.replyTarget, &request.lastMessage, &request.previousTarget, &request.customInstructions})
        if (*field) *field = withoutSeals(**field);
}

namespace {

// A line whose sender column is a speaker decision: one our writer wrote, or one the guard sealed
// as a decided "[USER]" or "[OTHER]" turn (the user resolver's own rewrites among them). The name
// mask leaves such a sender alone, so a user whose given name is a marker's word ("User",
// "Other") keeps the turns decided for them.
bool speakerColumnDecided(std::string_view line) {
    if (line.starts_with(seal)) {
        const std::string_view sealed = line.substr(seal.size());
        if (startsDecided(sealed)) return true;
    }
    return context::TranscriptLedger::wrote(line);
}

}  // namespace

void maskUserNames(SuggestionRequest& request, std::string_view firstName, std::string_view lastName) {
    namespace NameMask = Hushmark::UserNameMask;
    namespace Sanitizer = context::TranscriptSanitizer;
    const std::string plainToken(NameMask::defaultToken);
    // Ours where it stands in running text; where it would stand as a speaker, a name that reads as
    // no one's.
    const std::string token = std::string(Sanitizer::ownTokenSealUTF8) + plainToken;
    const std::string neutralSender = Sanitizer::sender(plainToken);
    const NameMask::SpeakerAt speaksAt = [](std::string_view line, std::size_t begin, std::size_t end) {
        return Sanitizer::standsAsSpeaker(line, begin, end);
    };
    auto nonEmpty = [](const std::optional<std::string>& f) { return f && !f->empty(); };
    if (nonEmpty(request.context))
        request.context = NameMask::maskContext(*request.context, firstName, lastName, std::string(SuggestionEngine::senderHeader),
                                                token, speakerColumnDecided, neutralSender, speaksAt);
    // The user's own draft keeps the plain token that restores it.
    if (nonEmpty(request.draft))
        request.draft = NameMask::mask(*request.draft, firstName, lastName, NameMask::Scope::fullNameOnly, plainToken);
    for (auto* field : {&request.previousTarget, &request.customInstructions})
        if (nonEmpty(*field))
            *field = NameMask::maskKeepingSpeakers(**field, firstName, lastName, NameMask::Scope::fullNameOnly, token,
                                                   neutralSender, speaksAt);
    for (auto* field : {&request.replyTarget, &request.lastMessage})
        if (nonEmpty(*field))
            *field = NameMask::maskKeepingSpeakers(**field, firstName, lastName, NameMask::Scope::givenNameToo, token,
                                                   neutralSender, speaksAt);
}

SuggestionRequest guarded(SuggestionRequest request) {
    // The draft is the user's own text in a field of its own: whatever it says, it speaks for no
    // one else, and the model completes it as written.
    if (request.draft) request.draft = withoutInvisibles(*request.draft);
    for (auto* field : {&request.app, &request.language, &request.userName, &request.publicComment, &request.rephraseMode})
        if (*field) *field = sendable(**field, false);
    for (auto* field : {&request.replyTarget, &request.lastMessage, &request.previousTarget, &request.customInstructions})
        if (*field) *field = sendable(**field, false, true);
    if (request.context) request.context = sendable(*request.context, true, true);
    return request;
}

}  // namespace marlow::engine::RequestGuard
