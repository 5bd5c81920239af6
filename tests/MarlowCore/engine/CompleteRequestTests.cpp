// The completion request against a loopback proxy, reading the posted bodies.
#include <gtest/gtest.h>

#include "tests/MarlowCore/engine/EngineHarness.hpp"

namespace complete_request_tests {

using marlow::engine::CompletionQuery;
using marlow::engine::CompletionResult;
using marlow::engine::SuggestionEngine;
using marlow::engine::testing::EngineHarness;

namespace {

// Every field is filled by position: draft, context, application, then no bundle identifier, host
// or title, and caches not bypassed. A reordering of CompletionQuery's string fields would still
// compile and swap their values without a warning.
CompletionQuery completion(std::string draft, std::string context = "", std::string app = "Notes") {
    return {std::move(draft), std::move(context), std::move(app), std::nullopt, std::nullopt, std::nullopt, false};
}

// The empty draft is what turns a query into a proactive one. The bundle identifier stays Slack's
// even when a caller passes another application name, as the website observation test does with
// Safari.
CompletionQuery proactive(std::string context, std::string app = "Slack") {
    return {"", std::move(context), std::move(app), std::string("com.tinyspeck.slackmacgap"), std::nullopt,
            std::nullopt, false};
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

// The scripted reply carries each flaw that has to be cleaned: a leading newline and tab, a spaced
// em dash and trailing blanks. The ghost comes back trimmed, with the dash turned into a comma and
// a space.
TEST(CompleteRequest, AContinuationIsAskedForTheParagraphAndCleanedUp) {
    EngineHarness h;
    h.build();
    h.reply("\n\twith the report — thanks.  ", "sg-1");
    auto result = h.complete(completion("Intro line\nThanks for the help ", "SENDER|MESSAGE\nMila|Did it work?"));
    ASSERT_EQ(h.sent(), 1u);
    const auto body = h.posted()[0];
    EXPECT_EQ(body.at("type"), "completion");
    // Just the paragraph after the last newline is posted. "Intro line" stays behind and shows up
    // again only in lastIntendedText below.
    EXPECT_EQ(body.at("draft"), "Thanks for the help ");
    EXPECT_EQ(body.at("context"), "SENDER|MESSAGE\nMila|Did it work?");
    EXPECT_EQ(body.at("app"), "Notes");
    EXPECT_EQ(body.at("userName"), "Tova Quill");
    EXPECT_TRUE(body.contains("requestId"));
    // Nothing was completed before on this engine, so there is no earlier target to send. The
    // author flag is left out as well; the proactive test further down does find it in its body.
    EXPECT_FALSE(body.contains("previousTarget"));
    EXPECT_FALSE(body.contains("isUserAuthor"));
    EXPECT_EQ(result.ghost, "with the report, thanks.");
    EXPECT_EQ(result.finalText, "Thanks for the help with the report, thanks.");
    EXPECT_EQ(result.suggestionId, "sg-1");
    EXPECT_TRUE(result.modelQueried);
    // The target is built on the whole draft, first line included, while finalText covers only the
    // paragraph that was posted.
    EXPECT_EQ(h.engine->lastIntendedText(), "Intro line\nThanks for the help with the report, thanks.");
    EXPECT_EQ(h.engine->lastIntendedAppName(), "Notes");
}

// Expected result and sending are separate columns because they don't follow from each other: an
// overlong draft gives empty() although nothing was posted, while a draft that is too short or
// lacks its trailing space gives notQueried().
TEST(CompleteRequest, DraftsThatCannotGetAUsefulCompletionAreNotSent) {
    struct Case {
        std::string draft, context;
        CompletionResult expected;
        bool sent;
    };
    // The limits are counted without the trailing space: "abcd " counts 4 and is refused, "abcde "
    // counts 5 and goes out, and 4000 letters plus a space still pass. In the blank-draft case the
    // context has message rows, but their texts are blank, so there is nothing to reply to either.
    const std::vector<Case> cases{
        {"abcd ", "", CompletionResult::notQueried(), false},
        {"abcde ", "", CompletionResult::empty(), true},
        {"abcde", "", CompletionResult::notQueried(), false},
        {"", "", CompletionResult::notQueried(), false},
        {"  ", "SENDER|MESSAGE\nMila|   \nJo|", CompletionResult::notQueried(), false},
        {repeat("a", 4000) + " ", "", CompletionResult::empty(), true},
        {repeat("a", 4001) + " ", "", CompletionResult::empty(), false},
    };
    for (const auto& c : cases) {
        // A new harness for each case starts sent() at zero, so one case's request can't be
        // counted in the next.
        EngineHarness h;
        h.build();
        auto result = h.complete(completion(c.draft, c.context));
        EXPECT_EQ(result, c.expected) << c.draft.size();
        EXPECT_EQ(h.sent(), c.sent ? 1u : 0u) << c.draft.size();
    }
    EngineHarness h;
    h.build();
    h.complete(completion(repeat("a", 4001) + " "));
    // The draft is 4002 characters long with its space, and the message reports the 4001 that were
    // measured against the limit.
    EXPECT_TRUE(h.logged("llm", "completion: draft is 4001 chars, over the 4000-char limit — dropping"));
}

// A refusal is recognised as a whole answer, such as "none" or "{}", and also as a [SKIP] marker
// in the middle of other text. Only one reply is queued and sent() stays at 1, so the second,
// equal result must come from the cache, suggestion id included.
TEST(CompleteRequest, SkipAnswersAreEmptyAndCachedInProduction) {
    for (const std::string reply : {"none", "N/A", "{}", "well [SKIP] it"}) {
        EngineHarness h("prod");
        h.build();
        h.reply(reply, "sg-skip");
        auto first = h.complete(completion("Hello there friend "));
        EXPECT_TRUE(first.isEmpty()) << reply;
        EXPECT_EQ(first.suggestionId, "sg-skip") << reply;
        auto second = h.complete(completion("Hello there friend "));
        EXPECT_EQ(second, first) << reply;
        EXPECT_EQ(h.sent(), 1u) << reply;
    }
}

// With bypass in production both queries are posted, yet one entry remains: the write still
// happens, and both queries are the same. In development the second query is posted too and the
// memory cache stays empty.
TEST(CompleteRequest, CachesAreReadAndWrittenOnlyInProductionAndBypassOnlySkipsTheRead) {
    struct Case {
        std::string environment;
        bool bypass;
        std::size_t sentAfterTwo;
        std::size_t memoryEntries;
    };
    for (const auto& c : std::vector<Case>{{"prod", false, 1, 1}, {"prod", true, 2, 1}, {"dev", false, 2, 0}}) {
        EngineHarness h(c.environment);
        h.build();
        h.reply("goes on.", "sg-a");
        // Same text, different id: the ghost can't tell which exchange produced a result, the id
        // can.
        h.reply("goes on.", "sg-b");
        auto query = completion("Hello there friend ");
        query.bypassCache = c.bypass;
        auto first = h.complete(query);
        auto second = h.complete(query);
        EXPECT_EQ(h.sent(), c.sentAfterTwo) << c.environment << c.bypass;
        EXPECT_EQ(h.engine->completionCache().size(), c.memoryEntries) << c.environment << c.bypass;
        EXPECT_EQ(second.ghost, "goes on.");
        if (c.sentAfterTwo == 1) {
            EXPECT_EQ(second.suggestionId, "sg-a");  // the stored result, id included
        }
    }
}

// The ghost survives the way through the disk cache and the suggestion id does not, so a caller
// can't count on an id after a restart. The one request in sent() belongs to the first engine.
TEST(CompleteRequest, ADiskHitCarriesOnlyWhatAnEntryKeeps) {
    EngineHarness h("prod");
    h.build();
    h.reply("goes on.", "sg-a");
    auto first = h.complete(completion("Hello there friend "));
    ASSERT_EQ(first.suggestionId, "sg-a");
    // A second engine shares the disk cache (same sealer), not the memory cache.
    auto second = SuggestionEngine::make(h.http, h.proxy(), h.dependencies());
    // h.complete() asks whatever engine the harness holds, so the new one has to be put in place
    // before the next call.
    h.engine = second;
    auto hit = h.complete(completion("Hello there friend "));
    EXPECT_EQ(h.sent(), 1u);
    EXPECT_EQ(hit.ghost, "goes on.");
    EXPECT_EQ(hit.suggestionId, std::nullopt);
    // The new engine started with an empty memory cache, so this entry shows that a disk hit is
    // also copied into memory.
    EXPECT_EQ(second->completionCache().size(), 1u);
}

// Length is measured on the trimmed draft: "Bonjour a " has ten characters with its space but nine
// without, and gets no language at 0.95. "Bonjour ami" has eleven; a probability of 0.9 is just
// enough and 0.89 is not. The recogniser's code "fr" is posted as the name "French".
TEST(CompleteRequest, TheDraftsLanguageCountsFromTenConfidentCharacters) {
    struct Case {
        std::string draft;
        double probability;
        std::optional<std::string> language;
    };
    for (const auto& c : std::vector<Case>{{"Bonjour a ", 0.95, std::nullopt},
                                           {"Bonjour ami ", 0.9, "French"},
                                           {"Bonjour ami ", 0.89, std::nullopt}}) {
        EngineHarness h;
        // The scripted recogniser is keyed by the trimmed text, since that is what the engine
        // hands it.
        h.recognizer->table[std::string(platform::Text::trimmed(c.draft))] = {"fr", c.probability};
        h.build();
        h.complete(completion(c.draft));
        ASSERT_EQ(h.sent(), 1u);
        const auto body = h.posted()[0];
        if (c.language)
            EXPECT_EQ(body.at("language"), *c.language) << c.draft;
        else
            EXPECT_FALSE(body.contains("language")) << c.draft;
    }
}

// The same reply is queued before each of the three requests, so only the context decides. Without
// a 42 in it the whole ghost is dropped, not just the number.
TEST(CompleteRequest, AGhostWithANumberTheRawContextLacksIsDropped) {
    EngineHarness h;
    h.build();
    h.reply("in room 42 tomorrow.");
    auto dropped = h.complete(completion("See you ", "SENDER|MESSAGE\nMila|where?"));
    EXPECT_EQ(dropped, CompletionResult::empty());
    h.reply("in room 42 tomorrow.");
    auto kept = h.complete(completion("See you ", "SENDER|MESSAGE\nMila|room 42?"));
    EXPECT_EQ(kept.ghost, "in room 42 tomorrow.");
    // The guard reads the context as passed in: a number only in a marker line still counts.
    h.reply("in room 42 tomorrow.");
    auto marker = h.complete(completion("See you ", "SENDER|MESSAGE\nMila|where?\nREPLY_TARGET|room 42"));
    EXPECT_EQ(marker.ghost, "in room 42 tomorrow.");
    // The REPLY_TARGET row was removed before posting, so the guard must have seen the context
    // before that step.
    EXPECT_EQ(h.posted().back().at("context"), "SENDER|MESSAGE\nMila|where?");
}

// The second draft is the first one plus a word the earlier answer had foreseen, so it is still a
// beginning of the stored target, and that target goes along with the request.
TEST(CompleteRequest, PreviousTargetTellsWhereTheUserWasHeading) {
    EngineHarness h;
    h.build();
    const std::string context = "SENDER|MESSAGE\nMila|and?";
    h.reply("whenever clients request.");
    h.complete(completion("Meeting schedules change ", context));
    ASSERT_EQ(h.engine->lastIntendedText(), "Meeting schedules change whenever clients request.");
    h.complete(completion("Meeting schedules change whenever ", context));
    EXPECT_EQ(h.posted().at(1).at("previousTarget"), "Meeting schedules change whenever clients request.");
    // Another application forgets the target, even with an empty answer.
    h.complete(completion("Meeting schedules change whenever ", context, "Mail"));
    EXPECT_FALSE(h.posted().at(2).contains("previousTarget"));
    EXPECT_EQ(h.engine->lastIntendedText(), "");
    EXPECT_EQ(h.engine->lastIntendedAppName(), "Mail");
}

// "goood" is missing from the dictionary, so the primary reply costs a second request of type
// correction. The corrected text and its id replace the primary's, while the tag and the alternate
// from the first answer are kept.
TEST(CompleteRequest, AProactiveReplyIsParsedSpellCheckedAndCorrected) {
    EngineHarness h;
    // Emptied so that the small dictionary set next decides which words are misspelt.
    h.spell->acceptsAnything.clear();
    h.spell->dictionaries["en"] = {"sounds", "good", "see", "you", "then", "great", "thanks"};
    h.build();
    h.reply(R"([{"text":"Sounds goood","tag":"yes"},{"text":"Great thanks","tag":"thanks"}])", "sg-p");
    // Replies are handed out in the order they were queued: this one answers the correction, not
    // the proactive request.
    h.reply("Sounds good", "sg-fix");
    auto result = h.complete(proactive("SENDER|MESSAGE\nMila|Lunch at noon?\nIS_GROUP|false"));
    ASSERT_EQ(h.sent(), 2u);
    const auto body = h.posted()[0];
    EXPECT_EQ(body.at("type"), "proactive");
    EXPECT_EQ(body.at("isUserAuthor"), false);
    EXPECT_EQ(body.at("isGroup"), false);
    EXPECT_EQ(body.at("lastMessage"), "Lunch at noon?");
    EXPECT_FALSE(body.contains("draft"));
    const auto fix = h.posted()[1];
    EXPECT_EQ(fix.at("type"), "correction");
    EXPECT_EQ(fix.at("draft"), "Sounds goood");
    EXPECT_FALSE(fix.contains("language"));
    EXPECT_EQ(result.finalText, "Sounds good");
    EXPECT_EQ(result.alternateFinalText, "Great thanks");
    EXPECT_EQ(result.primaryTag, "yes");
    EXPECT_EQ(result.suggestionId, "sg-fix");
    EXPECT_EQ(h.engine->lastIntendedText(), "");  // proactive replies set no target
}

// The context is the same plain text in each case, so only host and title make the difference. A
// title alone is enough when the host is unknown.
TEST(CompleteRequest, ABrowserPageGetsALastMessageOnlyWhenAReaderServesIt) {
    struct Case {
        const char* name;
        std::optional<std::string> host, title;
        bool expected;
    };
    const std::vector<Case> cases{
        {"unknown page", std::string("chat.example.org"), std::string("Team chat"), false},
        {"reader by host", std::string("www.notion.so"), std::string("Roadmap"), true},
        {"reader by window title", std::nullopt, std::string("Roadmap - Notion"), true},
    };
    for (const auto& c : cases) {
        EngineHarness h;
        h.build();
        h.reply(R"([{"text":"Sounds good","tag":"yes"}])");
        // Written out in full because the proactive() helper leaves host and title unset.
        h.complete({"", "Mila: are we still meeting?\nsee you at noon", "Google Chrome", std::string("com.google.Chrome"), c.host,
                    c.title, false});
        ASSERT_EQ(h.sent(), 1u) << c.name;
        EXPECT_EQ(h.posted()[0].contains("lastMessage"), c.expected) << c.name;
    }
}

TEST(CompleteRequest, AWebsiteObservationIsSentWithoutALanguage) {
    EngineHarness h;
    // Keyed by the whole context and fully certain, so a missing language can't be put down to a
    // weak recognition.
    h.recognizer->table["WEBSITE_OBSERVATION\nPOST|Ceci est un long texte en français"] = {"fr", 1.0};
    h.build();
    h.reply("Nice post.");
    h.complete(proactive("WEBSITE_OBSERVATION\nPOST|Ceci est un long texte en français", "Safari"));
    ASSERT_EQ(h.sent(), 1u);
    EXPECT_FALSE(h.posted()[0].contains("language"));
}

TEST(CompleteRequest, FencesAreRemovedOnlyWhenTheProfileAsksForIt) {
    EngineHarness h;
    h.build();
    // The opening fence with its language word, the closing fence and the line breaks next to them
    // must all be gone from the ghost.
    h.reply("```text\ncarries on here.\n```");
    auto result = h.complete(completion("The story goes "));
    EXPECT_EQ(result.ghost, "carries on here.");
}

// The engine is called directly because h.complete() returns only with a finished result, and here
// the stop has to fall while the server still holds the request.
TEST(CompleteRequest, CancellingMidRequestCancelsTheExchangeAndGivesEmpty) {
    EngineHarness h;
    testsupport::Gate gate;
    h.server.route("POST", "/llm/suggestions", [&](const testsupport::LoopbackServer::Request&) {
        gate.wait(std::chrono::seconds(5));
        return testsupport::LoopbackServer::Reply(200, R"({"choices":[{"message":{"content":"late."}}]})");
    });
    h.build();
    std::stop_source stop;
    std::optional<CompletionResult> result;
    h.engine->complete(completion("Hello there friend "), stop.get_token(), h.main,
                       [&](CompletionResult r) { result = r; });
    // Once the gate is reached the request is inside the server's handler. Stopping earlier could
    // end in the case of the next test, where nothing is sent.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        h.main->runUntilIdle();
        return gate.reached() > 0;
    }));
    stop.request_stop();
    ASSERT_TRUE(testsupport::pumpUntil(*h.main, [&] { return result.has_value(); }));
    // Opened only after the result is in, which proves that the engine didn't wait for the reply.
    // It also frees the handler from its five-second wait.
    gate.open();
    EXPECT_EQ(*result, CompletionResult::empty());
    EXPECT_TRUE(result->modelQueried);
}

