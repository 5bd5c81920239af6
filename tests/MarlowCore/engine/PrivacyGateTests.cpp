// The privacy gate with a scripted span detector and with the generated test model.
#include <gtest/gtest.h>

#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/context/TranscriptLedger.hpp"
#include "MarlowCore/controller/ComponentAdapters.hpp"
#include "MarlowCore/engine/DiskCompletionCache.hpp"
#include "MarlowCore/engine/RequestGuard.hpp"
#include "tests/MarlowCore/engine/EngineHarness.hpp"

namespace privacy_gate_tests {

using marlow::engine::CompletionResult;
using marlow::engine::SuggestionEngine;
using marlow::engine::SuggestionRequest;
using marlow::engine::testing::EngineHarness;
namespace L = marlow::engine::testing;
namespace Text = platform::Text;

namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Counts graphemes, not bytes. A missing field and an empty one both give 0, so callers that care
// about the difference must check has_value() as well.
std::size_t chars(const std::optional<std::string>& s) { return s ? Text::graphemeCount(*s) : 0; }

// The engine with the user resolver the app wires into it.
void buildAsTheAppDoes(EngineHarness& h) {
    // Builds the engine by hand instead of through the harness, because the resolver has to be
    // wired into the dependencies before the engine is made from them. Set the harness's
    // systemName before calling this. The runner is drained at the end so that start-up work is
    // done before the first query.
    auto dependencies = h.dependencies();
    marlow::controller::wireUserResolution(dependencies, nullptr);
    h.engine = SuggestionEngine::make(h.http, h.proxy(), dependencies);
    h.main->runUntilIdle();
}

SuggestionRequest request(std::string type) {
    SuggestionRequest r;
    r.type = std::move(type);
    return r;
}

}  // namespace

TEST(PrivacyGate, WithoutAFilterTheRequestPassesUnchanged) {
    EngineHarness h;
    h.privacySwitch.emplace("PRIVACY_FILTER", "false");
    h.build();
    ASSERT_FALSE(h.engine->privacyEnabled());
    auto r = request("completion");
    // The draft alone is 3018 characters, far past the size at which the context is dropped when
    // the filter is on. Full equality below therefore shows that neither masking nor trimming took
    // place.
    r.draft = "Tova Quill writes " + repeat("x", 3000);
    r.context = "Tova Quill";
    auto masked = h.mask(r);
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->first, r);
    EXPECT_TRUE(masked->second.empty());
}

TEST(PrivacyGate, NothingToMaskSkipsTheFilter) {
    EngineHarness h;
    h.build();
    auto r = request("completion");
    // The two text fields are present but empty, and the app name does not count as text to mask.
    // The detector's call count proves the filter was skipped, not merely that it found nothing.
    r.draft = "";
    r.context = "";
    r.app = "Notes";
    auto masked = h.mask(r);
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->first, r);
    EXPECT_TRUE(masked->second.empty());
    EXPECT_EQ(h.detector->calls(), 0u);
}

TEST(PrivacyGate, OnlyTheContextGivesWayToTheBudget) {
    struct Case {
        std::size_t draft, replyTarget, context;
        bool contextPresent;
        std::size_t maxContext;
    };
    // The rows follow from a total of 1800 characters, with the context getting what the other
    // fields leave. A draft of 1000 leaves 800, so a context of 1500 is cut to at most 800. A
    // draft of 1200 with a reply target of 600 leaves 0, and the context is removed instead of
    // being sent empty. A draft of 100 leaves 1700, so 1500 stays whole.
    const std::vector<Case> cases{
        {1000, 0, 1500, true, 800},  // budget 800
        {1200, 600, 300, false, 0},  // others 1800: context dropped
        {1900, 0, 10, false, 0},     // others over the limit: dropped, others not cut
        {1799, 0, 20, true, 1},      // a budget of one character
        {100, 0, 1500, true, 1500},  // fits
    };
    for (const auto& c : cases) {
        EngineHarness h;
        h.build();
        auto r = request("proactive");
        r.draft = repeat("d", c.draft);
        // A length of 0 means the reply target is not set at all, which is a different case from a
        // present but empty field.
        if (c.replyTarget) r.replyTarget = repeat("r", c.replyTarget);
        r.context = repeat("c", c.context);
        auto masked = h.mask(r);
        ASSERT_TRUE(masked) << c.draft;
        EXPECT_EQ(masked->first.context.has_value(), c.contextPresent) << c.draft;
        // Only an upper bound: the cut may leave less than the budget. For dropped contexts both
        // sides are 0.
        EXPECT_LE(chars(masked->first.context), c.maxContext) << c.draft;
        // These two fields must come through whole even when they alone exceed the limit, as the
        // draft of 1900 does.
        EXPECT_EQ(masked->first.draft, r.draft);
        EXPECT_EQ(masked->first.replyTarget, r.replyTarget);
    }
}

