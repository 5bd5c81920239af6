/*
 * Checks how a corrected paragraph is written into simulated Slack and Signal composers so that
 * the draft's own formatting survives. The first tests call the span planning and the line feed
 * count directly and compare plain values. The others open a host field whose HostEditorQuirks
 * imitate a composer's copy and paste, put a known text on the clipboard, start an apply through
 * the dispatch, let simulated time run, and then read back the field, the log, the outcomes and
 * the clipboard. For Slack the dispatch first tries to patch the differing span, then to rebuild
 * the whole field, and otherwise leaves the draft as it was.
 */
#include <gtest/gtest.h>

#include <random>

#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/richtext/SignalRichText.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "tests/MarlowCore/insertion/DispatchFixture.hpp"
#include "tests/MarlowCore/insertion/SlackEmojiComposer.hpp"

namespace chromium_composer_tests {
using namespace platform;
using namespace platform::sim;
using namespace marlow::insertion;
using dispatch_fixture::Dispatch;
using dispatch_fixture::keyDowns;
namespace Slack = marlow::richtext::SlackRichText;
namespace Signal = marlow::richtext::SignalRichText;

namespace {

// Escapes the line feed, the quote and the backslash, which is enough for the drafts used here.
// Other control characters pass through raw, so a draft with a tab or a carriage return would need
// more cases before its Delta were valid JSON.
std::string jsonEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') out += std::string("\\") + c;
        else out += c;
    }
    return out;
}

// A Slack composer: a copy carries the Delta of the selection (its first word bold) in the
// web-custom-data flavour, and a paste takes that flavour.
HostEditorQuirks slackComposer(bool copiesDelta = true) {
    HostEditorQuirks q;
    // The flag is captured by value because the quirks, and this callback with them, outlive the
    // call to slackComposer.
    q.richCopy = [copiesDelta](std::string_view selected) {
        std::vector<std::pair<std::string, std::string>> entries;
        if (copiesDelta) {
            const std::string text(selected);
            // Splits at the first space or line feed, and the separator stays with the rest: "The
            // plan" gives "The" and " plan". A single word such as "are" has no separator, so it
            // is bold as a whole and the rest is empty.
            const auto space = text.find_first_of(" \n");
            const std::string first = text.substr(0, space);
            const std::string rest = space == std::string::npos ? std::string() : text.substr(space);
            std::string delta = "{\"ops\":[{\"insert\":\"" + jsonEscaped(first) + "\",\"attributes\":{\"bold\":true}}";
            // The second insert closes the document's last line with an escaped line feed. With an
            // empty rest it holds just that line end, so copying the span "are" still gives a
            // complete one-line Delta.
            delta += ",{\"insert\":\"" + jsonEscaped(rest) + "\\n\"}]}";
            const auto blob = *Slack::webCustomData({{"public.utf8-plain-text", text}, {"slack/texty", delta}});
            entries.emplace_back(std::string(PasteboardType::webCustomData), std::string(blob.begin(), blob.end()));
            entries.emplace_back(std::string(PasteboardType::sourceURL), "https://app.slack.com/client");
        }
        // The plain text is offered with or without the Delta. With copiesDelta off it is the sole
        // entry, so the host does answer the copy but gives nothing to rebuild the formatting
        // from.
        entries.emplace_back(std::string(PasteboardType::string), std::string(selected));
        return entries;
    };
    q.pasteFlavour = std::string(PasteboardType::webCustomData);
    q.readPaste = [](std::string_view data) -> std::optional<std::string> {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        auto lines = Slack::lines(bytes);
        // Data that Slack's reader can't parse yields no text at all, which keeps an unreadable
        // paste apart from a readable one that is empty.
        if (!lines) return std::nullopt;
        std::string text;
        for (std::size_t i = 0; i < lines->size(); ++i) {
            // The separator goes before each line but the first, so the Delta's closing line feed
            // adds no blank line: the two lines "Hi" and "all" become "Hi\nall".
            if (i) text += '\n';
            text += (*lines)[i].plainText();
        }
        return text;
    };
    return q;
}

// Looks for the word inside one bold run. A word split over two runs isn't found even if both are
// bold, and unreadable data counts as not bold.
bool deltaHasBold(std::string_view data, std::string_view word) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    auto lines = Slack::lines(bytes);
    if (!lines) return false;
    for (const auto& line : *lines) {
        for (const auto& run : line.runs) {
            if (run.style.bold && run.text.find(word) != std::string::npos) return true;
        }
    }
    return false;
}


}  // namespace

