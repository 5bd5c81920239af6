// The completion pipeline on a mock-time main queue with a scripted field and engine.
#include <gtest/gtest.h>

#include "MarlowCore/engine/CompletionPipeline.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/testing/LogCapture.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "tests/MarlowCore/engine/PipelineFakes.hpp"

using marlow::accessibility::CaretRead;
using marlow::engine::CompletionPipeline;
using marlow::engine::CompletionResult;
#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"

namespace completion_pipeline_tests {
using namespace marlow::engine::testing;

namespace {

// Holds the arguments of one onResult call in the order of the callback, since the fixtures fill
// it by position.
struct Report {
    veilo::AXSourceElementPtr focused;
    std::string draft;
    CompletionResult result;
    bool proactive;
    std::string context;
    bool manual;
};

// Nothing runs until the mock queue is drained, and the fake service only records a request. It
// stays in flight until the test calls its answer, which lets a test place a newer attempt, a
// reset or a release between request and answer.
class CompletionPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment flag belongs to the whole process, so its old value is kept here and put
        // back in TearDown for the tests that follow.
        wasDevelopment = platform::Log::isDevelopmentEnvironment();
        platform::Log::setDevelopmentEnvironment(true);
        field->windowTitle = "general";
        reader->focused = field;
        pipeline = CompletionPipeline::make(engine, reader, main);
        // Reads proactiveOn at each call, so a test can switch the gate between two attempts.
        pipeline->isProactiveEnabled = [this](std::string_view, std::optional<std::string_view>,
                                              std::optional<std::string_view>) { return proactiveOn; };
        pipeline->onResult = [this](const veilo::AXSourceElementPtr& f, const std::string& d, const CompletionResult& r,
                                    bool p, const std::string& c, bool m) { reports.push_back({f, d, r, p, c, m}); };
    }
    void TearDown() override { platform::Log::setDevelopmentEnvironment(wasDevelopment); }

    // Gives the caret reads in the order the pipeline will take them. The last one keeps
    // answering: the mention test sets a single read and fires on it twice.
    void reads(std::vector<CaretRead> list) { reader->reads.assign(list.begin(), list.end()); }
    // The context comes first here but third in the pipeline's own call. The queue is drained
    // before returning, so a bail is already logged, or a request already recorded, when the
    // caller looks.
    void fire(std::string context = "", bool suppressed = false, bool fast = false, bool fresh = false,
              bool contextIsFresh = false) {
        pipeline->fire(suppressed, fast, std::move(context), fresh, contextIsFresh);
        main->runUntilIdle();
    }
    // Keeps only the pipeline's own category, oldest first, so back() is the reason for the latest
    // bail.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& r : log.sink().records())
            if (r.category == "completion") out.push_back(r.message);
        return out;
    }

    bool wasDevelopment = false;
    bool proactiveOn = true;
    platform::testkit::ScopedLogCapture log;
    std::shared_ptr<platform::MockTimeTaskRunner> main = std::make_shared<platform::MockTimeTaskRunner>();
    std::shared_ptr<FakeElement> field = std::make_shared<FakeElement>();
    std::shared_ptr<FakeFieldReader> reader = std::make_shared<FakeFieldReader>();
    std::shared_ptr<FakeSuggestionService> engine = std::make_shared<FakeSuggestionService>();
    std::shared_ptr<CompletionPipeline> pipeline;
    std::vector<Report> reports;
};

CaretRead at(std::string before, std::string after = "") { return CaretRead{std::move(before), std::move(after), {}, {}}; }

}  // namespace

// Both flags are set in the first attempt and just the suppression line is logged, which fixes the
// order of the two checks. Silent means no report to the owner; each of the three bails still
// writes its log line.
TEST_F(CompletionPipelineTest, SuppressionIsCheckedFirstAndSilently) {
    fire("", true, true);
    EXPECT_EQ(lines(), std::vector<std::string>{"fire bail: suppressed"});
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(pipeline->inFlight());
    fire("", false, true);
    EXPECT_EQ(lines().back(), "fire bail: typing fast");
    // With no field there is nothing to report on, so this bail is silent as well.
    reader->focused = nullptr;
    fire();
    EXPECT_EQ(lines().back(), "fire bail: no focused element");
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(engine->completions.empty());
}

