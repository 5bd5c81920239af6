/*
 * Drives apply tasks against a simulated Markdown editor and checks how a corrected paragraph
 * reaches a note whose source differs from the text it shows. The tests open a note at a chosen
 * caret, fill the clipboard, start the task, advance time and then look at the field, the outcome,
 * the log or the clipboard. The caret picks the route: in the paragraph's line the copied line is
 * patched, elsewhere the whole note is rebuilt. On either route the clipboard must end up holding
 * the user's latest copy.
 */
#include <gtest/gtest.h>

#include "tests/MarlowCore/insertion/DispatchFixture.hpp"

namespace obsidian_strategy_tests {
using namespace platform;
using namespace platform::sim;
using namespace marlow::insertion;
using dispatch_fixture::Dispatch;
using dispatch_fixture::markdownEditor;

namespace {


// The range is a start and a length in the shown text, not in the Markdown source: in "Intro\nThe
// plan are good" the paragraph is {6, 17}, while its source line with the asterisks is 21
// characters long.
apply::ObsidianTransplant transplant(std::string analyzed, Range paragraph, std::string finalText) {
    return apply::ObsidianTransplant{std::move(analyzed), paragraph, std::move(finalText)};
}

}  // namespace

TEST_F(Dispatch, ObsidianGraftsTheCorrectionIntoTheSourceLine) {
    open("md.obsidian", "Intro\n**The** plan are good", 27, markdownEditor());
    // Fixes the premise of the test: the field reports the note without its bold markers, so the
    // analyzed text and the source line really differ.
    ASSERT_EQ(field->text(), "Intro\nThe plan are good");
    // The user's clipboard holds an image as well as text: all of it comes back.
    world.copyToPasteboard({PasteboardItem{}.setString(PasteboardType::string, "caption").setData("public.png", PasteboardBytes{1, 2, 3})});
    dispatch.startApplyTask(transplant("The plan are good", Range{6, 17}, "The plan is good"), ApplyTarget{app->pid(), world.handle(field)});
    advance(3.0);
    EXPECT_EQ(field->text(), "Intro\nThe plan is good");
    auto pasted = world.hostEditorLastPaste(field);
    ASSERT_TRUE(pasted);
    // The field's text cannot show whether the bold survived, since it hides the markers; only the
    // pasted source proves that the correction kept them.
    EXPECT_EQ(pasted->data, "**The** plan is good");
    EXPECT_TRUE(logged("obsidian apply A: keyboard paragraph replace ok (paraLen=17)")) << allLog();
    EXPECT_TRUE(logged("applied Obsidian markdown transplant (landed=true, +16 chars)"));
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "caption");
    EXPECT_EQ(env.desktop().pasteboard().data("public.png"), (PasteboardBytes{1, 2, 3}));
    EXPECT_FALSE(host->suppressed);
}