TEST(RichSpanPlan, SpansOfSlackAndSignal) {
    struct Case {
        const char* name;
        RichSpanInputs in;
        std::optional<PlannedSpan> span;
    };
    // The edit's range counts from the start of the paragraph, while the expected span counts from
    // the start of the field. The list fields and offsetExcludesNewlines keep their defaults
    // unless a case sets them afterwards.
    auto inputs = [](std::string full, Range paragraph, MinimalEdit edit, bool signal) {
        RichSpanInputs in;
        in.fullText = std::move(full);
        in.paragraph = paragraph;
        in.edit = std::move(edit);
        in.signal = signal;
        return in;
    };
    // Here the edit counts from the item's body, after the two characters of "- ". Its eight
    // characters are all of "buy milk", so no span is expected.
    RichSpanInputs listBody = inputs("- buy milk", Range{0, 10}, MinimalEdit{Range{0, 8}, "buy bread"}, false);
    listBody.listMarkerLength = 2;
    listBody.bodyLength = 8;
    // Five one-letter lines with their line feeds take 10 units, so the paragraph starts at 10 and
    // "are", at 9 within it, is expected at 19. The last number of the expected span is the
    // guessed drift: half of the five line feeds, rounded down, is 2. With offsetExcludesNewlines
    // set it is the full 5.
    RichSpanInputs fiveNewlines = inputs("a\nb\nc\nd\ne\nThe plan are good", Range{10, 17}, MinimalEdit{Range{9, 3}, "is"}, false);
    RichSpanInputs fiveExcluded = fiveNewlines;
    fiveExcluded.offsetExcludesNewlines = true;
    // Ranges count a CR LF as two units, which puts the paragraph at 13 and "are" at 13 + 9 = 22.
    // The drift counts just the bare line feeds, after "b" and "d", so it is 2 although five lines
    // come before the paragraph.
    RichSpanInputs crlfExcluded = inputs("a\r\nb\nc\r\nd\ne\r\nThe plan are good", Range{13, 17}, MinimalEdit{Range{9, 3}, "is"}, false);
    crlfExcluded.offsetExcludesNewlines = true;
    // An insertion has zero length and leaves nothing to select or copy, so the plan borrows a
    // neighbouring character and writes it back with the new text. In "Hello wrld" the "r" at 7
    // becomes "or"; at the end of "Hello world" there is no next character, so the "d" at 10
    // becomes "d!".
    const std::vector<Case> cases = {
        {"insertion mid-line takes the next character", inputs("Hello wrld", Range{0, 10}, MinimalEdit{Range{7, 0}, "o"}, false),
         PlannedSpan{Range{7, 1}, "r", "or", 0}},
        {"insertion at the field end takes the previous one", inputs("Hello world", Range{0, 11}, MinimalEdit{Range{11, 0}, "!"}, true),
         PlannedSpan{Range{10, 1}, "d", "d!", 0}},
        {"span reaching the end of a paragraph with one after", inputs("Hi all\nmore", Range{0, 6}, MinimalEdit{Range{3, 3}, "you"}, false),
         std::nullopt},
        {"a whole list-item body", listBody, std::nullopt},
        {"five newlines, half guessed", fiveNewlines, PlannedSpan{Range{19, 3}, "are", "is", 2}},
        {"five newlines, all guessed", fiveExcluded, PlannedSpan{Range{19, 3}, "are", "is", 5}},
        // Signal widens a leading space back over the field's spaces and then one letter.
        {"signal widens over white space", inputs("say b  two", Range{0, 10}, MinimalEdit{Range{7, 3}, " too"}, true),
         PlannedSpan{Range{4, 6}, "b  two", "b   too", 0}},
        {"signal stops at a line break", inputs("ab\n two", Range{3, 4}, MinimalEdit{Range{1, 3}, " 2"}, true),
         PlannedSpan{Range{3, 4}, " two", "  2", 1}},
        // A CR LF is one character of its own: it stops the widening and is no line feed of the drift.
        {"signal stops at CRLF", inputs("ab\r\n two", Range{4, 4}, MinimalEdit{Range{1, 3}, " 2"}, true),
         PlannedSpan{Range{4, 4}, " two", "  2", 0}},
        {"signal counts only the bare line feeds", inputs("a\r\nb\nc\r\nThe plan are good", Range{8, 17}, MinimalEdit{Range{9, 3}, "is"}, true),
         PlannedSpan{Range{17, 3}, "are", "is", 1}},
        {"slack, CR LF line ends, all guessed", crlfExcluded, PlannedSpan{Range{22, 3}, "are", "is", 2}},
        {"too large", inputs(std::string(9000, 'a'), Range{0, 9000}, MinimalEdit{Range{0, 8001}, "b"}, false), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(planRichSpan(c.in), c.span) << c.name;

    // The three candidate ranges of the surgical strategy.
    EXPECT_EQ(slackSelectionCandidates(Range{40, 10}, 2, 100), (std::vector<Range>{{40, 10}, {38, 10}, {42, 10}}));
    // With no drift the shifts back and forward would both equal the unshifted range, so one
    // candidate is expected and not three copies of it. With a drift, the unshifted range comes
    // first, then the one shifted back, then the one shifted forward.
    EXPECT_EQ(slackSelectionCandidates(Range{0, 10}, 0, 100), (std::vector<Range>{{0, 10}}));
}

// Line feeds are counted as the characters a reader sees: a CR LF is one character, not a line
// feed; checked against the text's own character breaks over generated texts.
TEST(RichSpanPlan, LineFeedsCountAsWholeCharacters) {
    // CR and LF are separate pieces, so the random order produces lone ones, joined pairs and
    // reversed pairs. The accented "e" and the emoji take several bytes each and check that the
    // count is not thrown off by them.
    const std::vector<std::string> pieces = {"\r", "\n", "a", "e\xCC\x81", "\xF0\x9F\x91\x8D", " "};
    // The constant seed repeats the same 500 texts on every run, so a failure can be reproduced.
    // Lengths run from 0 to 11 pieces, which includes the empty text.
    std::mt19937 random(78);
    for (int round = 0; round < 500; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        std::int64_t seen = 0;
        // A CR LF comes out of graphemes() as one element that differs from "\n", so it adds
        // nothing: "a\r\n\n" has three characters and counts as 1.
        for (std::string_view character : platform::Text::graphemes(text)) seen += character == "\n" ? 1 : 0;
        EXPECT_EQ(marlow::insertion::detail::lineFeedCharacters(text), seen) << testing::PrintToString(text);
    }
}

TEST_F(Dispatch, SlackPatchesTheDifferingWordInItsOwnFormatting) {
    open("com.tinyspeck.slackmacgap", "Weekly notes\nThe plan are good today\nBuy milk", 36, slackComposer());
    userClipboard("user clip");
    // Remembers how many events came before the apply, so that the key counts below cover just the
    // keys the apply itself sends.
    const auto before = world.deliveredEvents().size();
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good today", "The plan is good today")));
    advance(4.0);
    EXPECT_EQ(field->text(), "Weekly notes\nThe plan is good today\nBuy milk");
    EXPECT_TRUE(logged("slack rich patch paste (span 3→2 chars, formatting preserved)")) << allLog();
    auto pasted = world.hostEditorLastPaste(field);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->type, PasteboardType::webCustomData);
    // Only the span was copied: no Command+A.
    EXPECT_EQ(keyDowns(world, before, KeyCode::a, EventFlags::command), 0);
    EXPECT_EQ(keyDowns(world, before, KeyCode::e, EventFlags::control), 1);
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
    EXPECT_FALSE(host->suppressed);
}

// "today" ends the paragraph and another paragraph follows, so planRichSpan gives no span and the
// dispatch goes straight to the whole field.
TEST_F(Dispatch, SlackRebuildsTheWholeFieldWhenTheEditReachesTheParagraphEnd) {
    open("com.tinyspeck.slackmacgap", "Weekly notes\nThe plan are good today\nBuy milk", 36, slackComposer());
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good today", "The plan are good tomorrow")));
    advance(5.0);
    EXPECT_EQ(field->text(), "Weekly notes\nThe plan are good tomorrow\nBuy milk");
    auto pasted = world.hostEditorLastPaste(field);
    ASSERT_TRUE(pasted);
    // The simulated copy makes the first word of the selection bold. Bold on "Weekly" therefore
    // shows that the copy began at the start of the field and that its formatting went through the
    // rebuild into the paste.
    EXPECT_TRUE(deltaHasBold(pasted->data, "Weekly"));
    // The 26 characters are those of the new paragraph, "The plan are good tomorrow", not of the
    // whole field that is pasted.
    EXPECT_TRUE(logged("slack rich replace paste (delta=1, html=0, 26 chars)")) << allLog();
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, SlackWithoutACopiedDeltaLeavesTheDraftAsItWas) {
    open("com.tinyspeck.slackmacgap", "Weekly notes\nThe plan are good today\nBuy milk", 36, slackComposer(false));
    userClipboard("user clip");
    // True here means just that the suggestion was taken up. Whether it was written is known once
    // time has passed, from the outcomes, which report notWritten for this same call.
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good today", "The plan is good today")));
    advance(5.0);
    EXPECT_EQ(field->text(), "Weekly notes\nThe plan are good today\nBuy milk");
    EXPECT_TRUE(logged("slack rich patch: no copied Delta / patch failed, bailing")) << allLog();
    EXPECT_TRUE(logged("slack rich replace: no formatting-preserving payload — skipped (draft intact)")) << allLog();
    // Both attempts select text before they copy. A selection left behind would be replaced by the
    // user's next keystroke, so a failed apply has to collapse it.
    EXPECT_EQ(field->selection().length, 0);
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
    EXPECT_EQ(clipboard(), "user clip");
}

// A paragraph with an inline emoji image that reaches the whole-field rebuild (no span, or a span
// whose copy has nothing to patch): the rebuilt Delta keeps Slack's own emoji where the field
// showed it, writes no second copy of it as text, and names it in the payload's plain text as
// the field showed it.
TEST_F(Dispatch, SlackWholeFieldRebuildKeepsInlineEmojiUnderTheNamesTheFieldShowed) {
    namespace E = slack_emoji_composer;
    const std::string smile(E::shownEmoji);
    struct Case {
        const char* name;
        bool deltaForSpans;
        std::string finalText;
        std::string firstLine;  // the rebuilt first line without its emoji
    };
    const Case cases[] = {
        {"the edit reaches the paragraph end", true, "The plan is good " + smile + " tomorrow", "The plan is good  tomorrow"},
        {"the span's copy has no Delta", false, "The plan is good " + smile + " today", "The plan is good  today"},
    };
    std::int32_t pid = 5100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its host under a new process ID, and the outcomes are cleared below
        // because they add up within one test.
        open("com.tinyspeck.slackmacgap", std::string(E::flatDraft), 5, E::quirks(c.deltaForSpans), ++pid);
        E::addRuns(field);
        userClipboard("user clip");
        outcomes.clear();
        const std::string shownParagraph = "The plan are good " + smile + " today";
        EXPECT_TRUE(dispatch.applyPendingSuggestion(pending(shownParagraph, c.finalText)));
        advance(5.0);
        EXPECT_TRUE(logged("slack rich replace paste (delta=1, html=0, " + std::to_string(platform::Text::graphemeCount(c.finalText)) +
                           " chars)"))
            << allLog();
        const auto pasted = world.hostEditorLastPaste(field);
        ASSERT_TRUE(pasted);
        ASSERT_EQ(pasted->type, PasteboardType::webCustomData);
        const auto payload = E::readPayload(pasted->data);
        ASSERT_TRUE(payload);
        // One emoji, Slack's own, where the field showed it; no emoji or name written as text.
        EXPECT_EQ(payload->lineTexts, (std::vector<std::string>{c.firstLine, "Buy milk"}));
        using Placed = std::vector<std::pair<std::string, std::int64_t>>;
        // "The plan is good " is 17 characters long, so the emoji belongs at offset 17, between
        // the two spaces that meet in firstLine once it is taken out. The second line has none.
        EXPECT_EQ(payload->lineEmoji, (std::vector<Placed>{{{":simple_smile:", 17}}, {}}));
        EXPECT_EQ(payload->plainEntry, c.finalText + "\nBuy milk");
        // The field shows the image again, once, in its place.
        const std::string shownAfter = platform::Text::replacingOccurrences(c.finalText, smile, "\n\n");
        // The field's value shows an inline image as two line feeds, so the expected text puts the
        // emoji of the final text back into that form.
        EXPECT_EQ(field->text(), shownAfter + "\nBuy milk");
        EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
        EXPECT_EQ(clipboard(), "user clip");
    }
}