// The page is in a browser and its host has no known reader, so the classifier's refusal settles
// it. The owner's callback would have allowed the field, and the counter shows that it was not
// reached. The report carries an empty draft although the field holds text.
TEST_F(CompletionPipelineTest, AGenericWebPageAsksTheClassifierNotTheOwner) {
    reader->bundleID = "com.google.Chrome";
    reader->host = "unknown-site.example";
    reader->permits = false;
    int ownerAsked = 0;
    pipeline->shouldSuppressField = [&](const veilo::AXSourceElementPtr&) {
        ++ownerAsked;
        return false;
    };
    reads({at("Hello there ")});
    fire();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].draft, "");
    EXPECT_EQ(reports[0].result, CompletionResult::notQueried());
    EXPECT_FALSE(reports[0].proactive);
    EXPECT_EQ(ownerAsked, 0);
    EXPECT_EQ(lines().back(), "fire bail: field suppressed");
    EXPECT_FALSE(pipeline->inFlight());
}

// The classifier would refuse in both attempts, but it is asked only when the caller marks the
// observation as fresh. An older observation in the context must not block the field, so the first
// attempt still reaches the service.
TEST_F(CompletionPipelineTest, AWebsiteObservationTriggersTheWebPageCheckOnlyWhenFresh) {
    reader->permits = false;
    reads({at("Hello there ")});
    const std::string observation = "WEBSITE_OBSERVATION\nPOST|hi";
    fire(observation, false, false, false, false);
    EXPECT_EQ(reader->permitsAsked, 0);
    EXPECT_EQ(engine->completions.size(), 1u);
    fire(observation, false, false, false, true);
    EXPECT_EQ(reader->permitsAsked, 1);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().draft, "");
    EXPECT_EQ(reports.back().result, CompletionResult::notQueried());
}

// Outside a generic web page the owner decides. Its refusal is reported with an empty draft, like
// the classifier's.
TEST_F(CompletionPipelineTest, TheOwnerMaySuppressTheField) {
    pipeline->shouldSuppressField = [](const veilo::AXSourceElementPtr&) { return true; };
    reads({at("Hello there ")});
    fire();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].draft, "");
    EXPECT_TRUE(engine->completions.empty());
}

// Text after the caret in the same paragraph means the user is editing inside it, so nothing is
// asked. The report still carries the nine characters before the caret.
TEST_F(CompletionPipelineTest, AMidParagraphCaretBailsWithTheReadsBefore) {
    reads({at("Hello wor", "ld more")});
    fire();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].draft, "Hello wor");
    EXPECT_EQ(lines().back(), "fire bail: completing mid-paragraph — beforeLen=9 after=ld more");
    // Discord tolerates a caret that lags one word behind.
    reader->bundleID = "com.hnc.Discord";
    reads({at("Hello wor", "ld")});
    fire();
    ASSERT_EQ(engine->completions.size(), 1u);
    // The single word left after the caret is taken as already typed and joined to the draft:
    // "Hello wor" and "ld" make "Hello world".
    EXPECT_EQ(engine->completions[0].completion.draft, "Hello world");
}

// The first read would have let the request go out. The user typed on while the context was being
// fetched, and the second read finds text after the caret, so the attempt ends with the 18
// characters of that read.
TEST_F(CompletionPipelineTest, TheSecondReadAfterAFreshContextDecides) {
    std::function<void(std::string)> answer;
    pipeline->fetchFreshContext = [&](std::function<void(std::string)> done) { answer = std::move(done); };
    reads({at("Hello there "), at("Hello there friend", " and more")});
    fire("old", false, false, true);
    ASSERT_TRUE(answer);
    // Waiting for the context already counts as in flight, although the service has not been asked
    // yet.
    EXPECT_TRUE(pipeline->inFlight());
    main->post([&] { answer("SENDER|MESSAGE\nMila|fresh"); });
    main->runUntilIdle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].draft, "Hello there friend");
    EXPECT_EQ(lines().back(), "fire bail: completing mid-paragraph (re-read) — beforeLen=18 after= and more");
    EXPECT_FALSE(pipeline->inFlight());
}

