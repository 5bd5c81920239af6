/*
 * Drives paragraph replacement by copy and paste in simulated web composers, after checking the
 * text helpers on fixed inputs. The end-to-end tests open a field in a simulated application,
 * start an apply either through applyPendingSuggestion or by handing a record to startApplyTask,
 * and then advance simulated time. HostEditorQuirks shapes the host: richCopy decides what a copy
 * puts on the clipboard, while pasteFlavour and readPaste decide what a paste turns into. Field
 * text, outcomes, log and clipboard belong to the fixture and are read after advance has let the
 * work run.
 */
#include <gtest/gtest.h>

#include "MarlowCore/richtext/NotionRichText.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "tests/MarlowCore/insertion/DispatchFixture.hpp"

namespace web_composer_strategies_tests {
using namespace platform;
using namespace platform::sim;
using namespace marlow::insertion;
using dispatch_fixture::Dispatch;

namespace {

// Appends the word the given number of times; zero or a negative count gives an empty string.
std::string repeated(std::string_view word, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += word;
    return out;
}

// A host that copies HTML beside the plain text and takes the HTML flavour of a paste.
HostEditorQuirks htmlHost(std::function<std::string(std::string_view)> htmlOfSelection) {
    HostEditorQuirks q;
    // The callback is captured by value because the lambda is returned inside q and outlives this
    // function's parameter.
    q.richCopy = [htmlOfSelection](std::string_view selected) {
        return std::vector<std::pair<std::string, std::string>>{{std::string(PasteboardType::html), htmlOfSelection(selected)},
                                                                {std::string(PasteboardType::string), std::string(selected)}};
    };
    q.pasteFlavour = std::string(PasteboardType::html);
    // Turns the pasted markup into plain text, so that tests can compare field->text() with words
    // and not with tags.
    q.readPaste = [](std::string_view html) { return std::optional<std::string>(marlow::richtext::NotionRichText::plainText(html)); };
    return q;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pure helpers

TEST(WebComposerHelpers, SelectAllEscapedFieldUsesALengthSlackThenTheMatchTest) {
    // Twenty repeats make 100 characters; the last one, a space, is swapped for "z" so that
    // trimming white space cannot shorten the field and shift the length limits tested below.
    const std::string field = repeated("abcd ", 20).substr(0, 99) + "z";  // 100 characters
    struct Case {
        const char* name;
        std::optional<std::string> copied;
        std::string field;
        bool escaped;
    };
    const std::vector<Case> cases = {
        {"no copy", std::nullopt, field, false},
        {"empty copy after normalising", std::string("\xEF\xBB\xBF \xE2\x80\x8B"), field, false},
        {"empty field", std::string("text"), " \n", false},
        {"the field itself", field, field, false},
        // 108 characters are within the slack of 8: the match test decides (a restatement passes);
        // 109 are escaped by length alone.
        {"108 characters", field + repeated("x", 8), field, false},
        {"109 characters", field + repeated("x", 9), field, true},
        // With 400 characters the slack is 20: 19 more is not escaped by length, and the match test
        // accepts a copy that only differs by white space and invisible characters.
        {"non-breaking spaces and runs", std::string("Hello\xC2\xA0 world"), "Hello world", false},
    };
    // The case name is printed on a failure, since the long strings alone would not tell the cases
    // apart.
    for (const auto& c : cases) EXPECT_EQ(selectAllEscapedField(c.copied, c.field), c.escaped) << c.name;
    const std::string longField = repeated("word ", 80);  // 400 characters
    // The copy is at least 21 characters longer than the field, one past the slack of 20 that a
    // field of 400 characters gets, so length alone settles it.
    EXPECT_TRUE(selectAllEscapedField(longField + repeated("y", 21), longField));
}

// The cases fix three rules together: white space at the ends goes, a tab or non-breaking space
// inside becomes a single plain space, and one leading list marker is dropped.
TEST(WebComposerHelpers, NormalizeForVerifyRemovesOneListMarker) {
    struct Case {
        std::string in;
        std::string out;
    };
    // In the first case only the dash is taken and the check box "[ ]" stays, which shows that
    // removal stops after one marker. "-no space" keeps its dash because no space follows it.
    const std::vector<Case> cases = {
        {" - [ ] word\xC2\xA0second ", "[ ] word second"},
        {"\xEF\xBB\xBF" "1. First\t item", "First item"},
        {"\xE2\x80\xA2 bullet", "bullet"},
        {"-no space", "-no space"},
        {"plain text", "plain text"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeForVerify(c.in), c.out) << c.in;
}

TEST(WebComposerHelpers, GraftsKeepWhatTheCopyCaughtAroundTheParagraph) {
    // A copy that caught a line above: only the last non-blank line is compared and replaced.
    EXPECT_EQ(graftedBlock("Intro line\nThe plan are good\n\n", "The plan are good", "The plan is good"),
              std::optional<std::string>("Intro line\nThe plan is good\n\n"));
    // The paragraph is compared with the last non-blank line, here "The plan are good", so a match
    // with an earlier line gives no graft.
    EXPECT_EQ(graftedBlock("Intro line\nThe plan are good\n\n", "Intro line", "X"), std::nullopt);
    // With a single line there is nothing around the paragraph to keep, so the graft declines even
    // though the texts are equal.
    EXPECT_EQ(graftedBlock("one line only", "one line only", "X"), std::nullopt);
    // A copy made of blank lines has no line to compare.
    EXPECT_EQ(graftedBlock("\n  \n", "x", "X"), std::nullopt);

    // A prefix on the paragraph's line stays; the paragraph's words are replaced.
    EXPECT_EQ(suffixGraft("> Note: the plan are good", "the plan are good", "the plan is good"),
              std::optional<std::string>("> Note: the plan is good"));
    EXPECT_EQ(suffixGraft("> Note: plan good", "plan good", "X"), std::nullopt);  // two words
    // The paragraph fills the whole line, so there is no prefix to carry over and no graft.
    EXPECT_EQ(suffixGraft("the plan are good", "the plan are good", "X"), std::nullopt);
    // The match ignores case, and the kept prefix holds a multi-byte apostrophe, so the cut has to
    // fall at the right place in the encoded text or the prefix would come out damaged.
    EXPECT_EQ(suffixGraft("Don’t stop: we don’t stop now", "We DON’T stop now", "We do not stop now"),
              std::optional<std::string>("Don’t stop: We do not stop now"));

    // The marker is taken off the new text only when the copied text has none. Otherwise the paste
    // would add a second "- " to a bullet that the host draws itself. The next two lines show that
    // nothing is returned when both texts have the marker or neither has it.
    EXPECT_EQ(strippedListMarker("The plan", "- The plan is good"), std::optional<std::string>("The plan is good"));
    EXPECT_EQ(strippedListMarker("- The plan", "- The plan is good"), std::nullopt);
    EXPECT_EQ(strippedListMarker("The plan", "The plan is good"), std::nullopt);

    // The Coda check: equal up to a list marker, a graft, or a restatement both ways.
    EXPECT_TRUE(codaCopyMatches("- The plan are good", "The plan are good", "The plan is good"));
    // The paragraph sits under a heading that the copy also caught, so this match rests on the
    // graft rather than on plain equality.
    EXPECT_TRUE(codaCopyMatches("Heading\nThe plan are good", "The plan are good", "The plan is good"));
    EXPECT_FALSE(codaCopyMatches("Something else entirely, unrelated", "The plan are good", "The plan is good"));
}

// ---------------------------------------------------------------------------------------------
// Row 7: whole-field select-all paste

TEST_F(Dispatch, WholeFieldSettledPasteInABrowserPageTheAllowanceAccepts) {
    open("com.google.Chrome", "The plan are good", 17);
    // The title goes on the field's parent, outside the field itself. The next test opens the same
    // browser without it and lets the selection spill over, and there the apply bails.
    field->parent()->setTitle("Inbox - Gmail");
    userClipboard("user clip");
    // True says that an apply was started, not that it worked: the next test also gets true here
    // and ends with notWritten.
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    advance(2.5);
    EXPECT_EQ(field->text(), "The plan is good");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    // The count is that of the new text: "The plan is good" has 16 characters, the old text 17.
    EXPECT_TRUE(logged("applied paragraph replace via selectAll-settled+paste (16 chars)")) << allLog();
    // The paste borrows the clipboard, so the user's own content has to be back once the apply is
    // over.
    EXPECT_EQ(clipboard(), "user clip");
    EXPECT_FALSE(host->suppressed);
}

TEST_F(Dispatch, WholeFieldSettledPasteBailsWhenCommandAReachesPastTheFieldOnAPageNotAllowed) {
    HostEditorQuirks q;
    // Adds more than 70 characters to a select-all over a field of 17, far beyond the slack that
    // the length test allows.
    q.selectAllSpill = std::string("\nHeader of the page, navigation, footer and a lot more text around the field");
    open("com.google.Chrome", "The plan are good", 17, q);
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    advance(3.0);
    EXPECT_EQ(field->text(), "The plan are good");
    // A selection left behind would be replaced by the next key the user types, so a bail has to
    // collapse it.
    EXPECT_EQ(field->selection().length, 0);
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
    // The bail shares its opening words with the success line, so the test matches the text in
    // brackets as well.
    EXPECT_TRUE(logged("applied paragraph replace via selectAll-settled+paste (bailed — field never cleared/covered, or ⌘A reached past it)"))
        << allLog();
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, WholeFieldSettledPasteOutsideBrowsersWaitsForTheLanding) {
    HostEditorQuirks q;
    // The host shows a change 0.1 seconds late, so the text read straight after the paste would
    // still be the old one.
    q.updateLag = Seconds(0.1);
    open("com.example.Editor", "The plan are good", 17, q);
    userClipboard("user clip");
    // The record is filled in by hand and given to startApplyTask, which fixes the strategy under
    // test instead of leaving the choice to applyPendingSuggestion.
    apply::WholeFieldSelectAllPaste record;
    record.finalText = "The plan is good";
    record.bundleID = "com.example.Editor";
    dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)});
    advance(3.0);
    EXPECT_EQ(field->text(), "The plan is good");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, WholeFieldInlineRunRoundTripKeepsTheCopiedStyles) {
    auto q = htmlHost([](std::string_view selected) {
        // The first word is bold in the host.
        const std::string text(selected);
        // The selection must contain a space. For "The plan are good" the position is 3, which
        // gives "<b>The</b> plan are good".
        const auto space = text.find(' ');
        return "<b>" + text.substr(0, space) + "</b>" + text.substr(space);
    });
    open("com.example.Editor", "The plan are good", 17, q);
    userClipboard("user clip");
    apply::WholeFieldSelectAllPaste record;
    record.finalText = "The plan is good";
    // Asks for the route that copies the field first, so that styles found in the copy can be laid
    // over the final text.
    record.reconstructInlineFormat = true;
    dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)});
    advance(3.0);
    EXPECT_EQ(field->text(), "The plan is good");
    auto pasted = world.hostEditorLastPaste(field);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->type, PasteboardType::html);
    // The host copied a <b> tag but <strong> is pasted: the markup is built anew from the styles
    // that were read. "The" is the same word in the old and new text and therefore keeps its bold.
    EXPECT_NE(pasted->data.find("<strong>The</strong>"), std::string::npos) << pasted->data;
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, WholeFieldCopyPathCancelledInItsFirstWaitLeavesNoSelection) {
    open("com.example.Editor", "The plan are good", 17);
    apply::WholeFieldSelectAllPaste record;
    record.finalText = "The plan is good";
    record.reconstructInlineFormat = true;
    dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)});
    // Cancelling before any simulated time has passed catches the task in its first wait. The
    // advance that follows gives a step that wrongly survived the cancel the chance to show
    // itself.
    dispatch.cancelApplyTask();
    advance(1.0);
    EXPECT_EQ(field->text(), "The plan are good");
    EXPECT_EQ(field->selection().length, 0);
    // A cancelled apply still reports exactly one outcome, so whoever waits for the result is not
    // left hanging.
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
}

