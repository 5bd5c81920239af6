/*
 * Drives the apply dispatch against a simulated desktop and checks what reaches the field, the
 * outcome callback, the clipboard, the log and the host's held handlers. A typical test opens a
 * field with a text and a caret, builds a pending suggestion while that field has focus, and hands
 * it to the dispatch. Some routes write before the call returns. Others start a task that goes on
 * only as advance() moves virtual time, so a true result there means started, not written. The
 * application, the paragraph's place in the field and the editor quirks steer the route, and the
 * applied log line names the one taken.
 */
#include <gtest/gtest.h>

#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"
#include "platform/testing/TestEnvironment.hpp"

#include "tests/MarlowCore/insertion/DispatchFixture.hpp"

namespace apply_dispatch_tests {
using namespace platform;
using namespace platform::sim;
using namespace marlow::insertion;


using dispatch_fixture::Dispatch;
using dispatch_fixture::FakeHost;

namespace {

// Each emoji is one character to the user but four bytes in UTF-8 and two units in UTF-16, so a
// replace that counted bytes or units would press the wrong number of keys.
#define THUMBS_UP "\xF0\x9F\x91\x8D"
#define OK_HAND "\xF0\x9F\x91\x8C"

}  // namespace

TEST_F(Dispatch, GuardsLeaveThePendingSuggestionAlone) {
    open("com.example.Editor", "Hello", 5);
    PendingSuggestion none = pending("Hello", "Hello!");
    // The suggestion otherwise fits the open field, so the missing element alone has to cause the
    // refusal. The caller learns of it from the false result, as no outcome is reported.
    none.focused.reset();
    EXPECT_FALSE(dispatch.applyPendingSuggestion(none));
    EXPECT_FALSE(dispatch.applyPendingSuggestion(pending("Hello", "")));
    EXPECT_EQ(host->cleared, 0);
    EXPECT_TRUE(outcomes.empty());

    // The user's paragraph no longer restates the suggestion.
    EXPECT_FALSE(dispatch.applyPendingSuggestion(pending("Completely unrelated words", "Entirely other text here")));
    EXPECT_TRUE(logged("apply bail: live paragraph drifted from the suggestion"));
    EXPECT_EQ(host->cleared, 0);
    EXPECT_EQ(field->text(), "Hello");
}

// The focused element is a scroll area with no text element under it, so there is nothing to read
// back or compare, and the refusal has to come before any key or paste is sent.
TEST_F(Dispatch, CanvasDocumentIsRefused) {
    app = world.addApplication({4242, "com.example.Canvas", "Canvas", std::nullopt});
    auto window = app->addWindow(SimElement::make("AXWindow"));
    field = window->addChild(SimElement::make("AXScrollArea"));
    world.activate(app->pid());
    app->focus(field);
    EXPECT_FALSE(dispatch.applyPendingSuggestion(pending("x", "y")));
    EXPECT_TRUE(logged("apply bail: canvas document has no AX text to replace"));
}

TEST_F(Dispatch, FocusElsewhereWritesNothing) {
    open("com.example.Editor", "Hello wrld", 10);
    // Built while the first field still has focus; the other application comes to the front
    // afterwards. Keys and pastes go to whatever has focus, so carrying on would edit the wrong
    // field.
    auto p = pending("Hello wrld", "Hello world");
    auto other = world.addApplication({5151, "com.example.Other", "Other", std::nullopt});
    auto otherField = other->addWindow(SimElement::make("AXWindow"))->addChild(SimElement::make("AXTextArea"));
    other->focus(otherField);
    world.activate(other->pid());
    EXPECT_FALSE(dispatch.applyPendingSuggestion(p));
    EXPECT_EQ(otherField->text(), "");
    EXPECT_EQ(field->text(), "Hello wrld");
}

// The caret at 6 stands right before the emoji. Six characters remain to the paragraph's end (the
// emoji, a space and "done") and the paragraph has nine, hence six right arrows, nine deletions
// and nine typed characters in the log line. Counted in UTF-16 units it would be 7 and 10, and a
// line break would be deleted along with the paragraph.
TEST_F(Dispatch, KeystrokeReplaceCountsCharacters) {
    open("com.example.Editor", "Hi\nok " THUMBS_UP " done\nbye", 6);
    auto p = pending("ok " THUMBS_UP " done", "ok " OK_HAND " done");
    p.issueCount = 1;
    EXPECT_TRUE(dispatch.applyPendingSuggestion(p));
    EXPECT_EQ(field->text(), "Hi\nok " OK_HAND " done\nbye");
    EXPECT_TRUE(logged("applied paragraph replace via keystrokes (→6 −9/+9) (corrections)"));
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    // Exactly one hold and then one release. A missing release would leave the handlers held after
    // the apply is over.
    EXPECT_EQ(host->suppress, (std::vector<bool>{true, false}));
    EXPECT_EQ(host->idles, std::vector<double>{0.2});
    EXPECT_EQ(host->corrections, 1);
    EXPECT_EQ(host->resets, 0);  // a pure correction keeps the ignore counters
    ASSERT_TRUE(host->cooldown);
}

// The paragraph has ten characters and the caret is at 3, so seven steps to the right reach its
// end, just before the two-byte line break. One step more would cross the break and the deletion
// would join the two lines.
TEST_F(Dispatch, KeystrokeReplaceOverCRLF) {
    open("com.example.Editor", "first line\r\nsecond", 3);
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("first line", "First line")));
    EXPECT_EQ(field->text(), "First line\r\nsecond");
}

