/*
 * Builds the fixed completion outcomes and converts a writing issue to and from JSON. The outcomes
 * differ only in two flags, so isEmpty() holds for each of them and a caller has to read the flags
 * to tell them apart.
 */
#include "MarlowCore/engine/CompletionResult.hpp"

#include "platform/foundation/JsonCoding.hpp"

namespace marlow::engine {

namespace Json = platform::Json;

std::string WritingIssue::toJSON() const {
    nlohmann::json j = nlohmann::json::object();
    Json::put(j, "word", word);
    Json::put(j, "replacement", replacement);
    Json::put(j, "reason", reason);
    return Json::dump(j);
}

std::expected<WritingIssue, Json::DecodeError> WritingIssue::fromJSON(std::string_view json) {
    auto j = Json::parse(json);
    if (!j) return std::unexpected(j.error());
    Json::ObjectReader r(*j);
    WritingIssue issue;
    // A field that fails to read does not return here; finish() hands back either the issue or the
    // error.
    issue.word = r.required<std::string>("word");
    issue.replacement = r.required<std::string>("replacement");
    issue.reason = r.optional<std::string>("reason").value_or("");
    return r.finish(std::move(issue));
}

namespace {

// Leaves the other fields at their defaults; the factories return copies, so a caller may change
// its own.
CompletionResult fixed(bool modelQueried, bool retryableLocalFailure) {
    CompletionResult r;
    r.modelQueried = modelQueried;
    r.retryableLocalFailure = retryableLocalFailure;
    return r;
}

}  // namespace

CompletionResult CompletionResult::empty() {
    static const CompletionResult value = fixed(true, false);
    return value;
}

CompletionResult CompletionResult::notQueried() {
    static const CompletionResult value = fixed(false, false);
    return value;
}

CompletionResult CompletionResult::privacyUnavailable() {
    static const CompletionResult value = fixed(false, true);
    return value;
}

}  // namespace marlow::engine