// ---------------------------------------------------------------------------------------------
// Row 9: Teams whole-field HTML

TEST_F(Dispatch, TeamsReplacesTheParagraphBlockInTheCopiedHTML) {
    auto q = htmlHost([](std::string_view selected) {
        std::string html;
        std::size_t from = 0;
        const std::string text(selected);
        // Wraps each line in its own paragraph tag. For "Hi all\nThe plan are good" the first
        // break is at 6, giving "Hi all"; the search restarts at 7, finds no further break, and
        // the rest becomes the last block.
        while (true) {
            const auto at = text.find('\n', from);
            html += "<p style=\"font-family:Segoe\">" + text.substr(from, at == std::string::npos ? std::string::npos : at - from) + "</p>";
            // The end is tested after the block is added, so the last line, or an empty selection,
            // still gets its tag.
            if (at == std::string::npos) break;
            from = at + 1;
        }
        return html;
    });
    open("com.microsoft.teams2", "Hi all\nThe plan are good", 24, q);
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    // Covers copy, rebuild, paste, landing check and clipboard restore in simulated seconds; the
    // assertions below need them all finished.
    advance(4.0);
    EXPECT_EQ(field->text(), "Hi all\nThe plan is good");
    auto pasted = world.hostEditorLastPaste(field);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->type, PasteboardType::html);
    EXPECT_NE(pasted->data.find("The plan is good"), std::string::npos) << pasted->data;
    // The paste replaces the whole field, so the untouched first line has to travel in the pasted
    // HTML or it would be lost.
    EXPECT_NE(pasted->data.find("Hi all"), std::string::npos);
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    // The 16 characters are those of the new paragraph; the whole field is 23 long.
    EXPECT_TRUE(logged("applied paragraph replace via Teams whole-field HTML round-trip (app=Editor, +16 chars)")) << allLog();
    // The caret is put back at the end of the new paragraph.
    EXPECT_EQ(field->selection(), (Range{23, 0}));
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, TeamsPasteOfTheUnchangedHTMLIsNotWrittenWhenTheFieldShowsTheOldText) {
    // The copied HTML does not hold the paragraph, so it goes back unchanged; the host takes the
    // HTML flavour and shows its earlier content again.
    auto q = htmlHost([](std::string_view) { return std::string("<p>Unrelated markup</p>"); });
    // Overrides the reader that htmlHost installed: whatever is pasted, the field shows the old
    // text again. A paste does take place here, so the outcome must come from what the field shows
    // and not from the paste having been sent.
    q.readPaste = [](std::string_view) { return std::optional<std::string>("Hi all\nThe plan are good"); };
    open("com.microsoft.teams2", "Hi all\nThe plan are good", 24, q);
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    advance(4.0);
    EXPECT_EQ(field->text(), "Hi all\nThe plan are good");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
    EXPECT_FALSE(logged("applied paragraph replace via Teams"));
}

