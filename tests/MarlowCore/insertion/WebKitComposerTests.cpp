/*
 * Exercises the select-and-paste route for mail and document editors, where a paragraph is copied,
 * compared with the expected text and pasted back in HTML or RTF with its styles. The helpers
 * build a host that copies rich text and a record that names the selection method and the expected
 * selection. Most tests set the selection themselves and pass the record to startApplyTask; the
 * Outlook test goes through applyPendingSuggestion instead. Counting Command-C presses shows which
 * way a run went: two after a reselection, one when the copy is refused, none when a payload was
 * prepared beforehand.
 */
#include <gtest/gtest.h>

#include "MarlowCore/richtext/NotionRichText.hpp"
#include "platform/desktop/RTF.hpp"
#include "tests/MarlowCore/insertion/DispatchFixture.hpp"

namespace web_kit_composer_tests {
using namespace platform;
using namespace platform::sim;
using namespace marlow::insertion;
using dispatch_fixture::Dispatch;
using dispatch_fixture::keyDowns;

namespace {


// Copies HTML with the first word bold and takes the HTML flavour of a paste.
HostEditorQuirks boldFirstWordHTML() {
    HostEditorQuirks q;
    // Offers HTML and plain text side by side, so the code under test can verify the words in one
    // flavour and take styles from the other.
    q.richCopy = [](std::string_view selected) {
        const std::string text(selected);
        const auto space = text.find(' ');
        // Text without a space is passed on as it is; otherwise substr would be called with npos
        // and throw.
        const std::string html = space == std::string::npos ? text : "<b>" + text.substr(0, space) + "</b>" + text.substr(space);
        return std::vector<std::pair<std::string, std::string>>{{std::string(PasteboardType::html), html},
                                                                {std::string(PasteboardType::string), text}};
    };
    q.pasteFlavour = std::string(PasteboardType::html);
    q.readPaste = [](std::string_view html) { return std::optional<std::string>(marlow::richtext::NotionRichText::plainText(html)); };
    return q;
}

// Fills in the parts the tests have in common; the round-trip flags keep their defaults, and each
// test sets the one it needs.
apply::SelectPaste selectPaste(std::string method, std::string text, std::string expected) {
    apply::SelectPaste record;
    record.method = std::move(method);
    record.textToPaste = std::move(text);
    record.expectedSelection = std::move(expected);
    // This name turns up as "app=Mail" in the log lines, whatever bundle the test opened.
    record.appName = "Mail";
    return record;
}

}  // namespace

TEST_F(Dispatch, OutlookPastesTheParagraphAsHTMLCarryingTheCopiedStyles) {
    open("com.microsoft.Outlook", "Hi Bob\nThe plan are good", 24, boldFirstWordHTML());
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    advance(3.0);
    EXPECT_EQ(field->text(), "Hi Bob\nThe plan is good");
    auto pasted = world.hostEditorLastPaste(field);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->type, PasteboardType::html);
    // Bold is written out together with normal style and no decoration. Searching up to the
    // closing span proves that it covers the word "The" and stops there.
    EXPECT_NE(pasted->data.find("font-weight:bold;font-style:normal;text-decoration:none;\">The</span>"), std::string::npos) << pasted->data;
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    // The closing words of the log line show that styles were aligned through HTML, which the
    // field's plain text cannot tell.
    EXPECT_TRUE(logged("html-align)")) << allLog();
    EXPECT_EQ(clipboard(), "user clip");
    EXPECT_FALSE(host->suppressed);
}

