#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace marlow::context {

// A conversation turn and the pipe transcript that readers hand to the engine.
struct ChatTranscript {
    struct Turn {
        std::string sender;
        std::string text;
        bool operator==(const Turn&) const = default;
    };

    // "SENDER|MESSAGE", then one "sender|text" line per turn; a sender equal to `userName` is
    // written "[USER]". Lines are joined by "\n" with none at the end; no turns give "".
    static std::string render(const std::vector<Turn>& turns, std::string_view userName);
};

}  // namespace marlow::context