TEST_F(Dispatch, TeamsSendsNoKeyToAnApplicationThatTookFocus) {
    open("com.microsoft.teams2", "Hi all\nThe plan are good", 24, htmlHost([](std::string_view s) { return "<p>" + std::string(s) + "</p>"; }));
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    // The other application takes focus after the apply has started but before simulated time
    // moves, so the keys still to be sent would reach it if they followed the focus.
    auto other = world.addApplication({5151, "com.example.Other", "Other", std::nullopt});
    auto otherField = other->addWindow(SimElement::make("AXTextArea"))->addChild(SimElement::make("AXTextArea"));
    otherField->setText("Mine");
    world.activate(other->pid());
    other->focus(otherField);
    // Remembers how many events were delivered before the wait, so that the loop looks only at
    // those sent after focus moved.
    const auto delivered = world.deliveredEvents().size();
    advance(4.0);
    for (std::size_t i = delivered; i < world.deliveredEvents().size(); ++i) {
        EXPECT_NE(world.deliveredEvents()[i].processIdentifier, other->pid());
    }
    // Backs up the event check: even a route without key events must leave the other field alone.
    EXPECT_EQ(otherField->text(), "Mine");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
}

// ---------------------------------------------------------------------------------------------
// Row 13: whole-field HTML reconstruct

