/*
 * Checks the text clean-up steps applied to a model's reply: removing reasoning markup, dropping a
 * list marker the source didn't have, carrying the source's markdown over and putting back a
 * trailing emoji. Each step is called directly as a static function on plain strings, with no
 * shared state, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "MarlowCore/engine/SuggestionEngine.hpp"

using marlow::engine::SuggestionEngine;

TEST(ReplyNormalisation, StripReasoningTokens) {
    struct Case {
        std::string in, out;
    };
    // Only the tags go: the text between them stays, so "plan" survives, and then the ends are
    // trimmed. A "<" followed by a space is ordinary text. Removing "thinking|" leaves the spaces
    // on both sides, hence the double space.
    const Case cases[] = {
        {"<think>\nplan\n</think>\nSure, 5pm works.", "plan\n\nSure, 5pm works."},
        {"<|channel|>final<|message|>Sounds good", "finalSounds good"},
        {"a < b and c > d", "a < b and c > d"},
        {"I keep thinking| about it", "I keep  about it"},
        {"<b>bold</b> move", "bold move"},
        {"done <|", "done"},
        {"  plain  \n", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(SuggestionEngine::stripReasoningTokens(c.in), c.out) << c.in;
}

TEST(ReplyNormalisation, WithoutInventedListMarker) {
    struct Case {
        std::string reply, source, out;
    };
    // The first two rows differ only in the source: a source with its own marker keeps the
    // reply's. "1.5" is no marker as no space follows the point, and "- " stays because nothing
    // would be left without it.
    const Case cases[] = {
        {"- Sure, see you then", "sure see you then", "Sure, see you then"},
        {"- Sure, see you then", "- sure", "- Sure, see you then"},
        {"2) Done", "done", "Done"},
        {"1.5 hours", "x", "1.5 hours"},
        {"- ", "x", "- "},
        {"[x] Buy milk", "buy milk", "Buy milk"},
        {"\u2022 Point", "point", "Point"},
        {"  * Item", "item", "Item"},
        {"Text - with dash", "x", "Text - with dash"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SuggestionEngine::withoutInventedListMarker(c.reply, c.source), c.out) << c.reply << " / " << c.source;
}

TEST(ReplyNormalisation, WithSourceMarkdownCarriesTheSourcesMarkupWhenEnabled) {
    // The misspelt bold word is matched to its corrected form, so the bold moves to "Fixed"
    // although the words differ.
    EXPECT_EQ(SuggestionEngine::withSourceMarkdown("Fixed text", "**Fxed** text", true), "**Fixed** text");
    EXPECT_EQ(SuggestionEngine::withSourceMarkdown("Fixed text", "Fxed text", true), "Fixed text");
    EXPECT_EQ(SuggestionEngine::withSourceMarkdown("Fixed text", "**Fxed** text", false), "Fixed text");
    EXPECT_EQ(SuggestionEngine::withSourceMarkdown("", "x", true), "");
}

TEST(ReplyNormalisation, TrailingEmojiRuns) {
    const std::string pray = "\U0001F64F", party = "\U0001F389";
    // A space ends the run, so only the last of the two emoji is returned; side by side, as in the
    // next check, both are.
    EXPECT_EQ(SuggestionEngine::trailingEmojiRun("great " + party + " " + party), party);
    EXPECT_EQ(SuggestionEngine::trailingEmojiRun("ok" + party + pray), party + pray);
    EXPECT_EQ(SuggestionEngine::trailingEmojiRun("love \u2764\uFE0F"), "\u2764\uFE0F");
    EXPECT_EQ(SuggestionEngine::trailingEmojiRun("love \u2764"), std::nullopt);        // text style, no selector
    EXPECT_EQ(SuggestionEngine::trailingEmojiRun("one 1\uFE0F\u20E3"), std::nullopt);  // a keycap starts with ASCII
    EXPECT_EQ(SuggestionEngine::trailingEmojiRun("flag \U0001F1EB\U0001F1F7"), "\U0001F1EB\U0001F1F7");
    EXPECT_EQ(SuggestionEngine::trailingEmojiRun("hi \U0001F44D\U0001F3FD"), "\U0001F44D\U0001F3FD");
    EXPECT_EQ(SuggestionEngine::trailingEmojiRun("caf\u00E9"), std::nullopt);
    EXPECT_EQ(SuggestionEngine::trailingEmojiRun("cafe\u0301"), std::nullopt);  // two scalars, but ASCII first
}

TEST(ReplyNormalisation, RestoreTrailingEmoji) {
    const std::string pray = "\U0001F64F";
    EXPECT_EQ(SuggestionEngine::restoreTrailingEmoji("Thanks, see you soon", "thanks see you soon " + pray),
              "Thanks, see you soon " + pray);
    // A reply that ends in an emoji of its own keeps it, even when it differs from the source's.
    EXPECT_EQ(SuggestionEngine::restoreTrailingEmoji("Thanks \U0001F642", "thanks " + pray), "Thanks \U0001F642");
    // The line break already separates the emoji from the text, so no space is added as it was in
    // the first check.
    EXPECT_EQ(SuggestionEngine::restoreTrailingEmoji("Thanks\n", "thanks " + pray), "Thanks\n" + pray);
    EXPECT_EQ(SuggestionEngine::restoreTrailingEmoji("Thanks " + pray, "thanks " + pray), "Thanks " + pray);
    EXPECT_EQ(SuggestionEngine::restoreTrailingEmoji("Thanks", "thanks"), "Thanks");
    EXPECT_EQ(SuggestionEngine::restoreTrailingEmoji("Love it", "love it \u2764\uFE0F"), "Love it \u2764\uFE0F");
    // Without the selector the heart is not seen as an emoji, so there is nothing to restore.
    EXPECT_EQ(SuggestionEngine::restoreTrailingEmoji("Love it", "love it \u2764"), "Love it");
}
