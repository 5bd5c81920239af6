/*
 * Runs the apply strategies for composers, mention pills and Yahoo lines against a simulated
 * desktop. A test opens a field with a given text and caret, usually puts a known clip on the
 * clipboard, starts a task and lets simulated time run with advance. It then reads back the field,
 * the log, the recorded outcomes and the clipboard. The field has to be opened before the target
 * is built, because the process id and the element handle come from it. The fixture is shared by
 * the passes of a looped test, so such a test clears the outcomes and gives each pass its own
 * process id.
 */
#include <gtest/gtest.h>

#include "tests/MarlowCore/insertion/DispatchFixture.hpp"

namespace composer_strategies_tests {
using namespace platform;
using namespace platform::sim;
using namespace marlow::insertion;
using dispatch_fixture::Dispatch;
using dispatch_fixture::keyDowns;

namespace {


// Builds a host whose copies offer the given HTML whatever is selected, next to the real selection
// as plain text. The lambda holds its own copy of the HTML, so the quirks stay valid after this
// function returns.
HostEditorQuirks htmlCopy(std::string html) {
    HostEditorQuirks q;
    q.richCopy = [html](std::string_view selected) {
        return std::vector<std::pair<std::string, std::string>>{{std::string(PasteboardType::html), html},
                                                                {std::string(PasteboardType::string), std::string(selected)}};
    };
    return q;
}

}  // namespace

// Tag names match in upper case too, and a plain div counts as a list line when it has the task
// list class. Bold markup alone must not count, or an ordinary formatted line would lose its
// formatting.
TEST(ComposerHelpers, YahooListLinesAreToldByTheirHTML) {
    EXPECT_TRUE(isYahooListLineHTML("<UL><LI>item</LI></UL>"));
    EXPECT_TRUE(isYahooListLineHTML("<div class=\"contains-task-list\">x</div>"));
    EXPECT_FALSE(isYahooListLineHTML("<div><b>bold</b> line</div>"));
    EXPECT_FALSE(isYahooListLineHTML(""));
}

// A composer that reports its placeholder as its value reads empty through the app's field
// snapshot: an accepted proactive reply takes the empty-composer row, instead of being planned as
// an edit of the placeholder's words. (The simulated field holds the placeholder as real, selectable
// text, so the settled select-all check then bails without touching it.)
TEST_F(Dispatch, AProactiveReplyIntoAComposerMirroringItsPlaceholderTakesTheEmptyComposerRow) {
    // The caret, 14, is the end of "Message Jordan" (7 + 1 + 6), and the placeholder attribute set
    // next equals this text exactly.
    open("com.example.Chat", "Message Jordan", 14);
    field->set("AXPlaceholderValue", "Message Jordan");
    userClipboard("user clip");
    auto p = pending("", "Sounds good to me");
    p.requestType = "proactive";
    p.ghostEmpty = false;
    EXPECT_TRUE(dispatch.applyPendingSuggestion(p));
    advance(2.5);
    // The fragment stops before the settled part of the log line, as this test is about which row
    // was taken and not about whether the paste went through.
    EXPECT_TRUE(logged("applied into empty composer (app=Editor, caretPaste=0")) << allLog();
    EXPECT_FALSE(logged("applied paragraph replace")) << allLog();
    EXPECT_EQ(field->text(), "Message Jordan") << "nothing half-written";
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, EmptyComposerPastesAtTheCaretWithoutSelectingAll) {
    // With the caret between two spaces, a paste there keeps both of them, giving " Sounds good to
    // me ". A select-all would have replaced them.
    open("com.example.Chat", "  ", 1);
    userClipboard("user clip");
    apply::EmptyComposer record;
    record.finalText = "Sounds good to me";
    record.profile.apply.emptyComposerPasteAtCaret = true;
    record.appName = "Chat";
    // Marks where the event list stood, so that the Command+A count below covers just what the
    // task sends.
    const auto before = world.deliveredEvents().size();
    dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)});
    advance(2.5);
    EXPECT_EQ(field->text(), " Sounds good to me ");
    EXPECT_EQ(keyDowns(world, before, KeyCode::a, EventFlags::command), 0);
    EXPECT_TRUE(logged("applied into empty composer (app=Chat, caretPaste=1, settled=1, +17 chars)")) << allLog();
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, EmptyComposerSettledSelectAllPaste) {
    // A lone newline counts as empty here. The select-all takes it along, so the result is the 17
    // characters of the reply with no line break left over.
    open("com.example.Chat", "\n", 1);
    userClipboard("user clip");
    apply::EmptyComposer record;
    record.finalText = "Sounds good to me";
    record.appName = "Chat";
    dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)});
    advance(2.5);
    EXPECT_EQ(field->text(), "Sounds good to me");
    EXPECT_TRUE(logged("applied into empty composer (app=Chat, caretPaste=0, settled=1, +17 chars)")) << allLog();
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
    // Whatever the task suppresses in the host while it works has to be released by the time it
    // ends.
    EXPECT_FALSE(host->suppressed);
}