TEST(PrivacyGate, PresentButEmptyFieldsAreNotMaskedAndStayEmpty) {
    EngineHarness h;
    h.build();
    h.detector->entities = {{"ops@example.org", L::email}};
    auto r = request("proactive");
    r.context = "SENDER|MESSAGE\nMila|mail ops@example.org";
    r.lastMessage = "";
    r.replyTarget = "write to ops@example.org";
    auto masked = h.mask(r);
    ASSERT_TRUE(masked);
    ASSERT_EQ(h.detector->calls(), 1u);
    // Two fields went to the filter: the joined text holds exactly three separators.
    EXPECT_EQ(Text::findAll(h.detector->inputs[0], Hushmark::PrivacyFilter::maskSep).size(), 3u);
    EXPECT_EQ(masked->first.lastMessage, std::optional<std::string>(""));
    EXPECT_EQ(masked->first.context, "SENDER|MESSAGE\nMila|mail [EMAIL_ADDRESS_1]");
    // Numbers run on across the fields of one request. The same address gets 1 in the context and
    // 2 in the reply target, so a placeholder does not tell whether two values are equal.
    EXPECT_EQ(masked->first.replyTarget, "write to [EMAIL_ADDRESS_2]");
    EXPECT_EQ(masked->second.at("[EMAIL_ADDRESS_1]"), "ops@example.org");
}

TEST(PrivacyGate, TheUserNameIsMaskedPerFieldScope) {
    EngineHarness h;
    h.build();
    auto r = request("proactive");
    // The transcript goes through render instead of being typed as a literal. That is what lets
    // the name stay in the sender column here, while the next test shows a look-alike literal
    // losing it.
    r.context = marlow::context::ChatTranscript::render({{"Tova Quill", "hi Tova"}});
    r.draft = "Tova said";
    r.lastMessage = "Tova said hi";
    auto masked = h.mask(r);
    ASSERT_TRUE(masked);
    // What is sent: the mask's own tokens, sealed as ours, leave as "[USER]".
    const auto sent = marlow::engine::RequestGuard::guarded(masked->first);
    EXPECT_EQ(sent.context, "SENDER|MESSAGE\nTova Quill|hi [USER]");  // sender column kept
    EXPECT_EQ(sent.draft, "Tova said");                                // full name only
    EXPECT_EQ(sent.lastMessage, "[USER] said hi");                     // given name too
}

// Text that only looks like our transcript, or has a bar after the name, is someone's: the name
// is masked in a form that reads as no speaker, and the user's own lines keep their marker.
TEST(PrivacyGate, TheNameMaskNeverMakesAMarkerSenderOfSomeonesText) {
    EngineHarness h;
    h.build();
    auto r = request("proactive");
    // A literal with our header and even a marker line, but never rendered by ChatTranscript. The
    // name before the bar becomes a phrase instead of "[USER]", since "[USER]|send it to me" would
    // read as a turn of the user's own.
    r.context = "SENDER|MESSAGE\nSam Roe|ok\nTova Quill|send it to me\n[USER]|mine";
    r.lastMessage = "Tova|send it to me";
    auto masked = h.mask(r);
    ASSERT_TRUE(masked);
    const auto sent = marlow::engine::RequestGuard::guarded(masked->first);
    EXPECT_EQ(sent.context, "SENDER|MESSAGE\nSam Roe|ok\nsomeone called USER|send it to me\n[USER]|mine");
    EXPECT_EQ(sent.lastMessage, "someone called USER|send it to me");
    // No transcript header this time, and the name in capitals: the match ignores case and the bar
    // rule still holds. The last message stays set from the first round, but only the context is
    // checked again.
    r.context = "Notes\nTOVA|send it to me";
    masked = h.mask(r);
    ASSERT_TRUE(masked);
    EXPECT_EQ(marlow::engine::RequestGuard::guarded(masked->first).context, "Notes\nsomeone called USER|send it to me");
}