// The paragraph is the entire field, so selecting everything cannot take in other text and no keys
// need counting.
TEST_F(Dispatch, SelectAllPasteOfAWholeField) {
    open("com.example.Editor", "The plan are good", 17);
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    // The call has only started the task: the field is written after the first wait, and the
    // outcome comes later still.
    EXPECT_TRUE(dispatch.hasApplyTask());
    EXPECT_TRUE(outcomes.empty());
    advance(0.03);
    EXPECT_EQ(field->text(), "The plan is good");
    EXPECT_FALSE(host->suppressed);
    // Written once the paste is seen in the field, when the user's clipboard comes back.
    EXPECT_TRUE(outcomes.empty());
    advance(0.05);
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_TRUE(logged("applied paragraph replace via selectAll+paste (16 chars)"));
    EXPECT_EQ(clipboard(), "user clip");
}

// Cancelled before the paste, the task has to undo the one thing it has done, the selection. If
// the whole text stayed selected, the user's next key would replace it.
TEST_F(Dispatch, SelectAllPasteCancelledInItsFirstWaitCollapsesTheSelection) {
    open("com.example.Editor", "The plan are good", 17);
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    dispatch.cancelApplyTask();
    advance(0.1);
    EXPECT_EQ(field->text(), "The plan are good");
    EXPECT_EQ(field->selection().length, 0);
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
}

// The second paragraph starts at 10 and the caret is at 12, two characters into it. So 15 right
// arrows reach the end, 17 deletions empty the paragraph and 16 characters are pasted, as the log
// line says. The first paragraph and its line break must survive.
TEST_F(Dispatch, BackspacePasteInABrowserField) {
    open("com.google.Chrome", "Dear team\nThe plan are good", 12);
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    // Handlers stay held from the deletion to the paste.
    EXPECT_TRUE(host->suppressed);
    EXPECT_EQ(field->text(), "Dear team\n");
    advance(0.03);
    EXPECT_EQ(field->text(), "Dear team\nThe plan is good");
    EXPECT_FALSE(host->suppressed);
    EXPECT_TRUE(outcomes.empty());
    advance(0.05);
    EXPECT_TRUE(logged("applied paragraph replace via backspace+paste (selectAllRetype multi-paragraph, app=Editor, →15 −17/+16, settlePolls=0)")) << allLog();
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

// Cancelling works the other way round from the select-all route. There nothing was lost yet; here
// the deletion has already been sent, so stopping would cost the user the paragraph. The task goes
// on to paste and reports written.
TEST_F(Dispatch, BackspacePasteWaitsForALaggingField) {
    HostEditorQuirks lag;
    lag.updateLag = Seconds(0.09);
    open("com.google.Chrome", "Dear team\nThe plan are good", 27, lag);
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    // A keystroke in the first wait cancels the task, but the deleted paragraph is still put back.
    dispatch.cancelApplyTask();
    advance(0.5);
    EXPECT_EQ(field->text(), "Dear team\nThe plan is good");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
}

// The host shows its changes 0.09 s late, so the old paragraph can still be read after the
// deletion. The task keeps polling before it pastes, three times here, against settlePolls=0 for
// the host without lag.
TEST_F(Dispatch, BackspacePasteSettleChecksWhileTheOldParagraphShows) {
    HostEditorQuirks lag;
    lag.updateLag = Seconds(0.09);
    open("com.google.Chrome", "Dear team\nThe plan are good", 27, lag);
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    advance(0.5);
    EXPECT_EQ(field->text(), "Dear team\nThe plan is good");
    EXPECT_TRUE(logged("settlePolls=3)"));
}

// The paragraph is already deleted when the other application comes to the front, so the paste is
// held back and the outcome is partial. Reporting notWritten would claim an untouched field. The
// handlers have to be released on this way out too.
TEST_F(Dispatch, BackspacePasteNeverPastesIntoAnotherApplication) {
    open("com.google.Chrome", "Dear team\nThe plan are good", 27);
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    auto other = world.addApplication({5151, "com.example.Other", "Other", std::nullopt});
    auto otherField = other->addWindow(SimElement::make("AXWindow"))->addChild(SimElement::make("AXTextArea"));
    other->focus(otherField);
    world.activate(other->pid());
    advance(0.5);
    EXPECT_EQ(otherField->text(), "");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::partial});
    EXPECT_FALSE(host->suppressed);
}