TEST_F(Dispatch, MentionAppendGoesAfterThePillWhereverTheCaretWas) {
    open("com.example.Browser", "@Alice ", 0);
    userClipboard("user clip");
    // The 7 is the length of "@Alice " with its space, which is where the 16 new characters land
    // although the caret starts at 0.
    dispatch.startApplyTask(apply::MentionAppend{"Thanks, will do!", 7}, ApplyTarget{app->pid(), world.handle(field)});
    advance(0.03);
    EXPECT_EQ(field->text(), "@Alice Thanks, will do!");
    // Written once the paste is seen in the field, when the user's clipboard comes back.
    EXPECT_TRUE(outcomes.empty());
    advance(0.06);
    EXPECT_TRUE(logged("applied reply after prefilled mention — appended 16 chars, tag preserved"));
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, MentionPillReplaceDeletesTheTypedTextAndKeepsThePill) {
    struct Case {
        const char* name;
        // How long the field takes to show a change. At 0 the routine needs no settle polls, while
        // at 0.05 seconds the log must report 3.
        Seconds lag;
        std::int64_t polls;
    };
    for (const Case& c : {Case{"settled at once", Seconds(0), 0}, Case{"lagging field", Seconds(0.05), 3}}) {
        SCOPED_TRACE(c.name);
        HostEditorQuirks q;
        q.updateLag = c.lag;
        open("com.example.Browser", "@Alice hello wrld", 17, q, c.lag.count() > 0 ? 4343 : 4242);
        outcomes.clear();
        apply::MentionPillReplace record;
        // The two counts split the 17 characters of the live value: 6 for "@Alice" and 11 for "
        // hello wrld", its leading space included. The body has no leading space, yet the expected
        // text has one after the pill.
        record.liveValue = "@Alice hello wrld";
        record.pillCharacters = 6;
        record.charactersAfterPill = 11;
        record.body = "hello world";
        dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)});
        advance(1.0);
        EXPECT_EQ(field->text(), "@Alice hello world");
        EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
        EXPECT_TRUE(logged("applied reply after prefilled mention — kept pill, deleted 11 typed chars, pasted 11 (tag preserved, settlePolls=" +
                           std::to_string(c.polls) + ")"))
            << allLog();
    }
}

TEST_F(Dispatch, MentionPillReplaceSendsNothingWhenFocusMovedDuringItsWait) {
    open("com.example.Browser", "@Alice hello wrld", 17);
    // Positional form of the record used above. The count after the pill (11) comes before the
    // pill's own length (6), so swapping them would compile and describe a different split.
    apply::MentionPillReplace record{"@Alice hello wrld", 11, 6, "hello world"};
    dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)});
    // No time has passed since the start, so the focus moves while the task is still waiting. Keys
    // sent after that would reach "Mine", which is why both fields are checked.
    auto other = world.addApplication({5151, "com.example.Other", "Other", std::nullopt});
    auto otherField = other->addWindow(SimElement::make("AXWindow"))->addChild(SimElement::make("AXTextArea"));
    otherField->setText("Mine");
    world.activate(other->pid());
    other->focus(otherField);
    advance(1.0);
    EXPECT_EQ(otherField->text(), "Mine");
    EXPECT_EQ(field->text(), "@Alice hello wrld");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
}