TEST_F(Dispatch, ReconstructPastesTheRebuiltFieldAsBlockHTML) {
    auto q = htmlHost([](std::string_view s) { return "<div>" + std::string(s) + "</div>"; });
    // Replaces the reader from htmlHost, because this test needs each block to come back as a line
    // of its own.
    q.readPaste = [](std::string_view html) {
        // Each block is a line; an empty block holds only a break.
        std::string text;
        bool first = true;
        // Walks the blocks from left to right. In "<div>Hi all</div><div>The plan is good</div>"
        // the first text runs from 5 to 11, the search resumes at 11 and finds the next tag at 17.
        for (std::size_t from = 0; (from = html.find("<div>", from)) != std::string_view::npos;) {
            // Five is the length of "<div>", which moves the position to the block's content.
            from += 5;
            const auto to = html.find("</div>", from);
            std::string line(html.substr(from, to - from));
            if (line == "<br>") line.clear();
            // A flag is used rather than a test for empty text, because an empty first block must
            // still be followed by a line break.
            if (!first) text += '\n';
            text += line;
            first = false;
            from = to;
        }
        return std::optional<std::string>(text);
    };
    open("com.example.Editor", "Hi all\nThe plan are good", 24, q);
    userClipboard("user clip");
    // The range starts at 7, after "Hi all" and its line break, and covers the 17 characters of
    // the old paragraph. The result is dereferenced directly, so the range has to fit the text.
    const std::string rebuilt = *reconstructedFieldReplacingParagraph("Hi all\nThe plan are good", Range{7, 17}, "The plan is good");
    // Command-A selects the field before the task starts, so that the paste replaces the old
    // content. Pasted at a caret, the rebuilt field would be added to it.
    world.userKey(KeyCode::a, EventFlags::command);
    dispatch.startApplyTask(apply::WholeFieldHTMLReconstruct{rebuilt, blockHTMLFromPlain(rebuilt), std::string(PasteboardType::html), "Editor"},
                            ApplyTarget{app->pid(), world.handle(field)});
    // The outcome is already there after 0.03 seconds, long before the clipboard is given back;
    // the second advance below covers the restore.
    advance(0.03);
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    auto pasted = world.hostEditorLastPaste(field);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->data, "<div>Hi all</div><div>The plan is good</div>");
    EXPECT_EQ(field->text(), "Hi all\nThe plan is good");
    advance(2.5);
    EXPECT_EQ(clipboard(), "user clip");
}