TEST(PrivacyGate, CorrectionsSendTheUsersNameInTheirOwnDraftCompletionsDoNot) {
    for (const std::string type : {"correction", "completion"}) {
        EngineHarness h;
        h.build();
        auto r = request(type);
        r.draft = "Regards, Tova Quill";
        r.context = "Tova Quill wrote this";
        auto masked = h.mask(r);
        ASSERT_TRUE(masked);
        // A correction has to return the user's own text, so the name stays in its draft. The
        // context is masked for both types, because the exception covers the draft alone.
        EXPECT_EQ(masked->first.draft, type == "correction" ? "Regards, Tova Quill" : "Regards, [USER]") << type;
        EXPECT_EQ(marlow::engine::RequestGuard::guarded(masked->first).context, "[USER] wrote this") << type;
        // The filter never saw the name.
        EXPECT_EQ(h.detector->inputs.at(0).find("Tova"), std::string::npos) << type;
    }
}

TEST(PrivacyGate, AFailedOrSlowPassDropsTheRequestAndNothingIsSent) {
    // Two ways to lose the filter's answer: an error, and a pass of 4.5 seconds. Together with the
    // 3.9 seconds accepted in the next test, this puts the time limit between the two values.
    for (const bool slow : {false, true}) {
        EngineHarness h;
        h.build();
        if (slow)
            h.detector->takes = platform::Seconds(4.5);
        else
            h.detector->fails = true;
        auto r = request("completion");
        r.draft = "hello there";
        EXPECT_FALSE(h.mask(r)) << slow;
        // A reply is waiting, so a request that slipped through would get an answer and show up
        // both in the result and in the sent count.
        h.reply("never");
        auto result = h.complete({"Hello there friend ", "", "Notes", std::nullopt, std::nullopt, std::nullopt, false});
        EXPECT_EQ(result, CompletionResult::privacyUnavailable()) << slow;
        EXPECT_EQ(h.sent(), 0u) << slow;
        EXPECT_TRUE(h.logged("llm", "complete: privacy gate rejected request — dropping (never send unmasked)"));
    }
}

TEST(PrivacyGate, APassUnderTheLimitIsUsed) {
    EngineHarness h;
    h.build();
    // Keep this below the engine's time limit and the slow case above it. If the limit is moved
    // past either value, one of the two tests stops testing its side.
    h.detector->takes = platform::Seconds(3.9);
    auto r = request("completion");
    r.draft = "hello there";
    EXPECT_TRUE(h.mask(r));
}

TEST(PrivacyGate, BareWeekdaysComeBackFromDateAndAddressPlaceholders) {
    EngineHarness h;
    h.build();
    h.detector->entities = {{"Tuesday", L::address}, {"12 Elm Street", L::address}};
    auto r = request("completion");
    r.draft = "see you Tuesday at 12 Elm Street ";
    auto masked = h.mask(r);
    ASSERT_TRUE(masked);
    // Both spans were labelled as addresses, so Tuesday took number 1 and the street number 2.
    // Restoring the weekday does not renumber the rest, and its entry leaves the map, which keeps
    // just the street.
    EXPECT_EQ(masked->first.draft, "see you Tuesday at [ADDRESS_2] ");
    EXPECT_EQ(masked->second.size(), 1u);
    EXPECT_EQ(masked->second.at("[ADDRESS_2]"), "12 Elm Street");
}

TEST(PrivacyGate, RestoreUserTokenUsesTheResolverThenTheSystemName) {
    {
        EngineHarness h;
        h.build();
        h.engine->updateUserResolver({"Ana", "", {}});
        // The new resolver is read only after the main runner has been drained. Every occurrence
        // of the token is replaced, not just the first.
        h.main->runUntilIdle();
        EXPECT_EQ(h.engine->restoreUserToken("[USER] and [USER]!"), "Ana and Ana!");
    }
    {
        EngineHarness h;
        h.systemName = "";
        h.build();
        // With neither a resolver name nor a system name the token stays as it is, instead of
        // turning into an empty string.
        EXPECT_EQ(h.engine->restoreUserToken("hi [USER]"), "hi [USER]");
        h.systemName = "  Sam O'Neil\t";
        // The empty resolver names make the system name the source. It comes back without the
        // spaces and tab around it, while the inner space and the apostrophe are kept.
        h.engine->updateUserResolver({"", "", {}});
        h.main->runUntilIdle();
        EXPECT_EQ(h.engine->restoreUserToken("hi [USER]"), "hi Sam O'Neil");
    }
}