TEST_F(Dispatch, YahooCaretAppendPastesOnlyTheTail) {
    // The caret, 9, is the end of "Hello wor", so pasting "ld" there completes the word without
    // any selection.
    open("com.example.Browser", "Hello wor", 9);
    userClipboard("user clip");
    const auto before = world.deliveredEvents().size();
    dispatch.startApplyTask(apply::YahooCaretAppend{"ld", "Mail"}, ApplyTarget{app->pid(), world.handle(field)});
    advance(0.1);
    EXPECT_EQ(field->text(), "Hello world");
    EXPECT_EQ(keyDowns(world, before, KeyCode::a, EventFlags::command), 0);
    EXPECT_TRUE(logged("applied via Yahoo caret-append completion (app=Mail, +2 chars)"));
    // The text is in place after 0.1 seconds, but the clipboard is checked after a longer run,
    // once the task has had time to put the user's clip back.
    advance(2.5);
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, YahooVisualLineKeepsInlineFormattingExceptOnListLines) {
    struct Case {
        const char* name;
        std::string copiedHTML;
        std::string pastedType;
    };
    const std::vector<Case> cases = {
        {"ordinary line", "<div>The <b>plan</b> are good</div>", std::string(PasteboardType::html)},
        {"list line", "<ul><li>The plan are good</li></ul>", std::string(PasteboardType::string)},
    };
    std::int32_t pid = 4300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = htmlCopy(c.copiedHTML);
        q.pasteFlavour = std::string(PasteboardType::html);
        // Returns the same text whatever the payload holds, so the field's text cannot show that
        // the markup was right. The checks on the last paste do that.
        q.readPaste = [](std::string_view) { return std::optional<std::string>("The plan is good"); };
        // Caret 23 is the end of the second line: 6 for "Intro" and its break, plus 17.
        open("com.example.Browser", "Intro\nThe plan are good", 23, q, ++pid);
        userClipboard("user clip");
        outcomes.clear();
        apply::YahooVisualLine record;
        record.textToPaste = "The plan is good";
        // The key is the line's text with its spaces removed. The record's paragraph length, 17,
        // is that of "The plan are good" with them, and the log sets it against the 16 characters
        // pasted.
        record.expectedParagraphKey = "Theplanaregood";
        record.appName = "Mail";
        record.paragraphLength = 17;
        record.finalText = "The plan is good";
        dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)});
        advance(3.0);
        EXPECT_EQ(field->text(), "Intro\nThe plan is good");
        auto pasted = world.hostEditorLastPaste(field);
        // Stops the test here when no paste was seen, since the lines below dereference the
        // result.
        ASSERT_TRUE(pasted);
        EXPECT_EQ(pasted->type, c.pastedType);
        if (c.pastedType == PasteboardType::html) {
            // The bold of "plan" in the copied line has to reappear on the same word of the
            // corrected one.
            EXPECT_NE(pasted->data.find("font-weight:bold;font-style:normal;text-decoration:none;\">plan</span>"), std::string::npos)
                << pasted->data;
        }
        EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
        EXPECT_TRUE(logged("applied via Yahoo visual-line select+paste (app=Mail, 17→16 chars)")) << allLog();
        EXPECT_EQ(field->selection().length, 0);
        EXPECT_EQ(clipboard(), "user clip");
    }
}

TEST_F(Dispatch, YahooVisualLineThatNeverMatchesPastesNothing) {
    open("com.example.Browser", "Intro\nSomething else", 20, htmlCopy("<div>Something else</div>"));
    userClipboard("user clip");
    apply::YahooVisualLine record;
    record.textToPaste = "The plan is good";
    // The copied line, "Something else", can never yield this key, so the routine has to give up,
    // drop its selection and report that it wrote nothing.
    record.expectedParagraphKey = "Theplanaregood";
    record.appName = "Mail";
    record.finalText = "The plan is good";
    dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)});
    advance(3.0);
    EXPECT_EQ(field->text(), "Intro\nSomething else");
    EXPECT_EQ(field->selection().length, 0);
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
    EXPECT_EQ(clipboard(), "user clip");
}

}  // namespace composer_strategies_tests