TEST_F(Dispatch, SurgicalPastesOnlyOverACandidateThatReadsBackAsTheParagraph) {
    open("com.tinyspeck.slackmacgap", "Hi\nThe plan are good", 20, {});
    userClipboard("user clip");
    apply::SlackSurgical record;
    record.paragraphLocation = 3;
    record.paragraphText = "The plan are good";
    record.placeholderForm = record.paragraphText;
    record.selectionForm = record.paragraphText;
    // The paragraph starts at 3. The first candidate starts one unit early, on the line feed, so
    // it reads "\nThe plan are goo" and must be passed over; the second reads back exactly and is
    // pasted over. The logged offsets, -1 and 0, are the distances from paragraphLocation.
    record.candidates = {Range{2, 17}, Range{3, 17}};
    record.finalText = "The plan is good";
    dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)});
    advance(3.0);
    EXPECT_EQ(field->text(), "Hi\nThe plan is good");
    EXPECT_TRUE(logged("surgical AX: offset=-1 mismatch (got=\"\nThe plan are go…\")")) << allLog();
    EXPECT_TRUE(logged("applied paragraph replace via surgical select+paste (Slack, offset=0, +16 chars)")) << allLog();
    EXPECT_EQ(clipboard(), "user clip");

    // No candidate reads back: nothing pasted, nothing left selected.
    outcomes.clear();
    // This text is nowhere in the field, so neither of the candidates kept from the first run can
    // match it.
    record.paragraphText = "Something else";
    record.placeholderForm = record.selectionForm = record.paragraphText;
    dispatch.startApplyTask(record, ApplyTarget{app->pid(), world.handle(field)});
    advance(3.0);
    EXPECT_EQ(field->text(), "Hi\nThe plan is good");
    EXPECT_EQ(field->selection().length, 0);
    EXPECT_TRUE(logged("surgical AX: no candidate verified — apply bailed (no change)"));
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
}

