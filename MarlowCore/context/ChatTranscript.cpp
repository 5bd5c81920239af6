#include "MarlowCore/context/ChatTranscript.hpp"

#include "MarlowCore/context/TranscriptSanitizer.hpp"

namespace marlow::context {

std::string ChatTranscript::render(const std::vector<Turn>& turns, std::optional<std::string_view> userName) {
    if (turns.empty()) return {};
    std::string out = "SENDER|MESSAGE";
    for (const auto& turn : turns) {
        out += '\n';
        if (turn.speaker == Speaker::user || (turn.speaker == Speaker::named && userName && turn.sender == *userName)) out += "[USER]";
        else if (turn.speaker == Speaker::other) out += "[OTHER]";
        else out += TranscriptSanitizer::sender(turn.sender);
        out += '|';
        out += TranscriptSanitizer::text(turn.text);
    }
    return out;
}

}  // namespace marlow::context
