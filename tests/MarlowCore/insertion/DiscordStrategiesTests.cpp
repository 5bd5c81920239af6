/*
 * Checks how a corrected paragraph is written into a Discord field: by pasting over the smallest
 * differing span, or over the whole field when no selection can be proved. The first test feeds
 * discordMinimalSpan directly with a table. The others open a simulated field, start an apply,
 * advance virtual time and then look at the field's text, the log, the delivered keys, the outcome
 * and the clipboard. Each of them varies one host behaviour, such as selections that come back
 * empty, a paste that never shows or selection reads that flicker.
 */
#include <gtest/gtest.h>

#include "MarlowCore/insertion/EditPlanning.hpp"
#include "tests/MarlowCore/insertion/DispatchFixture.hpp"

namespace discord_strategies_tests {
using namespace platform;
using namespace platform::sim;
using namespace marlow::insertion;
using dispatch_fixture::Dispatch;
using dispatch_fixture::keyDowns;

namespace {

// These are macros so that they join with neighbouring string literals at compile time. Each is
// four bytes in UTF-8 but two UTF-16 units, and the ranges below count units.
#define THUMBS_UP "\xF0\x9F\x91\x8D"
#define SKIN_TONE "\xF0\x9F\x8F\xBD"

// The starting quirks for the field tests here. Several of them put lines before the paragraph, so
// that an offset which leaves out line breaks differs from the offset in the full text.
HostEditorQuirks discordHost() {
    HostEditorQuirks q;
    q.offsetsExcludeNewlines = true;
    return q;
}


}  // namespace

// The edit's range counts from the start of the paragraph, while the resulting span counts from
// the start of the field. In "x\nHi all" the paragraph starts at 2, so an edit at 3 becomes a span
// at 5.
TEST(DiscordSpan, TierOneSpanAndItsWidening) {
    struct Case {
        const char* name;
        std::string full;
        Range paragraph;
        std::optional<MinimalEdit> edit;
        std::optional<DiscordSpan> span;
    };
    // A span must never be empty, because a selection of nothing can't be read back and compared;
    // that is why insertions borrow a neighbouring character and paste it again. In the emoji row
    // the edit covers units 5 and 6, the skin tone. The span grows back to unit 3, and the thumb
    // is put in front of the replacement so that it isn't lost.
    const std::vector<Case> cases = {
        {"no edit", "abc", Range{0, 3}, std::nullopt, std::nullopt},
        {"one word", "The plan are good", Range{0, 17}, MinimalEdit{Range{9, 3}, "is"}, DiscordSpan{Range{9, 3}, "is"}},
        // A pure insertion takes the character after it...
        {"insertion inside", "Hello wrld", Range{0, 10}, MinimalEdit{Range{7, 0}, "o"}, DiscordSpan{Range{7, 1}, "or"}},
        // ...or, at the very end of the field, the one before.
        {"insertion at the field end", "Hello world", Range{0, 11}, MinimalEdit{Range{11, 0}, "!"}, DiscordSpan{Range{10, 1}, "d!"}},
        // The widened span would take the line break after the paragraph: skipped.
        {"insertion at a paragraph end with text after", "Hi\nthere", Range{0, 2}, MinimalEdit{Range{2, 0}, "!"}, std::nullopt},
        {"edit ending at a paragraph end with text after", "Hi all\nthere", Range{0, 6}, MinimalEdit{Range{3, 3}, "you"}, std::nullopt},
        {"edit ending at the last paragraph end", "x\nHi all", Range{2, 6}, MinimalEdit{Range{3, 3}, "you"}, DiscordSpan{Range{5, 3}, "you"}},
        // Edges snap to whole characters: an edit inside an emoji with a skin tone takes all of it.
        {"emoji cluster", "ok " THUMBS_UP SKIN_TONE " yes", Range{0, 11}, MinimalEdit{Range{5, 2}, "\xF0\x9F\x8F\xBF"},
         DiscordSpan{Range{3, 4}, THUMBS_UP "\xF0\x9F\x8F\xBF"}},
        {"too large", std::string(9000, 'a') + "!", Range{0, 9001}, MinimalEdit{Range{0, 8001}, "b"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(discordMinimalSpan(c.full, c.paragraph, c.edit), c.span) << c.name;
}

// The paragraph starts at 6, after three one-letter lines, so "are" at 9 in the paragraph lies at
// 15 in the field. The log's "3→2" is "are" becoming "is", and its "+22" is the length of the
// whole corrected paragraph, not of the pasted span.
TEST_F(Dispatch, DiscordReplacesOnlyTheDifferingWordBehindThreeLineFeeds) {
    open("com.hnc.Discord", "a\nb\nc\nThe plan are good today", 29, discordHost());
    userClipboard("user clip");
    // Taken before the apply starts, so that the key counts below leave out anything delivered
    // earlier.
    const auto before = world.deliveredEvents().size();
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good today", "The plan is good today")));
    advance(3.0);
    EXPECT_EQ(field->text(), "a\nb\nc\nThe plan is good today");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_TRUE(logged("discord in-place plain paste (span 3→2 chars)")) << allLog();
    EXPECT_TRUE(logged("applied paragraph replace via Discord minimal span (app=Editor, +22 chars)")) << allLog();
    // The whole-field path selects with Command+A, so its absence shows that the other lines were
    // never selected.
    EXPECT_EQ(keyDowns(world, before, KeyCode::e, EventFlags::control), 1);
    EXPECT_EQ(keyDowns(world, before, KeyCode::a, EventFlags::command), 0);
    EXPECT_EQ(clipboard(), "user clip");
    EXPECT_FALSE(host->suppressed);
}

// The missing "!" belongs at the end of the field, where no following character exists to borrow.
// The span takes the "d" before it and pastes "d!", hence "1→2" in the log.
TEST_F(Dispatch, DiscordInsertionAtTheFieldEndWidensBackwards) {
    open("com.hnc.Discord", "Hi\nHello world", 14, discordHost());
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("Hello world", "Hello world!")));
    advance(3.0);
    EXPECT_EQ(field->text(), "Hi\nHello world!");
    EXPECT_TRUE(logged("discord in-place plain paste (span 1→2 chars)")) << allLog();
    EXPECT_TRUE(logged("applied paragraph replace via Discord minimal span (app=Editor, +12 chars)")) << allLog();
}

TEST_F(Dispatch, DiscordFallsBackToTheWholeFieldWhenNoSelectionIsProved) {
    open("com.hnc.Discord", "The plan are good\nnext line", 5, discordHost());
    // Every selection the program sets comes back empty: neither in-place tier can prove its span.
    field->setSelectionClamp(0);
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    // Longer than the other waits, because both in-place tiers must run out before the whole field
    // is tried.
    advance(15.0);
    EXPECT_EQ(field->text(), "The plan is good\nnext line");
    // Shows that the in-place path was tried and given up, not passed over.
    EXPECT_TRUE(logged("discord in-place: selection unverified")) << allLog();
    EXPECT_TRUE(logged("applied paragraph replace via Discord whole-field ⌘A clear+paste (app=Editor, +16 chars)")) << allLog();
    // The caret walked back over the ten characters after the paragraph.
    EXPECT_EQ(field->selection(), (Range{16, 0}));
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

// Starts the task from a hand-built record, because a pending suggestion would not give a range
// that misses the text: it starts at 5 in a field of two units. Nothing may be selected, pasted or
// cleared, and the outcome must say so. The log still reports "+5", the length of "Hello",
// although the apply bailed.
TEST_F(Dispatch, DiscordWritesNothingForAParagraphOutsideTheText) {
    open("com.hnc.Discord", "Hi", 2, discordHost());
    field->setSelectionClamp(0);
    userClipboard("user clip");
    apply::DiscordInPlace record;
    record.fullText = "Hi";
    record.paragraphRange = Range{5, 4};
    record.paragraphText = "";
    record.finalWithMarkdown = "Hello";
    record.appName = "Discord";
    const auto before = world.deliveredEvents().size();
    dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)});
    advance(5.0);
    EXPECT_EQ(field->text(), "Hi");
    EXPECT_EQ(keyDowns(world, before, KeyCode::a, EventFlags::command), 0);
    EXPECT_TRUE(logged("applied paragraph replace via Discord bailed (app=Discord, +5 chars)")) << allLog();
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
    EXPECT_EQ(clipboard(), "user clip");
}