// ---------------------------------------------------------------------------------------------
// Row 16: Coda paragraph HTML

TEST_F(Dispatch, CodaRoundTripAcceptsACopyWithAListMarker) {
    HostEditorQuirks q = htmlHost([](std::string_view s) { return "<span>" + std::string(s) + "</span>"; });
    // The host's copy carries the bullet it shows in front of the paragraph.
    q.richCopy = [](std::string_view selected) {
        return std::vector<std::pair<std::string, std::string>>{{std::string(PasteboardType::string), "- " + std::string(selected)}};
    };
    // The copy above offers plain text and no HTML, so the HTML preference set by htmlHost is
    // taken away.
    q.pasteFlavour.reset();
    open("com.superhuman.CodaApp.Desktop", "Intro\nThe plan are good", 23, q);
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    advance(4.0);
    // The "- " of the copy helps to recognise the paragraph but must not end up in the field.
    EXPECT_EQ(field->text(), "Intro\nThe plan is good");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_TRUE(logged("applied paragraph replace via Coda paragraph HTML round-trip (app=Editor, +16 chars)")) << allLog();
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, CodaCopyThatIsNotTheParagraphPastesNothing) {
    HostEditorQuirks q;
    // Returns the same foreign words for whatever is selected, so no selection can produce a copy
    // that matches the paragraph.
    q.richCopy = [](std::string_view) {
        return std::vector<std::pair<std::string, std::string>>{{std::string(PasteboardType::string), "Completely different words here"}};
    };
    open("com.superhuman.CodaApp.Desktop", "Intro\nThe plan are good", 23, q);
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    advance(4.0);
    EXPECT_EQ(field->text(), "Intro\nThe plan are good");
    // The paragraph was not recognised, so neither the text nor a selection may show that an
    // attempt was made.
    EXPECT_EQ(field->selection().length, 0);
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, WholeFieldSettledPasteWaitsForALaggingSelection) {
    HostEditorQuirks q;
    // With changes showing 0.12 seconds late, a copy sent right after the select-all would still
    // meet the old selection, so the apply has to wait for it to settle.
    q.updateLag = Seconds(0.12);
    open("com.google.Chrome", "The plan are good", 17, q);
    field->parent()->setTitle("Inbox - Gmail");
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    advance(3.0);
    EXPECT_EQ(field->text(), "The plan is good");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, NotionWholeFieldPastesItsOwnEntryPatchedForTheFinalText) {
    namespace NRT = marlow::richtext::NotionRichText;
    HostEditorQuirks q;
    // The first word is bold in Notion's own clipboard entry.
    q.richCopy = [](std::string_view selected) {
        const std::string text(selected);
        const auto space = text.find(' ');
        // Builds the entry by joining strings, without escaping, so the selection must hold no
        // quote or backslash. "The plan are good" becomes a run "The" with the code "b" and a run
        // " plan are good" without codes.
        const std::string editing = "{\"editing\":[[\"" + text.substr(0, space) + "\",[[\"b\"]]],[\"" + text.substr(space) + "\"]]}";
        // Packs the plain text and Notion's own entry into one blob, the form in which the host
        // offers its custom clipboard types.
        const auto blob = *marlow::richtext::SlackRichText::webCustomData({{"text/plain", text}, {std::string(NRT::notionTextType), editing}});
        return std::vector<std::pair<std::string, std::string>>{{std::string(PasteboardType::webCustomData), std::string(blob.begin(), blob.end())},
                                                                {std::string(PasteboardType::string), text}};
    };
    q.pasteFlavour = std::string(PasteboardType::webCustomData);
    // The return type is spelled out because the branches return nullopt and a string, from which
    // the compiler could not deduce one type.
    q.readPaste = [](std::string_view data) -> std::optional<std::string> {
        auto runs = NRT::nativeRuns(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
        if (!runs) return std::nullopt;
        std::string text;
        // Joining the runs without a separator gives the visible text, since the spaces belong to
        // the runs.
        for (const auto& run : *runs) text += run.text;
        return text;
    };
    open("notion.id", "The plan are good", 17, q);
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    advance(3.0);
    EXPECT_EQ(field->text(), "The plan is good");
    auto pasted = world.hostEditorLastPaste(field);
    ASSERT_TRUE(pasted);
    ASSERT_EQ(pasted->type, PasteboardType::webCustomData);
    auto runs = NRT::nativeRuns(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pasted->data.data()), pasted->data.size()));
    // The runs must be present and not empty before front() is called, so these checks stop the
    // test instead of letting it go on.
    ASSERT_TRUE(runs);
    ASSERT_FALSE(runs->empty());
    // The bold first word kept its annotation.
    EXPECT_EQ(runs->front().text, "The");
    EXPECT_EQ(runs->front().codes, std::vector<std::string>{"b"});
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

}  // namespace web_composer_strategies_tests