// The fresh context answers later, off the main thread: an attempt a newer one replaced meanwhile
// goes no further with it, and the newer one goes on with its own.
TEST_F(CompletionPipelineTest, AFreshContextArrivingForASupersededAttemptIsDropped) {
    std::vector<std::function<void(std::string)>> answers;
    pipeline->fetchFreshContext = [&](std::function<void(std::string)> done) { answers.push_back(std::move(done)); };
    // All reads after the first are the same text, so the expected draft doesn't depend on how the
    // two attempts share them.
    reads({at("Hello there "), at("Hello there again "), at("Hello there again "), at("Hello there again ")});
    fire("old", false, false, true);
    fire("old", false, false, true);
    ASSERT_EQ(answers.size(), 2u);
    main->post([&] { answers[0]("SENDER|MESSAGE\nMila|stale"); });
    main->runUntilIdle();
    EXPECT_TRUE(engine->completions.empty());
    EXPECT_TRUE(reports.empty());
    // The flag now belongs to the second attempt. The first one's late context must neither send a
    // request nor clear it.
    EXPECT_TRUE(pipeline->inFlight());
    main->post([&] { answers[1]("SENDER|MESSAGE\nMila|fresh"); });
    main->runUntilIdle();
    ASSERT_EQ(engine->completions.size(), 1u);
    EXPECT_EQ(engine->completions[0].completion.draft, "Hello there again ");
}

// Here the context is delivered inside the fetch call itself, so the pipeline has to cope with an
// answer before that call returns. The fetched text replaces "old" both in the request and in the
// report.
TEST_F(CompletionPipelineTest, AFreshContextIsSentWithTheReread) {
    pipeline->fetchFreshContext = [&](std::function<void(std::string)> done) { done("SENDER|MESSAGE\nMila|fresh"); };
    reads({at("Hello there "), at("Hello there again ")});
    fire("old", false, false, true);
    ASSERT_EQ(engine->completions.size(), 1u);
    EXPECT_EQ(engine->completions[0].completion.draft, "Hello there again ");
    EXPECT_EQ(engine->completions[0].completion.windowContext, "SENDER|MESSAGE\nMila|fresh");
    EXPECT_EQ(engine->completions[0].completion.windowTitle, "general");
    // An automatic attempt may be answered from the caches; only the manual one further down
    // bypasses them.
    EXPECT_FALSE(engine->completions[0].completion.bypassCache);
    engine->completions[0].answer(CompletionResult::empty());
    main->runUntilIdle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].context, "SENDER|MESSAGE\nMila|fresh");
    EXPECT_FALSE(pipeline->inFlight());
}

// A document editor reports its bails to the owner, also the one for an empty paragraph, which a
// chat application passes over in silence.
TEST_F(CompletionPipelineTest, DocumentEditorsCompleteTheParagraphAtAWordBoundary) {
    reader->appName = "Pages";
    reader->bundleID = "com.apple.Pages";
    reads({at("Hello wor")});
    fire();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].draft, "Hello wor");
    EXPECT_EQ(lines().back(), "doc bail: not at a word boundary (before=9 after= app=Pages)");

    // The text before the caret ends with a newline, so the current paragraph is empty even though
    // the document is not.
    reads({at("Intro\n")});
    fire();
    EXPECT_EQ(lines().back(), "doc bail: empty current paragraph — caret on a new line (app=Pages)");
    EXPECT_EQ(reports.size(), 2u);

    reads({at("Intro\nHello world ", "\nOutro")});
    // The paragraph is cut out of the document and the rest is joined: "Intro" with its newline
    // and the newline with "Outro" give "Intro\n\nOutro". The window text passed in is not used.
    fire("window text");
    ASSERT_EQ(engine->completions.size(), 1u);
    EXPECT_EQ(engine->completions[0].completion.draft, "Hello world ");
    // No reader serves the application: the document around the paragraph is the context.
    EXPECT_EQ(engine->completions[0].completion.windowContext, "Intro\n\nOutro");
    engine->completions[0].answer(CompletionResult::empty());
    main->runUntilIdle();
    // The owner gets everything before the caret, not just the paragraph that was sent, so the two
    // drafts differ on purpose.
    EXPECT_EQ(reports.back().draft, "Intro\nHello world ");
}

// With an empty field and no context there is nothing to continue and nothing to answer. The same
// empty field over a conversation leads to a proactive request in the next test.
TEST_F(CompletionPipelineTest, ChatBailsAndTheDraftsThatGoOut) {
    reads({at("")});
    fire("");
    EXPECT_TRUE(reports.empty());  // B11, silent
    EXPECT_EQ(lines().back(), "chat bail: empty current paragraph — caret on a new line (app=Slack)");
    reads({at("ok")});
    fire("");
    EXPECT_TRUE(reports.empty());  // B12, silent
    EXPECT_FALSE(pipeline->inFlight());
    reads({at("ok!")});
    fire("");
    ASSERT_EQ(engine->completions.size(), 1u);
    EXPECT_EQ(engine->completions[0].completion.draft, "ok!");
}