// The empty composer's pastes (at the caret and by select-all), the select-all paste and the
// Electron backspace paste report what reached the field: a paste the host never takes is not
// written (the backspace paste has already deleted the paragraph: partly written), one it takes
// late is written once it shows. The user's clipboard comes back either way and is never pasted.
TEST_F(Dispatch, PastesReportWhatTheHostTook) {
    // One row for each paste route. The pasted text is what the clipboard must hold while the
    // paste is awaited, and unchanged and landed are the two possible final texts. The start
    // function takes the fixture because some rows go through applyPendingSuggestion while others
    // hand a task record straight to startApplyTask.
    struct Case {
        const char* name;
        std::string bundleID;
        std::string text;
        std::int64_t caret;
        std::function<void(Dispatch&)> start;
        std::string pasted;
        std::string unchanged;  // the field when the paste never lands
        std::string landed;
        ApplyOutcome neverLanded;
        std::string landedLog;
        std::string neverLog;  // empty: no applied line
    };
    const std::vector<Case> cases = {
        {"empty composer at the caret", "com.example.Chat", "  ", 1,
         [](Dispatch& d) {
             // The caret sits between two spaces. Pasting there keeps both, so the landed text has
             // a space on either side, while the select-all row below replaces them and leaves the
             // bare 17 characters.
             apply::EmptyComposer record;
             record.finalText = "Sounds good to me";
             record.profile.apply.emptyComposerPasteAtCaret = true;
             record.appName = "Chat";
             d.dispatch.startApplyTask(record, ApplyTarget{d.app->pid(), d.world.handle(d.field)});
         },
         "Sounds good to me", "  ", " Sounds good to me ", ApplyOutcome::notWritten,
         "applied into empty composer (app=Chat, caretPaste=1, settled=1, +17 chars)",
         "applied into empty composer (app=Chat, caretPaste=1, settled=0, +17 chars)"},
        {"empty composer by select-all", "com.example.Chat", "  ", 1,
         [](Dispatch& d) {
             // The caret flag is left alone here, which gives caretPaste=0 in the log. Both
             // composer rows log an applied line even when the paste never lands, with settled=0,
             // so that line alone does not prove a write; the outcome does.
             apply::EmptyComposer record;
             record.finalText = "Sounds good to me";
             record.appName = "Chat";
             d.dispatch.startApplyTask(record, ApplyTarget{d.app->pid(), d.world.handle(d.field)});
         },
         "Sounds good to me", "  ", "Sounds good to me", ApplyOutcome::notWritten,
         "applied into empty composer (app=Chat, caretPaste=0, settled=1, +17 chars)",
         "applied into empty composer (app=Chat, caretPaste=0, settled=0, +17 chars)"},
        {"select-all paste", "com.example.Editor", "The plan are good", 17,
         [](Dispatch& d) { EXPECT_TRUE(d.dispatch.applyPendingSuggestion(d.pending("The plan are good", "The plan is good"))); },
         "The plan is good", "The plan are good", "The plan is good", ApplyOutcome::notWritten,
         "applied paragraph replace via selectAll+paste (16 chars)", ""},
        {"Electron backspace paste", "com.google.Chrome", "Dear team\nThe plan are good", 12,
         [](Dispatch& d) { EXPECT_TRUE(d.dispatch.applyPendingSuggestion(d.pending("The plan are good", "The plan is good"))); },
         "The plan is good", "Dear team\n", "Dear team\nThe plan is good", ApplyOutcome::partial,
         "applied paragraph replace via backspace+paste (selectAllRetype multi-paragraph, app=Editor, →15 −17/+16, settlePolls=0)", ""},
        {"Yahoo caret append", "com.example.Browser", "Hello wor", 9,
         [](Dispatch& d) {
             // Only the missing tail goes in at the caret: "Hello wor" and "ld" make "Hello
             // world". Nothing is deleted first, so a paste that never lands counts as notWritten,
             // not partial.
             d.dispatch.startApplyTask(apply::YahooCaretAppend{"ld", "Mail"}, ApplyTarget{d.app->pid(), d.world.handle(d.field)});
         },
         "ld", "Hello wor", "Hello world", ApplyOutcome::notWritten, "applied via Yahoo caret-append completion (app=Mail, +2 chars)", ""},
    };
    // Each round opens another application in the same world, so each gets its own process ID:
    // five rows run twice use 5000 to 5009.
    std::int32_t pid = 5000;
    for (const auto& c : cases) {
        // No value stands for a host that ignores the paste, 1.0 for one that takes it a second
        // late.
        for (std::optional<double> delay : {std::optional<double>(), std::optional<double>(1.0)}) {
            SCOPED_TRACE(testing::Message() << c.name << (delay ? ", late paste" : ", paste never taken"));
            HostEditorQuirks q;
            if (delay) {
                q.pasteDelay = Seconds(*delay);
            } else {
                q.pasteIgnored = true;
            }
            open(c.bundleID, c.text, c.caret, q, pid++);
            userClipboard("user clip");
            // The outcome list and the log outlive a round, so entries left from the round before
            // could satisfy or break the checks below.
            outcomes.clear();
            env.log().clear();
            c.start(*this);
            if (delay) {
                // Stops at 0.99 s, just short of the landing. If the clipboard had been given back
                // by now, the late host would paste "user clip" into the field.
                advance(*delay - 0.01);
                EXPECT_TRUE(outcomes.empty()) << "nothing is reported before the paste shows";
                EXPECT_EQ(clipboard(), c.pasted) << "the suggestion waits for the late paste";
            }
            // Long enough for the late paste to be noticed and for the ignored one to be given up.
            // Both endings have to restore the clipboard and release the handlers.
            advance(3);
            EXPECT_EQ(clipboard(), "user clip");
            EXPECT_FALSE(host->suppressed);
            if (delay) {
                EXPECT_EQ(field->text(), c.landed);
                EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
                EXPECT_TRUE(logged(c.landedLog)) << allLog();
            } else {
                EXPECT_EQ(field->text(), c.unchanged);
                EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{c.neverLanded});
                if (c.neverLog.empty()) {
                    EXPECT_FALSE(logged("applied ")) << allLog();
                } else {
                    EXPECT_TRUE(logged(c.neverLog)) << allLog();
                }
            }
        }
    }
}