// Caret 3 lies inside "Intro", so the copied line has 5 characters where the analyzed paragraph
// has 17. That mismatch must send the task to the rebuild, which still ends as written.
TEST_F(Dispatch, ObsidianRebuildsTheWholeNoteWhenTheLineCopyIsNotTheParagraph) {
    // The caret stands in another line: the keyboard copy catches "Intro".
    open("md.obsidian", "Intro\n**The** plan are good", 3, markdownEditor());
    userClipboard("user clip");
    dispatch.startApplyTask(transplant("The plan are good", Range{6, 17}, "The plan is good"), ApplyTarget{app->pid(), world.handle(field)});
    advance(4.0);
    EXPECT_TRUE(logged("obsidian A: selection didn't align with analyzed paragraph (copiedLen=5) → fallback")) << allLog();
    EXPECT_TRUE(logged("obsidian apply A verify FAIL → fallback: passedLen=17"));
    EXPECT_EQ(field->text(), "Intro\nThe plan is good");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

// The range covers the 14 characters of "Something else", but the analyzed text is a different
// sentence, so neither route finds a line to correct. The log still reports +16 chars: that is the
// length of the corrected text, not of anything inserted.
TEST_F(Dispatch, ObsidianWithNoMatchingLineChangesNothingAndLeavesNoSelection) {
    open("md.obsidian", "Intro\nSomething else", 3, markdownEditor());
    userClipboard("user clip");
    dispatch.startApplyTask(transplant("The plan are good", Range{6, 14}, "The plan is good"), ApplyTarget{app->pid(), world.handle(field)});
    advance(4.0);
    EXPECT_EQ(field->text(), "Intro\nSomething else");
    // A selection left behind would be replaced by the user's next keystroke.
    EXPECT_EQ(field->selection().length, 0);
    EXPECT_TRUE(logged("applied Obsidian markdown transplant (landed=false, +16 chars)")) << allLog();
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, ObsidianKeepsACopyTheUserMadeWhileItWorked) {
    open("md.obsidian", "Intro\nSomething else", 3, markdownEditor());
    userClipboard("user clip");
    dispatch.startApplyTask(transplant("The plan are good", Range{6, 14}, "The plan is good"), ApplyTarget{app->pid(), world.handle(field)});
    // The user copies in another application while the note-wide copy is read.
    advance(0.5);
    // From here "user clip" is out of date, and putting it back at the end of the task would
    // destroy the newer copy.
    world.copyTextToPasteboard("newer");
    advance(4.0);
    EXPECT_EQ(clipboard(), "newer");
}

// The line and note copies take every write before the user's next input as the host's answer:
// the user's clipboard comes back over however many writes the host made, and a copy the user
// makes while the program waits is neither taken for the note nor written over.
TEST_F(Dispatch, ObsidianTellsTheHostsCopyFromTheUsersCopy) {
    struct Case {
        const char* name;
        std::string note;
        // Counted in the source: 27 is the end of the note with its asterisks, while the shown
        // text has only 23 characters.
        std::int64_t caret;
        bool copyIgnored;
        int copyClears;
        bool userCopies;  // 50 ms after the program's first Command+C
        // Expected shown text, without the bold markers, unlike the note above, which is Markdown
        // source.
        std::string field;
        ApplyOutcome outcome;
        std::string clipboard;
    };
    // The paragraph is the note's second line; with the caret in the first, the note is rebuilt.
    const std::string note = "Intro\n**The** plan are good";
    const std::string corrected = "Intro\nThe plan is good";
    const std::string unchanged = "Intro\nThe plan are good";
    const std::vector<Case> cases = {
        {"host copy", note, 27, false, 1, false, corrected, ApplyOutcome::written, "user clip"},
        {"host copy in several writes, note rebuilt", note, 3, false, 3, false, corrected, ApplyOutcome::written, "user clip"},
        {"host copy in several writes, no matching line", "Intro\nSomething else", 3, false, 3, false, "Intro\nSomething else",
         ApplyOutcome::notWritten, "user clip"},
        {"no host copy", note, 27, true, 1, false, unchanged, ApplyOutcome::notWritten, "user clip"},
        {"user copy after the host's line copy", note, 27, false, 1, true, unchanged, ApplyOutcome::notWritten, "the user's new copy"},
        {"user copy while the host never answers", note, 27, true, 1, true, unchanged, ApplyOutcome::notWritten, "the user's new copy"},
    };
    // Each case opens its editor under a process id of its own, counting up from 4700.
    std::int32_t pid = 4700;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = markdownEditor();
        q.copyIgnored = c.copyIgnored;
        q.copyClears = c.copyClears;
        open("md.obsidian", c.note, c.caret, q, pid++);
        userClipboard("user clip");
        // Set up before the task starts, because the delay runs from the program's first
        // Command+C.
        if (c.userCopies) userCopiesAfterProgramsCopy(0.05, "the user's new copy");
        // Outcomes and log pile up in the fixture, so both are emptied to let the checks below see
        // this case alone.
        outcomes.clear();
        env.log().clear();
        // The same transplant serves every case. For "Something else" its range ends at 23, past
        // the 20 characters shown, and the task must still finish as not written.
        dispatch.startApplyTask(transplant("The plan are good", Range{6, 17}, "The plan is good"), ApplyTarget{app->pid(), world.handle(field)});
        advance(5.0);
        EXPECT_EQ(field->text(), c.field) << allLog();
        EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{c.outcome});
        EXPECT_EQ(clipboard(), c.clipboard);
        if (c.userCopies) {
            EXPECT_FALSE(world.hostEditorLastPaste(field)) << "nothing is pasted after the user's copy";
        }
        EXPECT_FALSE(host->suppressed);
        // Dropped so that it cannot fire in a following case that expects no user copy.
        userCopyWatch.reset();
    }
}

// The source line has 35 characters and wraps at 12 into pieces of 12, 12 and 11. With the caret
// at the end the first copy holds 11, and each round adds the visual line above: 11 + 12 = 23,
// then 23 + 12 = 35, the whole line.
TEST_F(Dispatch, ObsidianWidensALineCutShortByWrapping) {
    auto q = markdownEditor();
    q.wrapColumns = 12;
    // The source line wraps three times; the first line copy catches only its last visual line.
    const std::string source = "Intro\n**The** plan are good for all of us";
    open("md.obsidian", source, static_cast<std::int64_t>(source.size()), q);
    userClipboard("user clip");
    dispatch.startApplyTask(transplant("The plan are good for all of us", Range{6, 31}, "The plan is good for all of us"),
                            ApplyTarget{app->pid(), world.handle(field)});
    advance(4.0);
    EXPECT_TRUE(logged("obsidian A: widened wrap-truncated selection (round 1, len=23)")) << allLog();
    EXPECT_TRUE(logged("obsidian A: widened wrap-truncated selection (round 2, len=35)")) << allLog();
    EXPECT_EQ(field->text(), "Intro\nThe plan is good for all of us");
    auto pasted = world.hostEditorLastPaste(field);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->data, "**The** plan is good for all of us");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

}  // namespace obsidian_strategy_tests