// The token is already stopped when the call starts, so nothing is posted and the result is
// notQueried(), unlike the empty() of a request stopped on its way.
TEST(CompleteRequest, AGateFailedByCancellationIsNotQueried) {
    EngineHarness h;
    h.build();
    std::stop_source stop;
    stop.request_stop();
    auto result = h.complete(completion("Hello there friend "), stop.get_token());
    EXPECT_EQ(result, CompletionResult::notQueried());
    EXPECT_EQ(h.sent(), 0u);
}

// The development log shows each end of the window context as it came, in chunks of 800
// characters: a character of several scalars at either cut stays whole and counts once.
TEST(CompleteRequest, TheDevelopmentLogShowsTheHeadAndTailOfTheWindowContext) {
    const std::string thumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up, medium skin tone
    // 799 letters and one thumb make 800 characters but 801 scalars, so a cut by scalars would
    // lose the skin tone. The tail mirrors this at its front.
    const std::string head = repeat("h", 799) + thumb;
    const std::string tail = thumb + repeat("t", 799);
    struct Case {
        std::string environment, windowContext;
        std::vector<std::string> lines;
    };
    // The total in each line is that of the end shown, not of the whole 2100-character context. A
    // context shorter than 800 appears complete in both lines: "Agenda", the newline, "Mila|ok "
    // and the thumb make 16.
    const std::vector<Case> cases{
        {"dev", head + repeat("m", 500) + tail,
         {"[context] completion windowContext head [1] (800 total):\n" + head,
          "[context] completion windowContext tail [1] (800 total):\n" + tail}},
        {"dev", "Agenda\nMila|ok " + thumb,
         {"[context] completion windowContext head [1] (16 total):\nAgenda\nMila|ok " + thumb,
          "[context] completion windowContext tail [1] (16 total):\nAgenda\nMila|ok " + thumb}},
        {"dev", "", {"[context] completion windowContext head: <empty>", "[context] completion windowContext tail: <empty>"}},
        {"prod", head + repeat("m", 500) + tail, {}},
    };
    for (const auto& c : cases) {
        EngineHarness h(c.environment);
        h.build();
        h.complete(completion("Thanks for the help ", c.windowContext));
        std::vector<std::string> lines;
        for (const auto& record : h.log.sink().records())
            if (record.category == "debug.context" && record.message.find("windowContext") != std::string::npos)
                lines.push_back(record.message);
        EXPECT_EQ(lines, c.lines) << c.environment << " " << c.windowContext.size();
    }
}

// The draft is long enough and ends in a space, so the missing proxy is the only reason left for
// not asking.
TEST(CompleteRequest, WithoutAProxyNothingIsSent) {
    EngineHarness h;
    h.build(false);
    auto result = h.complete(completion("Hello there friend "));
    EXPECT_EQ(result, CompletionResult::notQueried());
    EXPECT_TRUE(h.logged("llm", "complete: no web proxy — the app requires the web server"));
}

}  // namespace complete_request_tests