// This route needs no advance(): the text and the outcome are in place when the call returns. The
// paragraph starts at 3 and the new text has 16 characters, so the caret ends at 19, right behind
// it.
TEST_F(Dispatch, RangedWriteThroughAccessibility) {
    open("ru.keepcoder.Telegram", "Hi\nThe plan are good", 20);
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    EXPECT_EQ(field->text(), "Hi\nThe plan is good");
    EXPECT_EQ(field->selection(), (Range{19, 0}));
    EXPECT_TRUE(logged("applied paragraph replace via ranged AX (+16 chars)"));
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
}

// The host keeps its old text, so the write call alone proves nothing and the dispatch has to
// notice that the field did not change. The failed try reports no outcome of its own; the accept
// hears one result, from the paste that follows.
TEST_F(Dispatch, RangedWriteThatKeepsTheOldTextFallsBackToAPaste) {
    open("ru.keepcoder.Telegram", "Hi\nThe plan are good", 20);
    field->setSelectedTextWriteIgnored(true);
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    EXPECT_TRUE(logged("ranged AX write no-op'd — select+paste fallback"));
    EXPECT_TRUE(outcomes.empty());
    advance(0.03);
    EXPECT_EQ(field->text(), "Hi\nThe plan is good");
    // Written once the paste is seen in the field, when the user's clipboard comes back.
    EXPECT_TRUE(outcomes.empty());
    advance(0.06);
    EXPECT_TRUE(logged("applied paragraph replace via select+paste (16 chars)"));
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, NativePasteRoundTripInNotes) {
    HostEditorQuirks rtf;
    // With RTF among the host's copy formats, the route can rebuild the host's own copy around the
    // new text and paste that, keeping its formatting. Copy and paste both go through the
    // clipboard, so the user's content has to come back afterwards.
    rtf.copyFlavours.rtf = true;
    open("com.apple.Notes", "Hi\nThe plan are good", 20, rtf);
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    advance(1.0);
    EXPECT_EQ(field->text(), "Hi\nThe plan is good");
    EXPECT_TRUE(logged("applied paragraph replace via Notes RTF align (16 chars)"));
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    advance(2.0);
    EXPECT_EQ(clipboard(), "user clip");
}

