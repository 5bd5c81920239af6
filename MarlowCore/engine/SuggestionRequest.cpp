/*
 * Builds the body of a suggestion request and turns it into JSON. One static factory per case
 * fills in the members which that request carries and leaves the rest as nullopt; encodeJSON then
 * omits whatever is absent, so the factory alone decides the shape of the message. Small helpers
 * turn empty texts into absent members, but draft and userName are stored as given and so go out
 * even when empty.
 */
#include "MarlowCore/engine/SuggestionRequest.hpp"

#include "platform/foundation/JsonCoding.hpp"

namespace marlow::engine {

namespace Json = platform::Json;

std::string SuggestionRequest::encodeJSON() const {
    nlohmann::json j = nlohmann::json::object();
    Json::putIfPresent(j, "requestId", requestId);
    // The type is the one member that is not optional, so it is written even if it was never set;
    // a default-constructed request would carry an empty string here.
    Json::put(j, "type", type);
    Json::putIfPresent(j, "draft", draft);
    Json::putIfPresent(j, "context", context);
    Json::putIfPresent(j, "app", app);
    Json::putIfPresent(j, "language", language);
    Json::putIfPresent(j, "userName", userName);
    Json::putIfPresent(j, "replyTarget", replyTarget);
    Json::putIfPresent(j, "isUserAuthor", isUserAuthor);
    Json::putIfPresent(j, "lastMessage", lastMessage);
    Json::putIfPresent(j, "previousTarget", previousTarget);
    Json::putIfPresent(j, "isEmail", isEmail);
    Json::putIfPresent(j, "isGroup", isGroup);
    Json::putIfPresent(j, "publicComment", publicComment);
    Json::putIfPresent(j, "rephraseMode", rephraseMode);
    Json::putIfPresent(j, "customInstructions", customInstructions);
    return Json::dump(j);
}

namespace {

// Copies the viewed text, so the request does not depend on the caller's buffer once it is built.
std::optional<std::string> unlessEmpty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// Folds "absent" and "present but empty" into nullopt, so both give the same JSON.
std::optional<std::string> presentUnlessEmpty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// Unlike the other texts, an empty application name is replaced and not left out, so completion
// and proactive requests always carry an app.
std::string appName(std::string_view app) { return app.empty() ? std::string("Unknown") : std::string(app); }

}  // namespace

// The fallback is not tested: if both names are empty, the result is an empty string.
std::string SuggestionRequest::userNameFor(std::string_view resolvedFullName, std::string_view systemFullName) {
    return std::string(resolvedFullName.empty() ? systemFullName : resolvedFullName);
}

SuggestionRequest SuggestionRequest::completion(std::string draft, std::string_view context, std::string_view app,
                                                std::optional<std::string> language, std::string userName,
                                                std::optional<std::string> previousTarget) {
    SuggestionRequest r;
    r.type = "completion";
    r.draft = std::move(draft);
    r.context = unlessEmpty(context);
    r.app = appName(app);
    r.language = presentUnlessEmpty(language);
    r.userName = std::move(userName);
    r.previousTarget = presentUnlessEmpty(previousTarget);
    return r;
}

SuggestionRequest SuggestionRequest::proactive(const ProactiveFields& f) {
    SuggestionRequest r;
    r.type = "proactive";
    r.context = unlessEmpty(f.context);
    r.app = appName(f.app);
    r.language = presentUnlessEmpty(f.language);
    r.userName = f.userName;
    r.isUserAuthor = f.isUserAuthor;
    if (f.isEmail) r.isEmail = true;  // never false: absent outside mail
    // Stays three-valued: nullopt is omitted, while a known false is sent as false. By contrast
    // isUserAuthor is a plain bool in the fields and is sent either way.
    r.isGroup = f.isGroup;
    r.publicComment = presentUnlessEmpty(f.publicComment);
    // A public comment answers the post, not a particular message.
    if (!r.publicComment) {
        // The test above runs on the folded value: a publicComment of "" counts as none, so these
        // two are still filled in, whereas any non-empty comment drops both even if the caller
        // supplied them.
        r.replyTarget = presentUnlessEmpty(f.replyTarget);
        r.lastMessage = presentUnlessEmpty(f.lastMessage);
    }
    return r;
}

SuggestionRequest SuggestionRequest::correction(std::string draft, std::string_view context,
                                                std::optional<std::string> language, std::string userName) {
    SuggestionRequest r;
    r.type = "correction";
    r.draft = std::move(draft);
    r.context = unlessEmpty(context);
    r.language = presentUnlessEmpty(language);
    r.userName = std::move(userName);
    return r;
}

// Shares the "correction" type with correction() and differs only in leaving language absent.
SuggestionRequest SuggestionRequest::spellingCorrection(std::string draft, std::string_view context,
                                                        std::string userName) {
    SuggestionRequest r;
    r.type = "correction";
    r.draft = std::move(draft);
    r.context = unlessEmpty(context);
    r.userName = std::move(userName);
    return r;
}

SuggestionRequest SuggestionRequest::rephrase(std::string draft, std::string_view context,
                                              std::optional<std::string> language, std::string userName,
                                              std::string_view mode, std::optional<std::string> customInstructions) {
    SuggestionRequest r;
    r.type = "rephrase";
    r.draft = std::move(draft);
    r.context = unlessEmpty(context);
    r.language = presentUnlessEmpty(language);
    r.userName = std::move(userName);
    r.rephraseMode = std::string(mode);
    // The match is exact and case-sensitive. The instructions skip the empty-text helpers, so an
    // empty string given with "custom" is sent, while nullopt stays absent.
    if (mode == "custom") r.customInstructions = std::move(customInstructions);
    return r;
}

}  // namespace marlow::engine