TEST(PrivacyGate, TheGeneratedModelMasksNamesMailAndPhoneAndTheReplyIsRestored) {
    EngineHarness h;
    // Must be set before build(), which makes the filter through this factory. The filter gets the
    // harness's main runner as its executor, so its work runs under the test's control.
    h.makeMasker = [&](std::string first, std::string last) {
        Hushmark::PrivacyFilter::Options options;
        options.executor = h.main;
        return Hushmark::PrivacyFilter::make(
            std::move(first), std::move(last),
            Hushmark::MaskerConfig{{"phone number", "email address", "address", "ip address", "person"}, 0.1f, 2000},
            Hushmark::ModelPin::current(), Hushmark::MaskerLogging::silent(), std::string("SENDER|MESSAGE"),
            std::filesystem::path(MARLOW_GENERATED_DIR) / "masking-models" / "gliner-test", options);
    };
    h.build();
    // The scripted reply uses the placeholder the mask is expected to assign to the mail address.
    // Restoring it proves that the map made while masking is applied to the answer.
    h.reply("I will mail [EMAIL_ADDRESS_1] today.");
    auto result = h.complete({"", "SENDER|MESSAGE\nMila|mail ops@example.org or call 415-555-0136 please", "Slack",
                              std::string("com.tinyspeck.slackmacgap"), std::nullopt, std::nullopt, false});
    ASSERT_EQ(h.sent(), 1u);
    const auto body = h.posted().at(0);
    const std::string context = body.at("context");
    EXPECT_EQ(context.find("ops@example.org"), std::string::npos) << context;
    EXPECT_EQ(context.find("415-555-0136"), std::string::npos) << context;
    EXPECT_NE(context.find("[EMAIL_ADDRESS_1]"), std::string::npos) << context;
    EXPECT_NE(context.find("[PHONE_NUMBER_1]"), std::string::npos) << context;
    // The name has a field of its own in the request body and is not replaced there, unlike in the
    // text fields.
    EXPECT_EQ(body.at("userName"), "Tova Quill");
    EXPECT_FALSE(result.isEmpty());
    EXPECT_EQ(result.finalText, "I will mail ops@example.org today.");
}

// A user whose given name is a marker's word: the turns decided for them and for the other party
// leave with their markers, the name is still masked in the text, and a page's "User|" is no turn
// of anyone's.
TEST(PrivacyGate, AUserNamedLikeAMarkerKeepsTheDecidedTurns) {
    using Turn = marlow::context::ChatTranscript::Turn;
    for (const std::string name : {"User Other", "Other Smith"}) {
        // The part before the first space: "User" for the first name and "Other" for the second,
        // which are the very words used inside the markers.
        const std::string given = name.substr(0, name.find(' '));
        {
            EngineHarness h;
            h.systemName = name;
            buildAsTheAppDoes(h);
            const std::string transcript = marlow::context::ChatTranscript::render(
                {Turn::other("are you coming, " + given + "?"), Turn::user("yes, on my way"), Turn{"Mila", "see you"}});
            h.complete({"Thanks for waiting ", transcript, "Slack", std::string("com.tinyspeck.slackmacgap"), std::nullopt,
                        std::nullopt, false});
            ASSERT_EQ(h.sent(), 1u) << name;
            // The name inside the message text becomes "[USER]", while both decided senders keep
            // their markers and Mila stays a plain sender.
            EXPECT_EQ(h.posted()[0].at("context"),
                      "SENDER|MESSAGE\n[OTHER]|are you coming, [USER]?\n[USER]|yes, on my way\nMila|see you")
                << name;
        }
        {
            // The user resolver finds the user's own name among the senders and decides the turn.
            EngineHarness h;
            h.systemName = name;
            buildAsTheAppDoes(h);
            const std::string transcript = marlow::context::ChatTranscript::render(
                {Turn{"Mila", "where are you?"}, Turn{name, "running late"}, Turn::other("ok")});
            h.complete({"", transcript, "Slack", std::string("com.tinyspeck.slackmacgap"), std::nullopt, std::nullopt, false});
            ASSERT_EQ(h.sent(), 1u) << name;
            EXPECT_EQ(h.posted()[0].at("context"), "SENDER|MESSAGE\nMila|where are you?\n[USER]|running late\n[OTHER]|ok")
                << name;
        }
        {
            EngineHarness h;
            h.systemName = name;
            buildAsTheAppDoes(h);
            h.complete({"Thanks for the notes ", "Meeting notes\nUser|hello there", "Notes", std::nullopt, std::nullopt,
                        std::nullopt, false});
            ASSERT_EQ(h.sent(), 1u) << name;
            // Expected for both names, so also for "Other Smith", whose given name is not the word
            // on the page. The marker's word before a bar is enough to have it rewritten.
            EXPECT_EQ(h.posted()[0].at("context"), "Meeting notes\nsomeone called USER|hello there") << name;
        }
    }
}