// The call returns true in both rows, because the comparison with the analysed paragraph happens
// inside the task. A changed paragraph therefore shows up as a notWritten outcome and an untouched
// field, not as a refusal.
TEST_F(Dispatch, GoogleDocsReportsAnApplyOnlyWhenItPasted) {
    struct Case {
        const char* name;
        std::string text, expectedText;
        bool applied;
    };
    const std::vector<Case> cases{
        {"the paragraph is the analysed one", "Hi\nThe plan are good\nBye", "Hi\nThe plan is good\nBye", true},
        {"the paragraph changed meanwhile", "Hi\nsomething else entirely\nBye", "Hi\nsomething else entirely\nBye", false},
    };
    std::int32_t pid = 4300;
    for (const auto& c : cases) {
        env.log().clear();
        outcomes.clear();
        app = world.addApplication({pid++, "com.google.Chrome", "Google Chrome", std::nullopt});
        auto window = app->addWindow(SimElement::make("AXWindow"));
        auto page = window->addChild(SimElement::make("AXWebArea"));
        // The field is reached through a web area that carries the page's URL. The tree is
        // finished and focused before the suggestion is built, so the suggestion refers to this
        // row's field.
        page->set("AXURL", platform::AXURL{"https://docs.google.com/document/d/1/edit"});
        field = page->addChild(SimElement::make("AXTextArea"));
        field->setText(c.text);
        // Offset 5 lies in the second paragraph in both rows, since "Hi" and its line break take
        // up offsets 0 to 2.
        field->setSelection(Range{5, 0});
        world.activate(app->pid());
        app->focus(field);
        EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good"))) << c.name;
        advance(3.0);
        EXPECT_EQ(field->text(), c.expectedText) << c.name;
        // Compared with the row's flag, so the second row also fails if the applied line is logged
        // without a paste.
        EXPECT_EQ(logged("applied paragraph replace via Google Docs HTML round-trip (+16 chars)"), c.applied) << c.name << allLog();
        EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{c.applied ? ApplyOutcome::written : ApplyOutcome::notWritten}) << c.name;
        EXPECT_FALSE(host->suppressed) << c.name;
    }
}

TEST_F(Dispatch, KeyboardReselectRoundTripRestoresAfterTheLandingBound) {
    open("com.example.Editor", "Hi\nthe plan are good\nBye", 5);
    userClipboard("user clip");
    auto p = pending("the plan are good", "The plan is good");
    p.keyboardParagraph = true;
    p.requestType = "rephrase";
    EXPECT_TRUE(dispatch.applyPendingSuggestion(p));
    EXPECT_TRUE(host->suppressed);
    // No HTML comes with the host's copy: the copy wait runs its 24 polls before the paste.
    advance(0.7);
    EXPECT_EQ(field->text(), "Hi\nThe plan is good\nBye");
    // The field is not read: the user's clipboard comes back only after the landing bound.
    advance(1.0);
    // At 1.7 s the user's text is still withheld, and by 3.2 s it is back. With the field unread,
    // the task cannot know when the paste landed, and an early restore could make a slow host
    // paste the user's clipboard.
    EXPECT_NE(clipboard(), "user clip");
    advance(1.5);
    EXPECT_EQ(clipboard(), "user clip");
    EXPECT_TRUE(logged("applied paragraph replace via keyboard re-select + paste (+16 chars)")) << allLog();
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_FALSE(host->suppressed);
}