// The copy comes one second in, while the program still waits for its paste to show. Putting the
// old clipboard back at the end of that wait would destroy what the user has just copied, so
// "newer" must remain and "user clip" must not return.
TEST_F(Dispatch, DiscordKeepsACopyTheUserMadeWhileItWaitedForThePaste) {
    HostEditorQuirks q = discordHost();
    // The host never shows the paste: the clipboard waits out the landing bound.
    q.pasteIgnored = true;
    open("com.hnc.Discord", "a\nb\nc\nThe plan are good today", 29, q);
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good today", "The plan is good today")));
    advance(1.0);
    world.copyTextToPasteboard("newer");
    advance(3.0);
    EXPECT_EQ(clipboard(), "newer");
}

TEST_F(Dispatch, DiscordWaitsOutASelectionThatFlickersUntilItsSixteenthRead) {
    HostEditorQuirks q = discordHost();
    // Reads of a new selection alternate between the wrong and the right text: never three equal.
    q.selectionFlickerReads = 16;
    open("com.hnc.Discord", "a\nb\nc\nThe plan are good today", 29, q);
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good today", "The plan is good today")));
    // Still inside the flickering reads. A paste sent on an early read that happened to match
    // would already have changed the text here.
    advance(0.25);
    EXPECT_EQ(field->text(), "a\nb\nc\nThe plan are good today");
    advance(3.0);
    EXPECT_EQ(field->text(), "a\nb\nc\nThe plan is good today");
    EXPECT_TRUE(logged("applied paragraph replace via Discord minimal span (app=Editor, +22 chars)")) << allLog();
}

}  // namespace discord_strategies_tests