TEST_F(Dispatch, WebKitHTMLRoundTripReselectsOnceByLogicalLine) {
    open("com.example.Mail", "Hi Bob\nThe plan are good", 24, boldFirstWordHTML());
    userClipboard("user clip");
    // The dispatch's selection caught only part of the paragraph.
    field->setSelection(Range{11, 8});
    // The range 11, 8 set above covers "plan are", while the paragraph starts at 7 and is 17 long,
    // so the first copy cannot equal the expected selection.
    auto record = selectPaste("logical-line-select", "The plan is good", "The plan are good");
    record.htmlRoundTrip = true;
    // Permits a second attempt: when the copy does not match, the line is selected again and
    // copied once more.
    record.reselectsByLogicalLine = true;
    // Key presses are counted from here, so events from opening the field do not add to the
    // number.
    const auto before = world.deliveredEvents().size();
    dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)}, true);
    advance(3.0);
    // One copy for the partial selection and one after reselecting the line; a third would mean
    // that the retry repeats.
    EXPECT_EQ(keyDowns(world, before, KeyCode::c, EventFlags::command), 2);
    EXPECT_EQ(field->text(), "Hi Bob\nThe plan is good");
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_TRUE(logged("applied paragraph replace via logical-line-select+paste (WebKit composer, app=Mail, +16 html-align)")) << allLog();
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, WebKitCopyThatIsNotTheParagraphPastesNothing) {
    open("com.example.Mail", "Hi Bob\nThe plan are good", 24, boldFirstWordHTML());
    userClipboard("user clip");
    field->setSelection(Range{0, 6});  // "Hi Bob"
    auto record = selectPaste("keystroke-select", "The plan is good", "The plan are good");
    // The reselect flag stays off here, so the mismatch ends the apply after the first copy
    // instead of leading to another try.
    record.htmlRoundTrip = true;
    const auto before = world.deliveredEvents().size();
    dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)}, true);
    advance(3.0);
    EXPECT_EQ(keyDowns(world, before, KeyCode::c, EventFlags::command), 1);
    EXPECT_EQ(field->text(), "Hi Bob\nThe plan are good");
    // The selection of "Hi Bob" set by the test is collapsed too, so that later typing cannot
    // replace it.
    EXPECT_EQ(field->selection().length, 0);
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
    EXPECT_TRUE(logged("apply NO-OP: keystroke-select+paste bailed — the copied selection wasn't the target paragraph, nothing pasted (app=Mail)"));
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, WebKitRTFRoundTripAndThePreparedRichPaste) {
    HostEditorQuirks q;
    q.richCopy = [](std::string_view selected) {
        AXAttributedString text;
        text.string = std::string(selected);
        // The first word underlined, the rest plain.
        const auto length = static_cast<std::int64_t>(Text::utf16Length(selected));
        // Run ranges count UTF-16 units while find counts bytes; for the ASCII text used here both
        // agree. "The plan are good" gives 3 of 17, so the runs cover 0 to 3 and 3 to 17.
        const auto space = std::min<std::int64_t>(static_cast<std::int64_t>(text.string.find(' ')), length);
        AXAttributedString::Run underlined;
        underlined.range = Range{0, space};
        underlined.attributes.insert_or_assign(std::string(AXTextAttribute::font), AXValue(Font{"Helvetica", 13}));
        underlined.attributes.insert_or_assign(std::string(AXTextAttribute::underlineStyle), AXValue(1));
        AXAttributedString::Run rest;
        rest.range = Range{space, length - space};
        rest.attributes.insert_or_assign(std::string(AXTextAttribute::font), AXValue(Font{"Helvetica", 13}));
        // The two runs meet without a gap, so every character of the selection has a font and only
        // the first word is underlined.
        text.runs = {underlined, rest};
        return std::vector<std::pair<std::string, std::string>>{{std::string(PasteboardType::rtf), rtf::write(text)},
                                                                {std::string(PasteboardType::string), std::string(selected)}};
    };
    q.pasteFlavour = std::string(PasteboardType::rtf);
    // Data that cannot be read as RTF gives no text at all, rather than letting raw control words
    // appear in the field.
    q.readPaste = [](std::string_view data) -> std::optional<std::string> {
        auto text = rtf::read(data);
        if (!text) return std::nullopt;
        return text->string;
    };
    open("com.example.Pages", "Intro\nThe plan are good", 23, q);
    userClipboard("user clip");
    // The paragraph starts at 6, after "Intro" and its line break, and is 17 long, so the copy
    // matches at once.
    field->setSelection(Range{6, 17});
    auto record = selectPaste("marker-select", "The plan is good", "The plan are good");
    record.rtfRoundTrip = true;
    dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)}, true);
    advance(3.0);
    EXPECT_EQ(field->text(), "Intro\nThe plan is good");
    auto pasted = world.hostEditorLastPaste(field);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->type, PasteboardType::rtf);
    EXPECT_NE(pasted->data.find("\\ul"), std::string::npos) << pasted->data;
    EXPECT_TRUE(logged("+16 rtf-align)")) << allLog();
    EXPECT_EQ(clipboard(), "user clip");

    // No round-trip: the prepared payload goes over the selection without a copy.
    outcomes.clear();
    // The field now holds the 16-character text from the first half, so both the range and the
    // expected selection differ from those used above.
    field->setSelection(Range{6, 16});
    auto rich = selectPaste("offset-select", "The plan is fine", "The plan is good");
    // The payload has no style runs; what counts here is that these bytes are pasted as prepared.
    rich.rich = RichPayload{pasteboardBytes(rtf::write(AXAttributedString{"The plan is fine", {}})), std::string(PasteboardType::rtf)};
    // Makes the log line end in "(corrections)", which is checked below.
    rich.carriesCorrections = true;
    const auto before = world.deliveredEvents().size();
    dispatch.startApplyTask(rich, ApplyTarget{app->pid(), world.handle(field)}, true);
    advance(3.0);
    // With a ready payload there is nothing to learn from the host, so the clipboard is not filled
    // by a copy first.
    EXPECT_EQ(keyDowns(world, before, KeyCode::c, EventFlags::command), 0);
    EXPECT_EQ(field->text(), "Intro\nThe plan is fine");
    EXPECT_TRUE(logged("applied paragraph replace via offset-select+paste (WebKit composer, app=Mail, +16 rich) (corrections)")) << allLog();
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

}  // namespace web_kit_composer_tests