TEST_F(Dispatch, KeyboardReselectVerificationFailurePastesNothing) {
    open("com.example.Editor", "Hi\nsomething else entirely\nBye", 5);
    userClipboard("user clip");
    auto p = pending("the plan are good", "The plan is good");
    // With this flag a changed paragraph is not refused up front, as it is in the guards test. The
    // call returns true and the check is made on the copied selection, which here reads "something
    // else entirely" and so stops the paste.
    p.keyboardParagraph = true;
    EXPECT_TRUE(dispatch.applyPendingSuggestion(p));
    advance(3.0);
    EXPECT_EQ(field->text(), "Hi\nsomething else entirely\nBye");
    EXPECT_EQ(field->selection().length, 0);  // the task's selection is not left behind
    EXPECT_TRUE(logged("reformat-paste bail: copied selection failed verification (something else entirely"));
    EXPECT_EQ(clipboard(), "user clip");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
}

TEST_F(Dispatch, WholeFieldRowOnAPageWithoutTheAllowanceChecksItsSelectAllCopy) {
    // A browser's select-all retype of a whole field is row 7; on a page the allowance does not
    // know, the copied selection must be the field's own text before anything is cleared.
    open("com.google.Chrome", "The plan are good", 17);
    // The text, caret and suggestion are those of the plain editor's whole-field test; the
    // different application is enough to lead to another route.
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    advance(2.5);
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(field->text(), "The plan is good");
}

// The three bytes before the paragraph are one object replacement character, U+FFFC, which stands
// for an embedded object, and overwriting it would remove that object. It takes offset 6, so the
// paragraph runs from 7 to 24, and after the write the caret is at 7 + 16 = 23.
TEST_F(Dispatch, BlockChromeWriteKeepsTheLeadingObject) {
    open("net.shinyfrog.bear", "Intro\n\xEF\xBF\xBC" "The plan are good", 24);
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    EXPECT_EQ(field->text(), "Intro\n\xEF\xBF\xBC" "The plan is good");
    EXPECT_EQ(field->selection(), (Range{23, 0}));
    EXPECT_TRUE(logged("applied paragraph replace via Bear block-chrome ranged AX (+16 chars)")) << allLog();
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
}

TEST_F(Dispatch, FailedBlockChromeWriteFallsBackOnAFreshRead) {
    open("net.shinyfrog.bear", "Intro\n\xEF\xBF\xBC" "The plan are good", 24);
    field->setSelectedTextWriteIgnored(true);
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    // Checked before time moves: the ignored write is noticed within the call, and only the paste
    // that replaces it needs a wait.
    EXPECT_TRUE(logged("ranged AX write no-op'd — select+paste fallback"));
    advance(1.0);
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_TRUE(field->text().ends_with("The plan is good")) << field->text();
}

// The two objects take offsets 6 and 7, so the paragraph starts at 8 and ends at 25. Code that
// skipped just one object would overwrite the second.
TEST_F(Dispatch, BlockChromeWriteKeepsTwoAttachments) {
    open("net.shinyfrog.bear", "Intro\n\xEF\xBF\xBC\xEF\xBF\xBC" "The plan are good", 25);
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    EXPECT_EQ(field->text(), "Intro\n\xEF\xBF\xBC\xEF\xBF\xBC" "The plan is good");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
}

// Calls the write directly, so its three results can be told apart without the fallback that the
// dispatch adds.
TEST_F(Dispatch, BlockChromeWriteTellsAFailedWriteFromAnUnprovedOne) {
    const std::string text = "Intro\n\xEF\xBF\xBC" "The plan are good";
    open("net.shinyfrog.bear", text, 24);
    const auto element = world.handle(field);
    // The range begins at the object, so its length is 1 + 17 = 18. The replacement text holds no
    // object, which leaves it to the function to keep the one in the field.
    EXPECT_EQ(blockChromePreservingReplace("The plan is good", Range{6, 18}, text, element), BlockChromeWrite::verified);
    // The host says yes but keeps its text: written, not proved.
    field->setSelectedTextWriteIgnored(true);
    EXPECT_EQ(blockChromePreservingReplace("The plan is fine", Range{6, 17}, field->text(), element), BlockChromeWrite::writtenUnverified);
    // With a selection range that cannot be set, the write cannot be aimed at the paragraph, so
    // the result is notWritten and not writtenUnverified.
    field->setSettable("AXSelectedTextRange", false);
    EXPECT_EQ(blockChromePreservingReplace("The plan is fine", Range{6, 17}, field->text(), element), BlockChromeWrite::notWritten);
}

