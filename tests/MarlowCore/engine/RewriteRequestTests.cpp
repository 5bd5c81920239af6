// Correction analysis, rephrase and the spelling pass's correction call against a loopback proxy.
#include <gtest/gtest.h>

#include "tests/MarlowCore/engine/EngineHarness.hpp"

namespace rewrite_request_tests {

using marlow::engine::AnalysisQuery;
using marlow::engine::CompletionResult;
using marlow::engine::ProxySuggestion;
using marlow::engine::RephraseMode;
using marlow::engine::RephraseQuery;
using marlow::engine::WritingIssue;
using marlow::engine::testing::EngineHarness;

namespace {
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}
// Fields other than the text and mode keep their defaults, so a test that needs visible text,
// custom instructions or the apply flag sets them on the returned query.
RephraseQuery rephraseOf(std::string text, RephraseMode mode = RephraseMode::improve) {
    RephraseQuery q;
    q.text = std::move(text);
    q.mode = mode;
    return q;
}
}  // namespace

// The draft goes out trimmed while the result speaks of the text as given, so ranges and the final
// text have to count the two leading spaces again.
TEST(AnalyzeRequest, ATypoBecomesAnIssueInTheUntrimmedParagraphsUnits) {
    EngineHarness h;
    h.build();
    // The code fence around the reply has to be stripped before the comparison; otherwise its
    // lines would show up in the final text as changes.
    h.reply("```text\nThe cat\n```", "sg-c");
    auto result = h.analyze({"  Teh cat", "SENDER|MESSAGE\nMila|pets?", false});
    ASSERT_EQ(h.sent(), 1u);
    const auto body = h.posted()[0];
    EXPECT_EQ(body.at("type"), "correction");
    EXPECT_EQ(body.at("draft"), "Teh cat");
    ASSERT_EQ(result.corrections.size(), 1u);
    EXPECT_EQ(result.corrections[0].word, "Teh");
    EXPECT_EQ(result.corrections[0].replacement, "The");
    EXPECT_EQ(result.corrections[0].reason, "typo");
    // "Teh" is at 0 in the trimmed draft; adding the two leading spaces gives 2, and the word is 3
    // units long.
    EXPECT_EQ(result.corrections[0].range, (platform::Range{2, 3}));
    EXPECT_EQ(result.finalText, "  The cat");
    EXPECT_EQ(result.suggestionId, "sg-c");
    EXPECT_TRUE(result.ghost.empty());
}

TEST(AnalyzeRequest, RefusalsGiveEmptyWithoutARequest) {
    // One text is blank once trimmed, the other is a single character over the 4000 limit. Both
    // must give the plain empty result before anything is sent.
    for (const std::string& text : {std::string(" \n \n"), repeat("a", 4001)}) {
        EngineHarness h;
        h.build();
        EXPECT_EQ(h.analyze({text, "", false}), CompletionResult::empty());
        EXPECT_EQ(h.sent(), 0u);
    }
    // The harnesses of the loop are gone by now, so the log line is checked on a fresh one. It
    // belongs to the overlong draft alone.
    EngineHarness h;
    h.build();
    h.analyze({repeat("a", 4001), "", false});
    EXPECT_TRUE(h.logged("llm", "correction: draft is 4001 chars, over the 4000-char limit — dropping"));
}

TEST(AnalyzeRequest, AnAnswerInsteadOfACorrectionIsDroppedAndNotCached) {
    EngineHarness h("prod");
    h.build();
    h.reply("Sure, I can help you with planning the whole trip.");
    // The same reply is queued twice because the second, identical query is expected to reach the
    // proxy again.
    h.reply("Sure, I can help you with planning the whole trip.");
    const AnalysisQuery q{"Can you plan my trip to Rome", "", false};
    EXPECT_EQ(h.analyze(q), CompletionResult::empty());
    EXPECT_EQ(h.analyze(q), CompletionResult::empty());
    // Two requests for one query show that the dropped answer left no cache entry; a cached empty
    // result would have kept the count at 1.
    EXPECT_EQ(h.sent(), 2u);
}