// The surgical row decided on the dispatch's own reading of a Slack field with an emoji image on
// the line above the paragraph, in a host that counts its offsets without line feeds: the task
// tries the paragraph's range and the range shifted back by the three line feeds the field's value
// holds before it (the shift forward would pass the field's end). Neither reads back as the
// paragraph there, so nothing is pasted and nothing is left selected.
TEST_F(Dispatch, SurgicalTriesTheRangesShiftedByTheLineFeedsTheFieldReportsBeforeTheParagraph) {
    HostEditorQuirks q;
    q.offsetsExcludeNewlines = true;
    open("com.tinyspeck.slackmacgap", "Hi \n\n all\nThe plan are good", 20, q);
    // The field's value shows the emoji as two line feeds, and its name is found in the child
    // elements alone. The snapshot needs this tree to read the line as "Hi", the emoji and "all".
    auto line = field->addChild(SimElement::make("AXGroup"));
    line->addChild(SimElement::make("AXStaticText"))->set("AXValue", "Hi ");
    line->addChild(SimElement::make("AXImage"))->set("AXDescription", "slightly smiling face emoji");
    line->addChild(SimElement::make("AXStaticText"))->set("AXValue", " all");
    field->addChild(SimElement::make("AXStaticText"))->set("AXValue", "The plan are good");
    userClipboard("user clip");
    const auto element = world.handle(field);

    DispatchInputs in;
    in.pending = pending("The plan are good", "The plan is good");
    in.finalText = in.pending.finalText;
    in.strategy = CorrectionApplyStrategy::selectAllRetype;
    in.profile.apply.surgicalAXReplace = true;
    in.snapshot = dispatch.environment().snapshot(element, false);
    // The emoji is two UTF-16 units long, just like the two line feeds it replaces, so the
    // paragraph starts at 10 both in the snapshot and in the field's value.
    ASSERT_EQ(in.snapshot.fullText, "Hi \xF0\x9F\x99\x82 all\nThe plan are good");
    in.paragraphRange = in.snapshot.paragraphRange;
    in.liveValue = field->text();
    const auto decided = applyDecision(in, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ApplyDecision>(decided));
    const auto& decision = std::get<ApplyDecision>(decided);
    // Pins the surgical row before its record is started, so a changed decision fails here and not
    // later as an unexpected log line.
    ASSERT_EQ(decision.row, 12);
    dispatch.startApplyTask(decision.record, ApplyTarget{app->pid(), element});
    advance(3.0);
    // The host skips line feeds when it counts, so its offset 10 lies three characters further on,
    // at the space after "The". Shifted back by three, offset 7 falls right after "all", and the
    // text read there begins with the line feed before the paragraph.
    EXPECT_TRUE(logged("surgical AX: offset=0 mismatch (got=\" plan are good…\")")) << allLog();
    EXPECT_TRUE(logged("surgical AX: offset=-3 mismatch (got=\"\nThe plan are go…\")")) << allLog();
    EXPECT_TRUE(logged("surgical AX: no candidate verified — apply bailed (no change)")) << allLog();
    EXPECT_EQ(field->text(), "Hi \n\n all\nThe plan are good");
    EXPECT_EQ(field->selection().length, 0);
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
    EXPECT_EQ(clipboard(), "user clip");
}