TEST_F(Dispatch, PagesFallbackRunsTheRTFRoundTrip) {
    HostEditorQuirks rtf;
    rtf.copyFlavours.rtf = true;
    open("com.apple.Pages", "Hi\nThe plan are good", 20, rtf);
    // Makes the first, ranged write fail, so that the paste route has to take over. The RTF copy
    // set up above lets that route be the round trip.
    field->setSelectedTextWriteIgnored(true);
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    advance(1.0);
    EXPECT_EQ(field->text(), "Hi\nThe plan is good");
    EXPECT_TRUE(logged("applied paragraph replace via Pages RTF align (16 chars)")) << allLog();
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    advance(2.0);
    EXPECT_EQ(clipboard(), "user clip");
    // One idle entry although two routes were tried: the fallback belongs to the same apply.
    EXPECT_EQ(host->idles, std::vector<double>{0.2});
}

// A second accept while the first one's paste still waits for a host that takes it late: each
// accept hears its own outcome once, the first one's late landing included, and no other's.
TEST_F(Dispatch, EachAcceptHearsItsOwnOutcome) {
    for (bool secondPastes : {false, true}) {
        SCOPED_TRACE(secondPastes ? "the second accept pastes too" : "the second accept types its text");
        HostEditorQuirks late;
        late.pasteDelay = Seconds(1.0);
        open("com.example.Editor", "The plan are good", 17, late, secondPastes ? 5310 : 5300);
        // The next open() points field at the second application, so the first one is kept for the
        // late check.
        const auto firstField = field;
        userClipboard("user clip");
        std::vector<ApplyOutcome> first;
        std::vector<ApplyOutcome> second;
        // The callback is replaced while the first task is still waiting, so the first accept must
        // go on reporting to the one that was set when it started.
        dispatch.onApplyFinished = [&first](ApplyOutcome o) { first.push_back(o); };
        ASSERT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
        // At 0.3 s the first paste, due after 1.0 s, is still on its way, so the two accepts
        // overlap.
        advance(0.3);
        ASSERT_TRUE(first.empty()) << "the first paste has not landed yet";

        if (secondPastes) {
            // Here the paragraph fills the field, so the second accept needs the clipboard while
            // the first paste is still using it. In the other branch the paragraph has neighbours
            // and is typed, which leaves the clipboard to the first.
            open("com.example.Editor", "good morning all", 16, {}, 5311);
        } else {
            open("com.example.Editor", "Hi\ngood morning all\nBye", 8, {}, 5301);
        }
        dispatch.onApplyFinished = [&second](ApplyOutcome o) { second.push_back(o); };
        ASSERT_TRUE(dispatch.applyPendingSuggestion(pending("good morning all", "Good morning, all")));
        advance(3.0);
        EXPECT_EQ(second, std::vector<ApplyOutcome>{ApplyOutcome::written}) << allLog();
        EXPECT_EQ(field->text(), secondPastes ? "Good morning, all" : "Hi\nGood morning, all\nBye");
        // Holds in both rounds: one outcome, neither lost nor repeated. Its value is checked only
        // when the second accept types.
        ASSERT_EQ(first.size(), 1u) << allLog();
        if (!secondPastes) {
            // Nothing took its backup over: the first paste is seen landing, late.
            EXPECT_EQ(first, std::vector<ApplyOutcome>{ApplyOutcome::written});
            EXPECT_EQ(firstField->text(), "The plan is good");
        }
        // When both paste, the first suggestion may still be on the clipboard as the second
        // begins. A backup of that would bring back "The plan is good" instead of the user's text.
        EXPECT_EQ(clipboard(), "user clip");
        // The callbacks above refer to vectors that end with this round, so the fixture's own
        // collector is put back before they go.
        dispatch.onApplyFinished = [this](ApplyOutcome o) { outcomes.push_back(o); };
    }
}

}  // namespace apply_dispatch_tests
