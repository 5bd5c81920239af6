#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace marlow::engine {

// The one request body the engine POSTs to the LLM proxy ("llm/suggestions"); the proxy builds the
// prompt from it. Each member is written under its own name, and only when present.
struct SuggestionRequest {
    std::optional<std::string> requestId;  // stamped by the proxy call just before encoding
    std::string type;                      // "completion", "proactive", "correction" or "rephrase"
    std::optional<std::string> draft;
    std::optional<std::string> context;
    std::optional<std::string> app;
    std::optional<std::string> language;
    std::optional<std::string> userName;
    std::optional<std::string> replyTarget;
    std::optional<bool> isUserAuthor;
    std::optional<std::string> lastMessage;
    std::optional<std::string> previousTarget;
    std::optional<bool> isEmail;
    std::optional<bool> isGroup;
    std::optional<std::string> publicComment;
    std::optional<std::string> rephraseMode;
    std::optional<std::string> customInstructions;

    bool operator==(const SuggestionRequest&) const = default;

    // One JSON object with a member per present field (no nulls, no indentation).
    std::string encodeJSON() const;

    // The request of each kind, with exactly the members that kind carries. Texts that a kind sends
    // only when they are not empty (context, language, reply target, ...) are left out when empty.

    // The user's name as requests carry it: the resolver's full name, else the account's.
    static std::string userNameFor(std::string_view resolvedFullName, std::string_view systemFullName);

    static SuggestionRequest completion(std::string draft, std::string_view context, std::string_view app,
                                        std::optional<std::string> language, std::string userName,
                                        std::optional<std::string> previousTarget);

    struct ProactiveFields {
        std::string context;
        std::string app;
        std::optional<std::string> language;
        std::string userName;
        bool isUserAuthor = false;
        bool isEmail = false;
        std::optional<bool> isGroup;
        std::optional<std::string> publicComment;
        std::optional<std::string> replyTarget;
        std::optional<std::string> lastMessage;
    };
    static SuggestionRequest proactive(const ProactiveFields& fields);

    // A correction asked by the analysis of a paragraph.
    static SuggestionRequest correction(std::string draft, std::string_view context,
                                        std::optional<std::string> language, std::string userName);
    // A correction asked by the spelling pass of a reply variant (no language).
    static SuggestionRequest spellingCorrection(std::string draft, std::string_view context, std::string userName);

    // `mode` is the rephrase mode's name; custom instructions go only with "custom".
    static SuggestionRequest rephrase(std::string draft, std::string_view context, std::optional<std::string> language,
                                      std::string userName, std::string_view mode,
                                      std::optional<std::string> customInstructions);
};

}  // namespace marlow::engine