namespace {

// A Signal composer: copies carry the "text/signal" HTML of the selection's lines.
HostEditorQuirks signalComposer() {
    HostEditorQuirks q;
    q.offsetsExcludeNewlines = true;
    q.richCopy = [](std::string_view selected) {
        std::string html;
        std::size_t from = 0;
        const std::string text(selected);
        // Writes one div per line and stops after the last, so an empty selection or a closing
        // line feed still gives a div with a line break in it.
        while (true) {
            const auto at = text.find('\n', from);
            const std::string line = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
            // Puts the first two bytes of the line in bold: "Hi there" becomes a bold "Hi"
            // followed by " there". The min() matters for a line of one character, where substr(2)
            // would start past the end and throw.
            html += "<div dir=\"auto\">" + (line.empty() ? std::string("<br>") : "<strong>" + line.substr(0, 2) + "</strong>" + line.substr(std::min<std::size_t>(2, line.size()))) + "</div>";
            if (at == std::string::npos) break;
            from = at + 1;
        }
        const auto blob = *Signal::webCustomData(html);
        return std::vector<std::pair<std::string, std::string>>{{std::string(PasteboardType::webCustomData), std::string(blob.begin(), blob.end())},
                                                                {std::string(PasteboardType::string), text}};
    };
    q.pasteFlavour = std::string(PasteboardType::webCustomData);
    q.readPaste = dispatch_fixture::signalPastedText;
    return q;
}

}  // namespace

