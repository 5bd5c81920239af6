#include "MarlowCore/context/ChatTranscript.hpp"

#include <algorithm>

#include "MarlowCore/context/TranscriptLedger.hpp"
#include "MarlowCore/context/TranscriptSanitizer.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace {

namespace Text = platform::Text;
using Length = std::ptrdiff_t;

Length graphemesOf(std::string_view text) { return static_cast<Length>(Text::graphemeCount(text)); }

// The index of the last / first character (grapheme) whose first scalar is White_Space.
std::optional<std::size_t> lastWhitespaceOfTurn(const std::vector<std::string_view>& characters) {
    for (std::size_t i = characters.size(); i > 0; --i)
        if (Text::isWhitespace(characters[i - 1])) return i - 1;
    return std::nullopt;
}

std::optional<std::size_t> firstWhitespaceOfTurn(const std::vector<std::string_view>& characters) {
    for (std::size_t i = 0; i < characters.size(); ++i)
        if (Text::isWhitespace(characters[i])) return i;
    return std::nullopt;
}

std::string joinedGraphemes(const std::vector<std::string_view>& characters, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += characters[i];
    return out;
}

// The text cut back to before its last white space, when that keeps at least half of it.
std::string turnSnappedBackToWord(std::string_view text) {
    const auto characters = Text::graphemes(text);
    const auto at = lastWhitespaceOfTurn(characters);
    if (at && 2 * *at >= characters.size()) return joinedGraphemes(characters, 0, *at);
    return std::string(text);
}

// The text cut forward to after its first white space, when that keeps at least half of it.
std::string turnSnappedForwardToWord(std::string_view text) {
    const auto characters = Text::graphemes(text);
    const auto at = firstWhitespaceOfTurn(characters);
    if (at && 2 * (characters.size() - *at - 1) >= characters.size())
        return joinedGraphemes(characters, *at + 1, characters.size());
    return std::string(text);
}

// The screen's text without a noncharacter, so that the only seals in a line we write are ours.
std::string withoutNoncharactersOfTurn(std::string text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return text;
    std::string out;
    out.reserve(text.size());
    for (char32_t c : Text::scalars(text))
        if (!Text::isNoncharacter(c)) out += Text::toUTF8(c);
    return out;
}

}  // namespace

std::string ChatTranscript::render(const std::vector<Turn>& turns, std::optional<std::string_view> userName,
                                   std::optional<std::string_view> mentionedUser) {
    if (turns.empty()) return {};
    std::string out = "SENDER|MESSAGE";
    for (const auto& turn : turns) {
        out += '\n';
        const std::size_t lineStart = out.size();
        const bool structural = turn.source == SenderSource::structure;
        if (structural && (turn.speaker == Speaker::user || (turn.speaker == Speaker::named && userName && turn.sender == *userName)))
            out += "[USER]";
        else if (turn.speaker == Speaker::other) out += "[OTHER]";
        else out += withoutNoncharactersOfTurn(TranscriptSanitizer::sender(turn.sender));
        out += '|';
        std::string text = withoutNoncharactersOfTurn(TranscriptSanitizer::text(turn.text));
        if (mentionedUser && !mentionedUser->empty())
            text = Text::replacingOccurrences(text, "@" + std::string(*mentionedUser),
                                              "@" + std::string(TranscriptSanitizer::ownTokenSealUTF8) + "[USER]");
        out += text;
        // Remembered as ours: only these lines' senders are a speaker decision further on, and only
        // when the sender came from the window's structure.
        TranscriptLedger::recordWritten(std::string_view(out).substr(lineStart),
                                        structural ? TranscriptLedger::Sender::structure : TranscriptLedger::Sender::typed);
    }
    return out;
}

std::string ChatTranscript::truncateTurn(std::string_view turn, std::ptrdiff_t maxChars) {
    if (maxChars <= 0) return {};
    const Length length = graphemesOf(turn);
    if (length <= maxChars) return std::string(turn);
    const auto bar = turn.find('|');
    if (bar == std::string_view::npos) return std::string(Text::suffixGraphemes(turn, static_cast<std::size_t>(maxChars)));
    const std::string_view head = turn.substr(0, bar + 1);
    const std::string_view body = turn.substr(bar + 1);
    constexpr std::string_view joiner = " \u2026 ";
    const Length room = maxChars - graphemesOf(head) - 3;
    if (room <= 15) return {};
    const Length frontShare = room * 6 / 10;
    const std::string front = turnSnappedBackToWord(Text::prefixGraphemes(body, static_cast<std::size_t>(frontShare)));
    const std::string back =
        turnSnappedForwardToWord(Text::suffixGraphemes(body, static_cast<std::size_t>(room - frontShare)));
    return std::string(head) + front + std::string(joiner) + back;
}

}  // namespace marlow::context