// The same empty field and conversation go through three attempts: refused by the gate, refused by
// the owner, then sent. Unlike the silent chat bails, both refusals are reported.
TEST_F(CompletionPipelineTest, ProactiveRequestsConsultTheGateAndTheOwner) {
    const std::string conversation = "SENDER|MESSAGE\nMila|Lunch?";
    reads({at("")});
    proactiveOn = false;
    fire(conversation);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].result, CompletionResult::notQueried());
    proactiveOn = true;
    pipeline->shouldSkipProactive = [](const std::string&) { return true; };
    fire(conversation);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(lines().back(), "chat bail: proactive would follow the user's own last message");
    // An owner callback that isn't set counts as no objection.
    pipeline->shouldSkipProactive = nullptr;
    fire(conversation);
    ASSERT_EQ(engine->completions.size(), 1u);
    EXPECT_EQ(engine->completions[0].completion.draft, "");
    engine->completions[0].answer(CompletionResult::empty());
    main->runUntilIdle();
    EXPECT_TRUE(reports.back().proactive);
    EXPECT_EQ(reports.back().context, conversation);
}

// The host is unknown in both attempts and the classifier refuses throughout, so only the window
// title changes the outcome.
TEST_F(CompletionPipelineTest, APageWhoseReaderIsKnownByItsWindowTitleIsNotAGenericPage) {
    reader->bundleID = "com.google.Chrome";
    reader->host = std::nullopt;
    reader->permits = false;
    reads({at("Hello there ")});
    field->windowTitle = "Untitled page";
    fire();
    EXPECT_EQ(reader->permitsAsked, 1);  // no reader: the classifier refuses the field
    EXPECT_EQ(lines().back(), "fire bail: field suppressed");

    field->windowTitle = "Roadmap - Notion";
    fire();
    EXPECT_EQ(reader->permitsAsked, 1);  // the reader's page: the classifier is not asked
    EXPECT_EQ(engine->completions.size(), 1u);
}

// The field holds the same text for each application, so the draft is the same paragraph in each
// case and only the source of the context varies. Where a reader exists its window text is sent;
// otherwise the document around the paragraph takes its place.
TEST_F(CompletionPipelineTest, ADesktopDocumentEditorWithAReaderSendsTheReadersContext) {
    struct Case {
        const char* app;
        const char* bundleID;
        std::string context;
    };
    // Notion's and Coda's desktop readers are found by bundle identifier; Pages has none.
    const std::vector<Case> cases{
        {"Notion", "notion.id", "window text"},
        {"Coda", "com.superhuman.CodaApp.Desktop", "window text"},
        {"Pages", "com.apple.Pages", "Intro\n\nOutro"},
    };
    for (const auto& c : cases) {
        // The cases share one fixture and leave their requests unanswered, so the list is emptied
        // to make index 0 the current case's request.
        engine->completions.clear();
        reader->appName = c.app;
        reader->bundleID = c.bundleID;
        reads({at("Intro\nHello world ", "\nOutro")});
        fire("window text");
        ASSERT_EQ(engine->completions.size(), 1u) << c.app;
        EXPECT_EQ(engine->completions[0].completion.draft, "Hello world ") << c.app;
        EXPECT_EQ(engine->completions[0].completion.windowContext, c.context) << c.app;
    }
}

TEST_F(CompletionPipelineTest, AnAutomaticMentionInABrowserReplyBoxIsNoDraft) {
    const std::string conversation = "SENDER|MESSAGE\nMila|Nice post!";
    std::vector<std::string> asked;
    // Notes what it was asked with, using a dash for a missing host or title so that it can be
    // told from an empty one. It accepts just the one mention, so text the user wrote is left
    // alone.
    reader->autoMention = [&](std::string_view draft, std::optional<std::string_view> host, std::optional<std::string_view> title) {
        asked.push_back(std::string(draft) + "|" + std::string(host.value_or("-")) + "|" + std::string(title.value_or("-")));
        return draft == "@Mila Novak ";
    };
    reads({at("@Mila Novak ")});
    // Outside a browser the reader is not asked.
    fire(conversation);
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(engine->completions.size(), 1u);
    EXPECT_EQ(engine->completions[0].completion.draft, "@Mila Novak ");

    reader->bundleID = "com.google.Chrome";
    reader->host = "www.linkedin.com";
    fire(conversation);
    EXPECT_EQ(asked, std::vector<std::string>{"@Mila Novak |www.linkedin.com|general"});
    ASSERT_EQ(engine->completions.size(), 2u);
    // The mention is treated as an empty field, so a continuation turns into a proactive request
    // over the conversation.
    EXPECT_EQ(engine->completions[1].completion.draft, "");
    EXPECT_EQ(engine->completions[1].completion.windowContext, conversation);
    engine->completions[1].answer(CompletionResult::empty());
    main->runUntilIdle();
    EXPECT_TRUE(reports.back().proactive);

    // Text the user wrote stays the draft.
    reads({at("Thanks for sharing")});
    fire(conversation);
    ASSERT_EQ(engine->completions.size(), 3u);
    EXPECT_EQ(engine->completions[2].completion.draft, "Thanks for sharing");
}