TEST_F(Dispatch, SignalPatchesTheSpanInItsOwnFormat) {
    open("org.whispersystems.signal-desktop", "Hi there\nThe plan are good", 26, signalComposer());
    userClipboard("user clip");
    EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
    advance(4.0);
    EXPECT_EQ(field->text(), "Hi there\nThe plan is good");
    // Signal goes through the same patch step as Slack and logs the same line; the next check is
    // the one that names Signal. The span shrinks from 3 to 2 characters, while the 16 there
    // counts the whole new paragraph.
    EXPECT_TRUE(logged("slack rich patch paste (span 3→2 chars, formatting preserved)")) << allLog();
    EXPECT_TRUE(logged("applied paragraph replace via Signal web-custom-data (in-place=1, app=Editor, +16 chars)")) << allLog();
    EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::written});
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, ForeignOrBrokenRichCopiesTakeThePlainerPathOrBail) {
    std::mt19937 random(20261217);
    auto randomBytes = [&random](std::size_t n) {
        std::string out(n, '\0');
        for (auto& c : out) c = static_cast<char>(random() & 0xFF);
        return out;
    };
    // A well-formed Slack container, used whole nowhere below: it is cut after 10 bytes and at
    // half its size, so that reading stops in the middle of the structure.
    const auto real = *Slack::webCustomData({{"public.utf8-plain-text", "The plan are good"},
                                             {"slack/texty", "{\"ops\":[{\"insert\":\"The plan are good\\n\"}]}"}});
    const std::string realBlob(real.begin(), real.end());
    std::vector<std::string> payloads = {
        realBlob.substr(0, 10),
        realBlob.substr(0, realBlob.size() / 2),
        randomBytes(7),
        randomBytes(64),
        randomBytes(512),
    };
    // These containers are well formed but their contents are not what the host needs: a foreign
    // flavour, JSON that breaks off, 200 arrays opened and never closed, and HTML with unclosed
    // tags. Both hosts get each payload, so Slack's data also reaches Signal and the other way
    // round.
    for (const auto& entries : std::vector<Slack::WebCustomDataEntries>{
             {{"text/html", "<p>The plan are good</p>"}},
             {{"slack/texty", "{\"ops\":[{\"insert\":"}},
             {{"slack/texty", "{\"ops\":" + std::string(200, '[')}},
             {{"text/signal", "<div dir=\"auto\"><strong>The plan are good"}},
         }) {
        const auto blob = *Slack::webCustomData(entries);
        payloads.emplace_back(blob.begin(), blob.end());
    }
    std::int32_t pid = 4600;
    for (const std::string bundle : {"com.tinyspeck.slackmacgap", "org.whispersystems.signal-desktop"}) {
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            SCOPED_TRACE(bundle + " payload " + std::to_string(i));
            HostEditorQuirks q;
            const std::string payload = payloads[i];
            q.richCopy = [payload](std::string_view selected) {
                return std::vector<std::pair<std::string, std::string>>{{std::string(PasteboardType::webCustomData), payload},
                                                                        {std::string(PasteboardType::string), std::string(selected)}};
            };
            open(bundle, "Hi there\nThe plan are good", 26, q, ++pid);
            userClipboard("user clip");
            outcomes.clear();
            EXPECT_TRUE(dispatch.applyPendingSuggestion(pending("The plan are good", "The plan is good")));
            advance(5.0);
            const std::string text = field->text();
            // Which of the two texts results depends on the payload, and the test leaves that
            // open. What must hold for each is that the field never ends up half changed, that
            // exactly one outcome is reported, and that neither a selection nor a foreign
            // clipboard stays behind.
            EXPECT_TRUE(text == "Hi there\nThe plan are good" || text == "Hi there\nThe plan is good") << text;
            EXPECT_EQ(outcomes.size(), 1u);
            EXPECT_EQ(field->selection().length, 0);
            EXPECT_EQ(clipboard(), "user clip");
        }
    }
}

