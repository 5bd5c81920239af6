#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/engine/CompletionResult.hpp"
#include "platform/foundation/Range.hpp"

namespace marlow::overlay {

// Puts a suggestion on the screen next to the caret of another application's field. Only the
// composition of what the popup shows lives here so far.
class GhostRenderer {
public:
    // What the candidate popup draws for a suggestion.
    struct Composed {
        std::string committed;
        std::string ghost;
        std::vector<platform::Range> correctedRanges;  // UTF-16 ranges of `committed`
        std::string alternateGhost;
        std::string primaryTag;
        std::string alternateTag;
        bool operator==(const Composed&) const = default;
    };

    // The committed text (the typed text as corrected, or the part of the final text typed
    // already), the ghost text (replacement then continuation) and the corrected word ranges.
    static Composed composeCandidate(std::string_view originalText, const std::vector<engine::WritingIssue>& issues,
                                     const engine::CompletionResult& completion, std::string_view finalText);
};

}  // namespace marlow::overlay
