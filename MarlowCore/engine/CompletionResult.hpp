#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Range.hpp"
#include "platform/foundation/Text.hpp"

namespace platform::Json {
enum class DecodeError;  // defined with the JSON coding helpers
}

namespace marlow::engine {

// One correction of the user's paragraph: `word` is replaced by `replacement`. The range, when the
// word was located, is in UTF-16 units of the text the issue was found in.
struct WritingIssue {
    std::string word;
    std::string replacement;
    std::string reason;
    std::optional<platform::Range> range;

    bool operator==(const WritingIssue&) const = default;

    // The JSON form: "word", "replacement" and "reason"; the range is never written nor read.
    // Reading needs "word" and "replacement" as strings and takes "reason" when present.
    std::string toJSON() const;
    static std::expected<WritingIssue, platform::Json::DecodeError> fromJSON(std::string_view json);
};

// A draft that the model restated, split into the word corrections of the draft and the
// continuation that follows them.
struct RestatementSplit {
    std::vector<WritingIssue> corrections;
    std::string ghost;

    bool operator==(const RestatementSplit&) const = default;
};

// The outcome of a completion, proactive reply, correction or rephrase.
struct CompletionResult {
    // Identifier the proxy gave the suggestion; set after a reply.
    std::optional<std::string> suggestionId;
    // Continuation drawn at the caret and inserted on accept.
    std::string ghost;
    // Characters (grapheme clusters) at the end of the draft that `replacement` replaces.
    std::ptrdiff_t replaceSuffixLen = 0;
    std::string replacement;
    std::vector<WritingIssue> corrections;
    // The whole text once the suggestion is accepted; empty when the producer sets none.
    std::string finalText;
    bool rephraseUnchanged = false;
    // Built from a model reply (also when served again from a cache).
    bool modelQueried = true;
    // Failed on this machine before anything was sent; the same input may be tried again.
    bool retryableLocalFailure = false;
    // The second proactive variant, as continuation and as whole text.
    std::string alternateGhost;
    std::string alternateFinalText;
    std::string primaryTag;
    std::string alternateTag;

    bool operator==(const CompletionResult&) const = default;

    // Nothing to show: no ghost, no replaced suffix and no corrections.
    bool isEmpty() const { return ghost.empty() && replaceSuffixLen == 0 && corrections.empty(); }
    bool hasAlternate() const { return !alternateGhost.empty(); }

    // The ordinary answer with nothing to show.
    static CompletionResult empty();
    // An answer given without asking the model.
    static CompletionResult notQueried();
    // A request that could not be masked: nothing was sent, and it may be tried again.
    static CompletionResult privacyUnavailable();
};

}  // namespace marlow::engine