TEST(AnalyzeRequest, NothingToFixIsEmptyWithTheReplysIdAndCachedPerMarkdownFlag) {
    EngineHarness h("prod");
    h.build();
    // The ids tell which request a result came from. Three replies are queued though two are
    // expected to be used: a wrong cache miss then yields a later id and fails the comparison
    // instead of running out of replies.
    for (int i = 0; i < 3; ++i) h.reply("\"The cat sat.\"", "sg-" + std::to_string(i));
    auto plain = h.analyze({"The cat sat.", "", false});
    EXPECT_TRUE(plain.isEmpty());
    EXPECT_EQ(plain.suggestionId, "sg-0");
    EXPECT_EQ(h.analyze({"  The cat sat. ", "", false}), plain);  // same trimmed paragraph: cached
    auto markdown = h.analyze({"The cat sat.", "", true});
    // The text is the same as before, so receiving "sg-1" shows that the markdown flag is part of
    // the cache key.
    EXPECT_EQ(markdown.suggestionId, "sg-1");
    EXPECT_EQ(h.sent(), 2u);
    EXPECT_EQ(h.engine->analysisCache().size(), 2u);
}

// The quotes around the reply are removed before it is compared with the text, which is why this
// counts as unchanged.
TEST(RephraseRequest, AnUnchangedReplyIsFlaggedAndCachedInProduction) {
    EngineHarness h("prod");
    h.build();
    h.reply("\"Hello there.\"", "sg-r");
    auto result = h.rephrase(rephraseOf("Hello there."));
    EXPECT_TRUE(result.rephraseUnchanged);
    EXPECT_TRUE(result.finalText.empty());
    // The reply carried "sg-r", but an unchanged rephrase passes no id on, unlike an analysis with
    // nothing to fix, which keeps it.
    EXPECT_EQ(result.suggestionId, std::nullopt);
    EXPECT_TRUE(result.modelQueried);
    EXPECT_EQ(h.rephrase(rephraseOf("Hello there.")), result);
    // No second reply was queued for the repeated call; the equal result and the count of 1 show
    // it came from the cache.
    EXPECT_EQ(h.sent(), 1u);
    // Only the apply flag differs: not the same entry.
    h.reply("Hello there.", "sg-apply");
    // With the apply flag set, an unchanged reply is returned as a correction that replaces the
    // text with itself, along with a final text and the reply's id, in place of the unchanged
    // flag.
    auto applied = h.rephrase([] {
        auto q = rephraseOf("  Hello there.");
        q.applyUnchangedVisibleText = true;
        return q;
    }());
    EXPECT_EQ(h.sent(), 2u);
    ASSERT_EQ(applied.corrections.size(), 1u);
    // The range starts at 2, after the two leading spaces, and covers the 12 units of "Hello
    // there.".
    EXPECT_EQ(applied.corrections[0], (WritingIssue{"Hello there.", "Hello there.", "rephrase", platform::Range{2, 12}}));
    EXPECT_EQ(applied.finalText, "  Hello there.");
    EXPECT_EQ(applied.suggestionId, "sg-apply");
}