// The rich patch and the rich replace take the host's answer to their Command+C by the one rule
// of every copy: with no answer, nothing is pasted and the user's clipboard is as before; a copy
// the user makes while they wait is neither taken for the field nor written over.
TEST_F(Dispatch, SlackAndSignalCopiesTellTheHostsAnswerFromTheUsersCopy) {
    struct Case {
        const char* name;
        std::string bundleID;
        HostEditorQuirks quirks;
        std::string text;
        std::int64_t caret;
        std::string original;
        std::string finalText;
    };
    const std::vector<Case> cases = {
        {"slack rich patch", "com.tinyspeck.slackmacgap", slackComposer(), "Weekly notes\nThe plan are good today\nBuy milk", 36,
         "The plan are good today", "The plan is good today"},
        {"slack rich replace", "com.tinyspeck.slackmacgap", slackComposer(), "Weekly notes\nThe plan are good today\nBuy milk", 36,
         "The plan are good today", "The plan are good tomorrow"},
        {"signal rich patch", "org.whispersystems.signal-desktop", signalComposer(), "Hi there\nThe plan are good", 26,
         "The plan are good", "The plan is good"},
    };
    std::int32_t pid = 4800;
    for (const auto& c : cases) {
        for (bool userCopies : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (userCopies ? ", user copy during the wait" : ", no host copy"));
            HostEditorQuirks q = c.quirks;
            // The host never answers Command+C, so a change of the clipboard during the wait can
            // come from the user alone. This overrides the composer's richCopy, which would
            // otherwise supply a good copy.
            q.copyIgnored = true;
            open(c.bundleID, c.text, c.caret, q, pid++);
            userClipboard("user clip");
            if (userCopies) userCopiesAfterProgramsCopy(0.1, "the user's new copy");
            outcomes.clear();
            EXPECT_TRUE(dispatch.applyPendingSuggestion(pending(c.original, c.finalText)));
            advance(5.0);
            EXPECT_EQ(field->text(), c.text);
            EXPECT_FALSE(world.hostEditorLastPaste(field));
            EXPECT_EQ(field->selection().length, 0) << "no program selection is left behind";
            EXPECT_EQ(outcomes, std::vector<ApplyOutcome>{ApplyOutcome::notWritten});
            // Without a user copy the old clipboard must be back. With one, the newer text must
            // stay, as restoring "user clip" over it would lose what the user just copied.
            EXPECT_EQ(clipboard(), userCopies ? "the user's new copy" : "user clip") << allLog();
            EXPECT_FALSE(host->suppressed);
            // Dropped before the next round, which may be one without a user copy.
            userCopyWatch.reset();
        }
    }
}

}  // namespace chromium_composer_tests
