#include <gtest/gtest.h>

#include "MarlowCore/overlay/RephrasePresentation.hpp"

using marlow::engine::CompletionResult;
using marlow::engine::WritingIssue;
using marlow::overlay::RephrasePresentation;
namespace P = marlow::overlay::RephrasePresentations;
using AXRun = marlow::richtext::InlineEmojiRepair::Run;

namespace {

// A rephrase answer: the whole new paragraph as its final text.
CompletionResult rewrite(std::string finalText) {
    CompletionResult r;
    r.finalText = std::move(finalText);
    // A correction without a range still carries a change and is left out of the composition.
    r.corrections = {WritingIssue{"x", "y", "rephrase", std::nullopt}};
    return r;
}

CompletionResult noChange(bool unchanged) {
    CompletionResult r;
    r.rephraseUnchanged = unchanged;
    return r;
}

}  // namespace

TEST(RephrasePresentation, ChangedUnchangedAndFailed) {
    const std::string original = "Can we meet tomorrow?";
    {
        const auto r = rewrite("Could we meet tomorrow?");
        const auto p = P::resolve(r, original, original, {});
        EXPECT_EQ(p, RephrasePresentation::changed);
        EXPECT_EQ(P::message(p), std::nullopt);
        EXPECT_EQ(P::bodyText(p, r, original, original, {}), "Could we meet tomorrow?");
    }
    struct Same {
        const char* name;
        std::string answer;
        std::string field;
    };
    const Same same[] = {
        {"CRLF", "Line one\r\nLine two", "Line one\nLine two"},
        {"CR", "Line one\rLine two", "Line one\nLine two"},
        {"NBSP and other spaces", "Hi\u00A0there\u2009friend", "Hi there  friend"},
        {"blank lines around", "\n\nHello\n\n", "Hello"},
        {"canonical equivalence", "Cafe\u0301 time", "Caf\u00E9 time"},
    };
    for (const auto& s : same) {
        SCOPED_TRACE(s.name);
        const auto r = rewrite(s.answer);
        const auto p = P::resolve(r, s.field, s.field, {});
        EXPECT_EQ(p, RephrasePresentation::unchanged);
        EXPECT_EQ(P::message(p), "Nothing to rephrase");
    }
    // An empty field fails, whatever the result holds.
    for (const auto& field : {std::string(""), std::string(" \n\u00A0")}) {
        EXPECT_EQ(P::resolve(rewrite("Anything"), original, field, {}), RephrasePresentation::failed);
        EXPECT_EQ(P::resolve(noChange(true), field, field, {}), RephrasePresentation::failed);
    }
    // No change: unchanged only when the model said so and the field still holds what was sent.
    EXPECT_EQ(P::resolve(noChange(true), original, original + "  ", {}), RephrasePresentation::unchanged);
    EXPECT_EQ(P::resolve(noChange(true), original, "Something new", {}), RephrasePresentation::failed);
    const auto failed = P::resolve(noChange(false), original, original, {});
    EXPECT_EQ(failed, RephrasePresentation::failed);
    EXPECT_EQ(P::message(failed), "Couldn\u2019t rephrase. Try again.");
    EXPECT_EQ(P::bodyText(failed, noChange(false), original, original, {}), "Couldn\u2019t rephrase. Try again.");
    // The body of an unchanged result is the field's own paragraph.
    EXPECT_EQ(P::bodyText(RephrasePresentation::unchanged, noChange(true), original, original, {}), original);
}

TEST(RephrasePresentation, ImagesAndRepeatedShortcodes) {
    // A named emoji image: its emoji goes into the visible text.
    {
        const std::vector<AXRun> runs = {AXRun::text("Love it "), AXRun::image("Broken heart")};
        const auto v = P::visibleInput("Love it", runs);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->text, "Love it \U0001F494");
        EXPECT_EQ(v->imageTexts, std::vector<std::string>{"\U0001F494"});
        EXPECT_FALSE(v->requiresHostRepair);
    }
    // An unknown image gets a shortcode; the host repeated it as text, with or without its colon.
    for (const std::string repeated : {":party_parrot: ", ":party_parrot "}) {
        SCOPED_TRACE(repeated);
        const std::vector<AXRun> runs = {AXRun::text("We shipped "), AXRun::image("Party parrot emoji"), AXRun::text(repeated + "today")};
        const std::string field = "We shipped " + repeated + "today";
        const auto v = P::visibleInput(field, runs);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->text, "We shipped :party_parrot: today");
        EXPECT_EQ(v->imageTexts, std::vector<std::string>{":party_parrot:"});
        EXPECT_TRUE(v->requiresHostRepair);
        // A rephrase equal to what the user sees still has to rewrite the field.
        EXPECT_EQ(P::resolve(rewrite("We shipped :party_parrot: today"), field, field, runs), RephrasePresentation::changed);
        EXPECT_EQ(P::visibleInputParagraph(field, runs), "We shipped :party_parrot: today");
    }
    // A descriptor of punctuation only names nothing: matched by its raw text, no visible input.
    {
        const std::vector<AXRun> runs = {AXRun::text("Dash "), AXRun::image("-"), AXRun::text("here")};
        EXPECT_EQ(P::visibleInput("Dash here", runs), std::nullopt);
        EXPECT_EQ(P::visibleInput("Dash - here", runs), std::nullopt);
    }
    // Two paragraphs with the same text: never guessed.
    {
        const std::vector<AXRun> runs = {AXRun::text("Same "), AXRun::image("Broken heart"), AXRun::blockBreak(), AXRun::text("Same "),
                                       AXRun::image("Broken heart")};
        EXPECT_EQ(P::visibleInput("Same", runs), std::nullopt);
        // One of two different paragraphs is found.
        const std::vector<AXRun> two = {AXRun::text("First"), AXRun::blockBreak(), AXRun::text("Second "), AXRun::image("Broken heart")};
        ASSERT_TRUE(P::visibleInput("Second", two));
        EXPECT_EQ(P::visibleInput("Second", two)->text, "Second \U0001F494");
    }
    // A field read as text only: nothing usable (the plain paragraph is used).
    EXPECT_EQ(P::visibleInput("Plain text", {AXRun::text("Plain text")}), std::nullopt);
    EXPECT_EQ(P::visibleInput("", {}), std::nullopt);
}