TEST(RephraseRequest, CustomInstructionsAreCheckedAndSentOnlyInTheCustomMode) {
    struct Case {
        RephraseMode mode;
        std::optional<std::string> instructions;
        bool sent;
        std::optional<std::string> sentInstructions;
    };
    // In the custom mode, blank or missing instructions stop the request, 1000 characters still
    // pass and 1001 do not, and what passes is sent trimmed. In the improve mode, instructions do
    // not block the request and are left out of the body.
    const std::vector<Case> cases{
        {RephraseMode::custom, std::string("   "), false, std::nullopt},
        {RephraseMode::custom, std::nullopt, false, std::nullopt},
        {RephraseMode::custom, repeat("a", 1000), true, repeat("a", 1000)},
        {RephraseMode::custom, repeat("a", 1001), false, std::nullopt},
        {RephraseMode::improve, std::string("be brief"), true, std::nullopt},
        {RephraseMode::custom, std::string("  be brief "), true, std::string("be brief")},
    };
    for (const auto& c : cases) {
        EngineHarness h;
        h.build();
        // Queued for the refused cases as well; the harness lives for one case, so an unused reply
        // cannot reach the next one.
        h.reply("A better sentence.");
        auto q = rephraseOf("a sentence", c.mode);
        q.customInstructions = c.instructions;
        h.rephrase(q);
        // An assertion rather than an expectation, because the body is read by index below and
        // must exist.
        ASSERT_EQ(h.sent(), c.sent ? 1u : 0u);
        if (!c.sent) continue;
        const auto body = h.posted()[0];
        EXPECT_EQ(body.at("type"), "rephrase");
        EXPECT_EQ(body.at("rephraseMode"), std::string(marlow::engine::rephraseModeName(c.mode)));
        if (c.sentInstructions)
            EXPECT_EQ(body.at("customInstructions"), *c.sentInstructions);
        else
            EXPECT_FALSE(body.contains("customInstructions"));
    }
}

// The visible text is what gets sent, but the final text is built on the full text: its two
// leading spaces are put back in front of the reply.
TEST(RephraseRequest, TheVisibleTextIsWhatTheModelRephrases) {
    EngineHarness h;
    h.build();
    h.reply("Thanks so much for coming.");
    auto q = rephraseOf("  thanks for coming");
    q.visibleText = "thanks for coming!";
    auto result = h.rephrase(q);
    EXPECT_EQ(h.posted().at(0).at("draft"), "thanks for coming!");
    EXPECT_FALSE(result.isEmpty());
    EXPECT_EQ(result.finalText, "  Thanks so much for coming.");
}

TEST(RephraseRequest, OverlongVisibleTextIsRefusedWithBothLines) {
    EngineHarness h;
    h.build();
    // No visible text is set here, so the length of the text itself decides, and 4001 characters
    // are refused before a request is made.
    EXPECT_EQ(h.rephrase(rephraseOf(repeat("b", 4001))), CompletionResult::empty());
    EXPECT_EQ(h.sent(), 0u);
    EXPECT_TRUE(h.logged("llm", "rephrase: draft is 4001 chars, over the 4000-char limit — dropping"));
}

// Three calls cover a usable reply, a blank one and a missing proxy. They run one after another,
// so the results line up with the queued replies.
TEST(CorrectViaProxy, ARepliedCorrectionIsRestoredAndTrimmed) {
    EngineHarness h;
    h.build();
    // The placeholder has to come back as the user's name and the outer spaces have to go, giving
    // "Thanks Tova Quill, see you".
    h.reply("  Thanks [USER], see you  ");
    h.reply("   ");
    // Stays unused: the third call has no proxy, so it must end with no suggestion even though a
    // reply is waiting.
    h.reply("Fine.");
    std::vector<std::optional<ProxySuggestion>> out;
    // Starts the correction on the main executor and pumps that executor until the callback has
    // run. The callback writes to a local flag by reference, so the lambda must not return before
    // then.
    auto call = [&](std::optional<marlow::engine::LLMProxy> proxy) {
        bool done = false;
        h.main->post([&] {
            h.engine->correctViaProxy("Thnaks", "", proxy, {}, [&](auto r) {
                out.push_back(r);
                done = true;
            });
        });
        ASSERT_TRUE(testsupport::pumpUntil(*h.main, [&] { return done; }));
    };
    call(h.proxy());
    call(h.proxy());
    call(std::nullopt);
    // A failed wait inside the lambda leaves only the lambda, so the number of results is asserted
    // before they are indexed.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (ProxySuggestion{"Thanks Tova Quill, see you", std::nullopt}));
    // The reply is blank after trimming, which counts as no suggestion rather than an empty one.
    EXPECT_EQ(out[1], std::nullopt);
    EXPECT_EQ(out[2], std::nullopt);
    EXPECT_EQ(h.sent(), 2u);
}

}  // namespace rewrite_request_tests
