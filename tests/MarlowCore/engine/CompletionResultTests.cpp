/*
 * Checks the value types that suggestions travel in: how a result counts as empty or equal, which
 * JSON an issue reads and writes, and which members each kind of request puts on the wire. Results
 * and issues are compared as whole values, so a field left out of their equality shows up here.
 * Requests are built by a factory, encoded, parsed again and compared mainly by member name, which
 * catches a missing member as well as a surplus one.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "MarlowCore/engine/CompletionResult.hpp"
#include "MarlowCore/engine/SuggestionRequest.hpp"
#include "platform/foundation/JsonCoding.hpp"

using marlow::engine::CompletionResult;
using marlow::engine::SuggestionRequest;
using marlow::engine::WritingIssue;
using platform::Range;

TEST(CompletionResult, EmptinessCountsOnlyGhostSuffixAndCorrections) {
    CompletionResult r = CompletionResult::empty();
    r.finalText = "whole text";
    r.alternateGhost = "other";
    r.replacement = "x";
    EXPECT_TRUE(r.isEmpty());
    // Emptiness and the alternate are separate questions: this result is empty and still has an
    // alternate, so isEmpty() cannot stand in for hasAlternate().
    EXPECT_TRUE(r.hasAlternate());

    // A suffix length alone is enough, even though no ghost text is set.
    CompletionResult suffixOnly;
    suffixOnly.replaceSuffixLen = 2;
    EXPECT_FALSE(suffixOnly.isEmpty());

    CompletionResult withIssue;
    withIssue.corrections.push_back({"teh", "the", "typo", std::nullopt});
    EXPECT_FALSE(withIssue.isEmpty());
    EXPECT_FALSE(withIssue.hasAlternate());
}

TEST(CompletionResult, FixedValuesDifferOnlyInTheirFlags) {
    const auto empty = CompletionResult::empty();
    const auto notQueried = CompletionResult::notQueried();
    const auto privacy = CompletionResult::privacyUnavailable();
    for (const auto& r : {empty, notQueried, privacy}) {
        EXPECT_TRUE(r.isEmpty());
        EXPECT_FALSE(r.suggestionId.has_value());
        EXPECT_FALSE(r.rephraseUnchanged);
    }
    // The pairs of modelQueried and retryableLocalFailure are true/false for empty, false/false
    // for notQueried and false/true for privacyUnavailable.
    EXPECT_TRUE(empty.modelQueried);
    EXPECT_FALSE(empty.retryableLocalFailure);
    EXPECT_FALSE(notQueried.modelQueried);
    EXPECT_FALSE(notQueried.retryableLocalFailure);
    EXPECT_FALSE(privacy.modelQueried);
    EXPECT_TRUE(privacy.retryableLocalFailure);
    // Each pair compared here differs in just one of the two flags, so equality has to look at
    // both of them.
    EXPECT_NE(empty, notQueried);
    EXPECT_NE(notQueried, privacy);

    // Every read is a copy: changing one leaves the fixed value alone.
    auto changed = CompletionResult::empty();
    changed.ghost = "x";
    EXPECT_TRUE(CompletionResult::empty().ghost.empty());
}

TEST(CompletionResult, SuggestionIdTakesPartInEquality) {
    CompletionResult a, b;
    a.ghost = b.ghost = "hi";
    EXPECT_EQ(a, b);
    a.suggestionId = "s-1";
    EXPECT_NE(a, b);
    b.suggestionId = "s-1";
    EXPECT_EQ(a, b);
}

TEST(WritingIssue, RangeTakesPartInEquality) {
    const WritingIssue plain{"teh", "the", "typo", std::nullopt};
    WritingIssue located = plain;
    // A range of {0, 0} is a value of its own and must not compare equal to having no range.
    located.range = platform::Range{0, 0};
    EXPECT_NE(plain, located);
    WritingIssue other = located;
    other.range = platform::Range{0, 3};
    EXPECT_NE(located, other);
    // The parentheses keep the preprocessor from splitting the braced list into several macro
    // arguments at its commas.
    EXPECT_EQ(located, (WritingIssue{"teh", "the", "typo", platform::Range{0, 0}}));
}

TEST(WritingIssue, JsonFormRoundTripsWithoutRange) {
    // The missing reason is read as an empty string, and the unknown member "extra" is ignored
    // rather than rejected.
    auto read = WritingIssue::fromJSON(R"({"word":"teh","replacement":"the","extra":1})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (WritingIssue{"teh", "the", "", std::nullopt}));

    WritingIssue located{"cafe", "caf\u00E9", "accent", platform::Range{4, 4}};
    // Comparing parsed objects leaves member order and escaping out of the test, while
    // whole-object equality still proves that no range member was written.
    const auto written = nlohmann::json::parse(located.toJSON());
    EXPECT_EQ(written, nlohmann::json({{"word", "cafe"}, {"replacement", "caf\u00E9"}, {"reason", "accent"}}));
    auto back = WritingIssue::fromJSON(located.toJSON());
    ASSERT_TRUE(back.has_value());
    // Equality includes the range but the JSON does not carry it, so it has to be cleared before
    // the two can match.
    located.range.reset();
    EXPECT_EQ(*back, located);

    // An empty reason is written all the same.
    EXPECT_EQ(nlohmann::json::parse(read->toJSON()).at("reason"), "");
}

TEST(WritingIssue, JsonFormNeedsWordAndReplacementAsStrings) {
    using platform::Json::DecodeError;
    EXPECT_EQ(WritingIssue::fromJSON(R"({"word":"teh"})").error(), DecodeError::missingKey);
    EXPECT_EQ(WritingIssue::fromJSON(R"({"word":1,"replacement":"the"})").error(), DecodeError::wrongType);
    // The reason may be absent, but once present it must be a string; it does not fall back to
    // empty.
    EXPECT_EQ(WritingIssue::fromJSON(R"({"word":"a","replacement":"b","reason":5})").error(), DecodeError::wrongType);
    EXPECT_FALSE(WritingIssue::fromJSON("[1]").has_value());
    EXPECT_FALSE(WritingIssue::fromJSON("not json").has_value());
}

namespace {

// Returns the top-level member names of the encoded request. Text that is not valid JSON makes the
// parse throw, which fails the calling test.
std::set<std::string> members(const SuggestionRequest& r) {
    std::set<std::string> keys;
    const auto j = nlohmann::json::parse(r.encodeJSON());
    for (const auto& [k, v] : j.items()) keys.insert(k);
    return keys;
}

}  // namespace

TEST(SuggestionRequest, EncodesPresentMembersOnly) {
    SuggestionRequest r;
    r.type = "completion";
    r.draft = "Hi";
    // An explicit false is still written: what counts is whether the member is set, not its value.
    r.isEmail = false;
    const auto j = nlohmann::json::parse(r.encodeJSON());
    EXPECT_EQ(j, nlohmann::json({{"type", "completion"}, {"draft", "Hi"}, {"isEmail", false}}));
    EXPECT_EQ(r.encodeJSON().find('\n'), std::string::npos);
}

TEST(SuggestionRequest, MemberSetsPerKind) {
    using Set = std::set<std::string>;
    // A spelling-pass correction with an empty context: type, draft and user name, plus the
    // identifier the proxy call stamps.
    auto spelling = SuggestionRequest::spellingCorrection("Helo", "", SuggestionRequest::userNameFor("", "Ada Lovelace"));
    spelling.requestId = "0A1B2C3D-0000-4000-8000-000000000000";
    EXPECT_EQ(members(spelling), (Set{"requestId", "type", "draft", "userName"}));
    // With an empty first argument, userNameFor falls back to the second.
    EXPECT_EQ(nlohmann::json::parse(spelling.encodeJSON()).at("userName"), "Ada Lovelace");
    EXPECT_EQ(spelling.type, "correction");

    const auto completion = SuggestionRequest::completion("Thanks for", "SENDER|MESSAGE\nA|hi", "", "en", "Ada",
                                                          std::string("Thanks for the update"));
    EXPECT_EQ(members(completion), (Set{"type", "draft", "context", "app", "language", "userName", "previousTarget"}));
    EXPECT_EQ(completion.app, "Unknown");
    // An empty context and the unset language and previous target leave no member behind, whereas
    // an empty app name above was sent as "Unknown".
    EXPECT_EQ(members(SuggestionRequest::completion("x", "", "Notes", std::nullopt, "Ada", std::nullopt)),
              (Set{"type", "draft", "app", "userName"}));

    // isUserAuthor is never assigned here, yet the encoded request carries it.
    SuggestionRequest::ProactiveFields mail;
    mail.context = "SENDER|MESSAGE\nBob|hi";
    mail.app = "Mail";
    mail.userName = "Ada";
    mail.isEmail = true;
    mail.replyTarget = "hi";
    mail.lastMessage = "hi";
    EXPECT_EQ(members(SuggestionRequest::proactive(mail)),
              (Set{"type", "context", "app", "userName", "isUserAuthor", "isEmail", "replyTarget", "lastMessage"}));
    EXPECT_EQ(SuggestionRequest::proactive(mail).isEmail, true);

    auto chat = mail;
    chat.isEmail = false;
    // Unlike isEmail, a false isGroup is kept in the request.
    chat.isGroup = false;
    chat.publicComment = "reply";
    const auto chatRequest = SuggestionRequest::proactive(chat);
    // No "isEmail" outside mail; a public comment drops the reply target and the last message.
    EXPECT_EQ(members(chatRequest), (Set{"type", "context", "app", "userName", "isUserAuthor", "isGroup", "publicComment"}));

    EXPECT_EQ(members(SuggestionRequest::correction("Teh cat", "", "en", "Ada")),
              (Set{"type", "draft", "language", "userName"}));

    // The instructions are passed in both calls but survive only in the "custom" mode; "formal"
    // drops them.
    const auto formal = SuggestionRequest::rephrase("hey", "ctx", "en", "Ada", "formal", std::string("be brief"));
    EXPECT_EQ(members(formal), (Set{"type", "draft", "context", "language", "userName", "rephraseMode"}));
    const auto custom = SuggestionRequest::rephrase("hey", "", std::nullopt, "Ada", "custom", std::string("be brief"));
    EXPECT_EQ(members(custom), (Set{"type", "draft", "userName", "rephraseMode", "customInstructions"}));

    // Kinds never carry another kind's members.
    for (const auto& r : {completion, SuggestionRequest::correction("a", "b", "en", "c"), formal}) {
        // These are tests for presence, so even a member set to false would fail here.
        EXPECT_FALSE(r.isUserAuthor || r.isEmail || r.isGroup || r.publicComment || r.replyTarget || r.lastMessage);
    }
    EXPECT_FALSE(chatRequest.draft || chatRequest.previousTarget || chatRequest.rephraseMode);
}