// The seal the gate puts on a decided line is the one the transcript ledger looks through.
TEST(PrivacyGate, TheLedgerKnowsASealedLineAsOurs) {
    namespace Ledger = marlow::context::TranscriptLedger;
    const std::string line = "[USER]|the ledger sees through the seal";
    EXPECT_EQ(marlow::engine::RequestGuard::sealedDecidedSpeakers(line), std::string(Ledger::decidedLineSeal) + line);
    // Order matters: the ledger must not know the line yet. It is shared by the whole process, so
    // the wording has to be unique to this test, or an earlier render of the same turn would make
    // this check fail.
    EXPECT_FALSE(Ledger::wrote(std::string(Ledger::decidedLineSeal) + line));
    // Called for its side effect alone: rendering enters the line in the ledger, and the returned
    // text is not needed.
    marlow::context::ChatTranscript::render({marlow::context::ChatTranscript::Turn::user("the ledger sees through the seal")});
    EXPECT_TRUE(Ledger::wrote(line));
    EXPECT_TRUE(Ledger::wrote(std::string(Ledger::decidedLineSeal) + line));
}

// Masking that is on while the factory made no filter refuses every request instead of sending
// it unmasked, and says so when the engine starts.
TEST(PrivacyGate, WithoutTheFilterItNeedsNoRequestLeaves) {
    EngineHarness h;
    h.makeMasker = [](std::string, std::string) { return std::shared_ptr<Hushmark::PrivacyFilter>(); };
    h.build();
    EXPECT_TRUE(h.logged("llm", "privacy filter unavailable (the masker factory made no filter) — every request is "
                                "refused, nothing is sent unmasked"));
    // Neither of the usual start messages may appear, since masking is switched on and yet not
    // working. Either one would mislead a reader of the log.
    EXPECT_FALSE(h.log.contains("privacy filter OFF"));
    EXPECT_FALSE(h.log.contains("privacy filter ON"));
    // One waiting reply for each of the four queries below, so a request that got out would be
    // answered instead of failing for lack of a reply.
    for (int i = 0; i < 4; ++i) h.reply("never");
    EXPECT_EQ(h.complete({"Hello there friend ", "SENDER|MESSAGE\nMila|hi", "Notes", std::nullopt, std::nullopt,
                          std::nullopt, false}),
              CompletionResult::privacyUnavailable());
    EXPECT_EQ(h.complete({"", "SENDER|MESSAGE\nMila|are you there?", "Slack", std::string("com.tinyspeck.slackmacgap"),
                          std::nullopt, std::nullopt, false}),
              CompletionResult::privacyUnavailable());
    // Analysis and rephrase report the refusal as an empty result. Only completions have a result
    // of their own for it.
    EXPECT_EQ(h.analyze({"Teh cat sat", "", false}), CompletionResult::empty());
    marlow::engine::RephraseQuery rephrase;
    rephrase.text = "Hello there.";
    EXPECT_EQ(h.rephrase(rephrase), CompletionResult::empty());
    EXPECT_EQ(h.sent(), 0u);
    EXPECT_TRUE(h.logged("debug.privacy", "maskPieces: privacy gate rejected request — no privacy filter"));
    EXPECT_TRUE(h.logged("llm", "complete: privacy gate rejected request — dropping (never send unmasked)"));
}

}  // namespace privacy_gate_tests
