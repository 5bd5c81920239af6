#include "MarlowCore/context/ChatTranscript.hpp"

namespace marlow::context {

std::string ChatTranscript::render(const std::vector<Turn>& turns, std::string_view userName) {
    if (turns.empty()) return {};
    std::string out = "SENDER|MESSAGE";
    for (const auto& turn : turns) {
        out += '\n';
        out += turn.sender == userName ? std::string("[USER]") : turn.sender;
        out += '|';
        out += turn.text;
    }
    return out;
}

}  // namespace marlow::context