// Starting the second attempt asks the first request to stop, but its answer can still arrive.
// That answer must be dropped without touching the flag, which by then stands for the newer
// request.
TEST_F(CompletionPipelineTest, ASupersededRequestLeavesTheNewerOneInFlight) {
    reads({at("Hello there ")});
    fire();
    reads({at("Hello there again ")});
    fire();
    ASSERT_EQ(engine->completions.size(), 2u);
    EXPECT_TRUE(engine->completions[0].stop.stop_requested());
    // The older answer arrives first: not reported, and the newer request stays in flight.
    engine->completions[0].answer(CompletionResult::empty());
    main->runUntilIdle();
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(pipeline->inFlight());
    engine->completions[1].answer(CompletionResult::empty());
    main->runUntilIdle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].draft, "Hello there again ");
    EXPECT_FALSE(pipeline->inFlight());
}

TEST_F(CompletionPipelineTest, ASupersededBailIsStillReportedButLeavesTheFlag) {
    reads({at("Hello wor", "ld more"), at("Hello there ")});
    // Called on the pipeline itself, because the fixture's fire() would drain the queue and finish
    // the first attempt before the second began.
    pipeline->fire(false, false, "", false, false);
    pipeline->fire(false, false, "", false, false);
    main->runUntilIdle();
    // The first attempt still ran its bail; the second one's request is in flight.
    ASSERT_EQ(reports.size(), 1u);
    // A bail is reported even when a newer attempt has replaced it, unlike a late answer from the
    // service. Only the clearing of the flag is withheld.
    EXPECT_EQ(reports[0].draft, "Hello wor");
    EXPECT_EQ(engine->completions.size(), 1u);
    EXPECT_TRUE(pipeline->inFlight());
}

// A manual request ignores the text in the field: its draft is empty although "Hello there " is
// still there. It also bypasses the caches, so asking again can bring a new reply.
TEST_F(CompletionPipelineTest, ManualProactiveCancelsAFireAndBypassesTheCaches) {
    reads({at("Hello there ")});
    fire();
    ASSERT_EQ(engine->completions.size(), 1u);
    pipeline->fireManualProactive(field, "SENDER|MESSAGE\nMila|hi");
    main->runUntilIdle();
    EXPECT_TRUE(engine->completions[0].stop.stop_requested());
    ASSERT_EQ(engine->completions.size(), 2u);
    EXPECT_TRUE(engine->completions[1].completion.bypassCache);
    EXPECT_EQ(engine->completions[1].completion.draft, "");
    // The cancelled request is answered first, so the single report below can only come from the
    // manual one.
    engine->completions[0].answer(CompletionResult::empty());
    auto ghost = CompletionResult::empty();
    ghost.ghost = "Hi!";
    engine->completions[1].answer(ghost);
    main->runUntilIdle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].proactive);
    EXPECT_TRUE(reports[0].manual);
    EXPECT_EQ(reports[0].result.ghost, "Hi!");
    EXPECT_FALSE(pipeline->inFlight());
}

// Both flags fall at once, before the queue runs again. The answer that comes in afterwards
// belongs to a dropped request and must not be reported.
TEST_F(CompletionPipelineTest, FullResetDropsTheRequestAndBothFlags) {
    reads({at("Hello there ")});
    fire();
    pipeline->ghostActive = true;
    pipeline->fullReset();
    EXPECT_FALSE(pipeline->inFlight());
    EXPECT_FALSE(pipeline->ghostActive);
    engine->completions[0].answer(CompletionResult::empty());
    main->runUntilIdle();
    EXPECT_TRUE(reports.empty());
}

TEST_F(CompletionPipelineTest, AReleasedPipelineReportsNothingMore) {
    reads({at("Hello there ")});
    fire();
    // The service still holds the answer callback of the open request, so calling it after the
    // release must not reach into the destroyed pipeline.
    pipeline.reset();
    engine->completions[0].answer(CompletionResult::empty());
    main->runUntilIdle();
    EXPECT_TRUE(reports.empty());
}

// The same pipeline over recorded windows.

namespace {

// Wired like the fixture above, but the field, its text and the window come from a recorded
// accessibility tree, so the real reader is tested along with the pipeline. The service is still
// the fake one.
class RecordedPipelineTest : public ::testing::Test {
protected:
    // Gives null when the recording can't be loaded, so a caller must check before start(). The
    // failure is noted with EXPECT because a gtest ASSERT can't be used in a function that returns
    // a value.
    std::unique_ptr<marlow::accessibility::RecordedAXSource> load(const std::string& name) {
        auto source = marlow::accessibility::RecordedAXSource::load(
            std::filesystem::path(MARLOW_SOURCE_DIR) / "tests" / "fixtures" / "ax" / name, coda);
        EXPECT_TRUE(source.has_value());
        return source ? std::move(*source) : nullptr;
    }
    void start(marlow::accessibility::RecordedAXSource& source) {
        auto reader = std::make_shared<marlow::engine::AXSourceFieldReader>(source);
        pipeline = CompletionPipeline::make(engine, reader, main);
        pipeline->isProactiveEnabled = [](auto, auto, auto) { return true; };
        pipeline->onResult = [this](const veilo::AXSourceElementPtr& f, const std::string& d, const CompletionResult& r,
                                    bool p, const std::string& c, bool m) { reports.push_back({f, d, r, p, c, m}); };
    }

    marlow::context::CodaCaretTracker coda;
    std::shared_ptr<platform::MockTimeTaskRunner> main = std::make_shared<platform::MockTimeTaskRunner>();
    std::shared_ptr<FakeSuggestionService> engine = std::make_shared<FakeSuggestionService>();
    std::shared_ptr<CompletionPipeline> pipeline;
    std::vector<Report> reports;
};

}  // namespace

// The recorded text ends in "Sunday" with no space after it, so the attempt stops at the word
// boundary. The report carries both lines of the note, not just the last paragraph.
TEST_F(RecordedPipelineTest, ANotesParagraphWithoutATrailingSpaceIsNotContinued) {
    auto source = load("notes-text-area.json");
    ASSERT_TRUE(source);
    start(*source);
    pipeline->fire(false, false, "", false, false);
    main->runUntilIdle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].draft, "Milk, eggs and\nbread for Sunday");
    EXPECT_EQ(reports[0].result, CompletionResult::notQueried());
    EXPECT_TRUE(engine->completions.empty());
}

TEST_F(RecordedPipelineTest, AnEmptySlackFieldUnderAConversationAsksForAProactiveReply) {
    auto source = load("chat-conversation.json");
    ASSERT_TRUE(source);
    start(*source);
    // The owner's window text for this recording (the chat readers give it as a transcript).
    pipeline->fetchFreshContext = [](std::function<void(std::string)> done) {
        done("SENDER|MESSAGE\nAna|Are we still on for the demo tomorrow?\nBen|Yes, 10am in the big room.");
    };
    pipeline->fire(false, false, "", false, false);
    main->runUntilIdle();
    ASSERT_EQ(engine->completions.size(), 1u);
    // Refers into the service's list, so it holds only as long as no further request is added.
    const auto& query = engine->completions[0].completion;
    EXPECT_EQ(query.draft, "");
    EXPECT_EQ(query.appName, "Slack");
    EXPECT_EQ(query.bundleID, "com.tinyspeck.slackmacgap");
    EXPECT_EQ(query.windowTitle, "general (Channel) - Example Team - Slack");
    EXPECT_EQ(query.windowContext,
              "SENDER|MESSAGE\nAna|Are we still on for the demo tomorrow?\nBen|Yes, 10am in the big room.");
    engine->completions[0].answer(CompletionResult::empty());
    main->runUntilIdle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].proactive);
    // Compared by element identity and not by pointer, since what matters is that the report names
    // the field the recording has in focus.
    EXPECT_TRUE(reports[0].focused->isSameElement(*source->systemWideFocusedElement()));
}

}  // namespace completion_pipeline_tests
