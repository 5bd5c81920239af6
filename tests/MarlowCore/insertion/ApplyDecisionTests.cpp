/*
 * Checks how a corrected text is matched to a way of writing it into another application's field.
 * applyDecision takes the field's snapshot, the analysed paragraph, the strategy and the profile
 * flags, and gives either a numbered row with a record of prepared values or a DriftBail when the
 * field no longer fits what was analysed. The tests build consistent inputs with one helper, then
 * change single values before deciding. The later tests call the smaller text helpers directly.
 * Ranges and carets are in UTF-16 units, while move and delete counts are in characters.
 */
#include <gtest/gtest.h>

#include <functional>

#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "platform/foundation/Text.hpp"

namespace apply_decision_tests {
using namespace marlow::insertion;
using marlow::profiles::ApplyProfile;
using platform::Range;

namespace {

// One character, two UTF-16 units and four UTF-8 bytes, so a count made in the wrong unit shows up
// in the result. A macro lets it join neighbouring string literals.
#define THUMBS "\xF0\x9F\x91\x8D"

struct Fixture {
    DispatchInputs in;
};

// Inputs over a field text with the caret at a UTF-16 offset; the paragraph is the caret's.
DispatchInputs inputs(std::string full, std::int64_t caret, CorrectionApplyStrategy strategy, std::string finalText,
                      const std::function<void(ApplyProfile&)>& flags = {}) {
    // Describes a field unchanged since analysis: the live value is the full text and the original
    // text is the caret's paragraph. A test that wants drift must therefore alter one side itself.
    // The flags callback runs last and may be empty.
    DispatchInputs in;
    in.snapshot = fieldSnapshot(full, caret, true);
    in.paragraphRange = in.snapshot.paragraphRange;
    in.liveValue = full;
    in.strategy = strategy;
    in.finalText = finalText;
    in.pending.finalText = finalText;
    in.pending.originalText = in.snapshot.paragraphText;
    in.pending.focused = platform::AXElement{};
    in.appName = "Editor";
    if (flags) flags(in.profile.apply);
    return in;
}

ApplyDecision decided(const DispatchInputs& in, const std::optional<RichPayload>& rich = std::nullopt) {
    auto out = applyDecision(in, rich);
    EXPECT_TRUE(std::holds_alternative<ApplyDecision>(out));
    // GoogleTest's ASSERT macros need a void function, so a bail is recorded as a failure above
    // and an empty decision returned; std::get would throw on it.
    if (!std::holds_alternative<ApplyDecision>(out)) return {};
    return std::get<ApplyDecision>(out);
}

// The second paragraph starts at offset 10 and is 17 units long, so secondEnd is 27. The constants
// depend on each other and must stay in this order.
const std::string twoParagraphs = "Dear team\nThe plan are good";
const std::int64_t secondEnd = static_cast<std::int64_t>(platform::Text::utf16Length(twoParagraphs));
const std::string fixedSecond = "The plan is good";

using S = CorrectionApplyStrategy;

}  // namespace

TEST(ApplyDecision, SelectAllRetypeRowsFollowTheFlagsInTableOrder) {
    struct Case {
        const char* name;
        std::function<void(ApplyProfile&)> flags;
        bool split = false;
        int row;
    };
    // The paragraph is the second of two, which keeps the whole-field row 7 out of play. Where two
    // flags are set, the lower row number wins: Signal with the Slack delta flag gives 10, not 11.
    // Row 8 needs both its flag and split runs; with whole runs the flag has no effect and the
    // choice falls through to 17.
    const Case cases[] = {
        {"plain", {}, false, 17},
        {"mention runs split", [](ApplyProfile& a) { a.protectMentionRunsFromPaste = true; }, true, 8},
        {"mention runs whole", [](ApplyProfile& a) { a.protectMentionRunsFromPaste = true; }, false, 17},
        {"teams", [](ApplyProfile& a) { a.richReplaceViaHTMLClipboard = true; }, false, 9},
        {"signal", [](ApplyProfile& a) { a.richReplaceViaSignalWebData = true; }, false, 10},
        {"slack delta", [](ApplyProfile& a) { a.richReplaceViaClipboardDelta = true; }, false, 11},
        {"slack surgical", [](ApplyProfile& a) { a.surgicalAXReplace = true; }, false, 12},
        {"reconstruct", [](ApplyProfile& a) { a.reconstructWholeFieldReplace = true; }, false, 13},
        {"yahoo", [](ApplyProfile& a) { a.yahooWholeParagraphPlainReplace = true; }, false, 14},
        {"discord", [](ApplyProfile& a) { a.plainInPlaceSpanReplace = true; }, false, 15},
        {"coda", [](ApplyProfile& a) { a.richParagraphViaHTMLClipboard = true; }, false, 16},
        {"signal before slack", [](ApplyProfile& a) { a.richReplaceViaSignalWebData = a.richReplaceViaClipboardDelta = true; }, false, 10},
    };
    for (const auto& c : cases) {
        auto in = inputs(twoParagraphs, secondEnd, S::selectAllRetype, fixedSecond, c.flags);
        // Whether the runs are split is an input of its own, not worked out from the field text,
        // so it has to be set here.
        in.paragraphRunsAreSplit = c.split;
        EXPECT_EQ(decided(in).row, c.row) << c.name;
    }
}

TEST(ApplyDecision, WholeFieldRowsNeedTheParagraphToBeTheField) {
    // The caret offset 17 is the end of the text, and with no line break the paragraph is the
    // entire field.
    auto in = inputs("The plan are good", 17, S::selectAllRetype, fixedSecond);
    auto d = decided(in, RichPayload{{1, 2}, "public.rtf"});
    ASSERT_EQ(d.row, 7);
    const auto& r = std::get<apply::WholeFieldSelectAllPaste>(d.record);
    EXPECT_EQ(r.finalText, fixedSecond);
    ASSERT_TRUE(r.rich);
    EXPECT_TRUE(r.browserAllowance);
    // Signal on a whole field skips row 7.
    in.profile.apply.richReplaceViaSignalWebData = true;
    EXPECT_EQ(decided(in).row, 10);

    // The flags add up here. With none, a whole-field keystroke replace takes row 18;
    // richDocumentPasteReplace moves it to 20; replaceViaSelectPaste, set on top of that, wins
    // with 19.
    auto ks = inputs("The plan are good", 17, S::keystrokeReplace, fixedSecond);
    EXPECT_EQ(decided(ks).row, 18);
    ks.profile.apply.richDocumentPasteReplace = true;
    EXPECT_EQ(decided(ks).row, 20);
    ks.profile.apply.replaceViaSelectPaste = true;
    EXPECT_EQ(decided(ks).row, 19);
}

TEST(ApplyDecision, KeystrokeCountsAreCharactersAndTheCaretIsClampedIntoTheParagraph) {
    // "ok 👍 done" as the second paragraph: 9 characters, 10 UTF-16 units.
    const std::string full = "Hi\nok " THUMBS " done\nbye";
    // Caret inside the paragraph, just after "ok ": moved right over "👍 done" = 6 characters.
    auto in = inputs(full, 6, S::keystrokeReplace, "ok \xF0\x9F\x91\x8C done");
    // The paragraph covers offsets 3 to 13. From the caret at 6 there are 7 units to its end but 6
    // characters, because the emoji takes two units. Moving by units would go one step too far.
    auto d = decided(in);
    ASSERT_EQ(d.row, 20);
    const auto& r = std::get<apply::KeystrokeReplace>(d.record);
    EXPECT_EQ(r.movedRight, 6);
    EXPECT_EQ(r.deleted, 9);

    // Row 17 counts the same way; without the move-to-end flag it moves nothing.
    auto sa = inputs(full, 6, S::selectAllRetype, "ok \xF0\x9F\x91\x8C done");
    auto bp = std::get<apply::BackspacePaste>(decided(sa).record);
    EXPECT_EQ(bp.movedRight, 6);
    EXPECT_EQ(bp.deleted, 9);
    EXPECT_EQ(bp.textBeforeParagraph, "Hi\n");
    // The flag is on by default, as the 6 above shows, so the test has to clear it.
    sa.profile.apply.moveToParagraphEndBeforeDelete = false;
    EXPECT_EQ(std::get<apply::BackspacePaste>(decided(sa).record).movedRight, 0);

    // A caret outside the paragraph (a range that came from the analysed-paragraph lookup).
    auto outside = inputs(full, 0, S::keystrokeReplace, "ok \xF0\x9F\x91\x8C done");
    // The caret at 0 lies before the range and is clamped to its start at 3, which gives all 9
    // characters of the paragraph. Counting from the caret itself would add "Hi" and the line
    // break and give 12.
    outside.paragraphRange = Range{3, 10};
    // The helper took the original text from the caret's paragraph, "Hi". It has to follow the new
    // range, because the drift guard holds the analysed text against the paragraph.
    outside.pending.originalText = "ok " THUMBS " done";
    EXPECT_EQ(std::get<apply::KeystrokeReplace>(decided(outside).record).movedRight, 9);
}

TEST(ApplyDecision, CRLFCountsAsOneCharacter) {
    const std::string full = "line one\r\nline two";
    auto in = inputs(full, 2, S::keystrokeReplace, "Line one");
    in.paragraphRange = Range{0, 10};  // the paragraph with its CRLF, as some hosts report it
    in.pending.originalText = "line one";
    // The range is 10 units but 9 characters, as CR LF is a single one. From caret 2 that leaves
    // "ne one" and the break, 7 characters and not 8.
    const auto r = std::get<apply::KeystrokeReplace>(decided(in).record);
    EXPECT_EQ(r.deleted, 9);
    EXPECT_EQ(r.movedRight, 7);
}

TEST(ApplyDecision, RangedRows) {
    // Each flag set below stays on, so every step also shows that the newer flag takes precedence
    // over the earlier ones.
    auto in = inputs("1. buy milk", 11, S::ranged, "1. buy milk.");
    EXPECT_EQ(decided(in).row, 23);
    in.profile.apply.blockChromeParagraphReplace = true;
    EXPECT_EQ(decided(in).row, 22);
    in.profile.apply.nativePasteReplace = true;
    auto native = std::get<apply::NativePaste>(decided(in).record);
    EXPECT_EQ(native.selection, (Range{0, 11}));
    EXPECT_EQ(native.text, "1. buy milk.");
    // The marker "1. " is 3 units, so the selection shrinks from {0, 11} to {3, 8}, and the marker
    // leaves the text as well. Changing just one of the two would double the marker or delete it.
    in.profile.apply.listMarkerBodyOnlyReplace = true;
    native = std::get<apply::NativePaste>(decided(in).record);
    EXPECT_EQ(native.selection, (Range{3, 8}));
    EXPECT_EQ(native.text, "buy milk.");
}

TEST(ApplyDecision, SurfaceRowsComeBeforeTheStrategy) {
    auto blank = inputs(" \n ", 1, S::ranged, "Hello");
    blank.pending.originalText = "";
    EXPECT_EQ(decided(blank).row, 5);

    auto md = inputs(twoParagraphs, secondEnd, S::selectAllRetype, fixedSecond, [](ApplyProfile& a) { a.markdownClipboardTransplant = true; });
    // The analysed text spans both lines here, while the record keeps the part after the last line
    // break.
    md.pending.originalText = "Dear team\nThe plan are good";
    auto d = decided(md);
    ASSERT_EQ(d.row, 6);
    EXPECT_EQ(std::get<apply::ObsidianTransplant>(d.record).analyzedParagraph, "The plan are good");

    auto mention = inputs(twoParagraphs, secondEnd, S::selectAllRetype, fixedSecond);
    mention.readerFound = true;
    mention.draftIsAutoMention = true;
    EXPECT_EQ(decided(mention).row, 3);

    // The field holds the 8-character pill and one space, hence charactersAfterPill is 1. The
    // reply repeats the name, and the body has to lose it, or the mention would appear a second
    // time as plain text.
    auto pill = inputs("@Ann Lee ", 9, S::selectAllRetype, "@Ann Lee thanks, will do");
    pill.readerFound = true;
    pill.autoMentionPill = "@Ann Lee";
    pill.pending.originalText = "";
    d = decided(pill);
    ASSERT_EQ(d.row, 4);
    const auto& r = std::get<apply::MentionPillReplace>(d.record);
    EXPECT_EQ(r.body, "thanks, will do");
    EXPECT_EQ(r.pillCharacters, 8);
    EXPECT_EQ(r.charactersAfterPill, 1);
}

TEST(ApplyDecision, DriftGuard) {
    auto in = inputs(twoParagraphs, secondEnd, S::selectAllRetype, fixedSecond);
    in.snapshot = fieldSnapshot("Dear team\nSomething else entirely now", 37, true);
    // The range is stored apart from the snapshot and must be taken again; the old one would cut
    // the new, longer paragraph short.
    in.paragraphRange = in.snapshot.paragraphRange;
    EXPECT_TRUE(std::holds_alternative<DriftBail>(applyDecision(in, std::nullopt)));
    // The same changed field now gets a decision, so the drift guard does not hold back row 6.
    in.profile.apply.markdownClipboardTransplant = true;
    EXPECT_EQ(decided(in).row, 6);

    // An empty range in a field with text while the analysed paragraph has words proves nothing.
    auto empty = inputs(twoParagraphs, secondEnd, S::keystrokeReplace, fixedSecond);
    empty.paragraphRange = Range{secondEnd, 0};
    EXPECT_TRUE(std::holds_alternative<DriftBail>(applyDecision(empty, std::nullopt)));
}

TEST(ApplyDecision, RecordsCarryThePreparedValues) {
    auto teams = inputs(twoParagraphs, secondEnd, S::selectAllRetype, fixedSecond, [](ApplyProfile& a) { a.richReplaceViaHTMLClipboard = true; });
    EXPECT_EQ(std::get<apply::TeamsWholeFieldHTML>(decided(teams).record).rebuiltField, "Dear team\nThe plan is good");
    // A range outside the text rebuilds nothing.
    teams.paragraphRange = Range{20, 30};
    teams.profile.apply.markdownClipboardTransplant = false;
    EXPECT_EQ(std::get<apply::TeamsWholeFieldHTML>(decided(teams).record).rebuiltField, "");

    auto signal = inputs(twoParagraphs, secondEnd, S::selectAllRetype, fixedSecond, [](ApplyProfile& a) { a.richReplaceViaSignalWebData = true; });
    auto s = std::get<apply::SignalRich>(decided(signal).record);
    ASSERT_TRUE(s.edit);
    // The edit is relative to the paragraph: "are" starts 9 units into "The plan are good", though
    // it is at 19 in the field.
    EXPECT_EQ(s.edit->range, (Range{9, 3}));
    EXPECT_EQ(s.edit->replacement, "is");

    auto recon = inputs(twoParagraphs, secondEnd, S::selectAllRetype, fixedSecond, [](ApplyProfile& a) { a.reconstructWholeFieldReplace = true; });
    auto w = std::get<apply::WholeFieldHTMLReconstruct>(decided(recon).record);
    EXPECT_EQ(w.blockHTML, "<div>Dear team</div><div>The plan is good</div>");

    auto yahoo = inputs(twoParagraphs, secondEnd, S::selectAllRetype, "The plan are good, thanks", [](ApplyProfile& a) { a.yahooWholeParagraphPlainReplace = true; });
    // The corrected text begins with the live paragraph, so only what follows it has to be typed
    // at the caret.
    EXPECT_EQ(std::get<apply::YahooCaretAppend>(decided(yahoo).record).tail, ", thanks");
    // The caret away from the paragraph end: the visual-line replace, never an append mid-line.
    yahoo.snapshot.caretUTF16 = 12;
    auto line = std::get<apply::YahooVisualLine>(decided(yahoo).record);
    // The key is the paragraph as it stands, not the corrected text, with its spaces removed and
    // its letter case kept.
    EXPECT_EQ(line.expectedParagraphKey, "Theplanaregood");
    EXPECT_FALSE(line.isListLine);

}

// The surgical row offers the paragraph's range shifted back and forth by the line feeds the field
// reports before it: an inline image there counts as the two it reports, a CR LF as none.
TEST(ApplyDecision, SurgicalCandidatesShiftByTheLineFeedsTheFieldReportsBeforeTheParagraph) {
    struct Case {
        const char* name;
        std::string before;               // the field text before the paragraph
        std::vector<std::int64_t> starts;  // the candidates' starts, in order
    };
    // The order is the plain start, then the start minus the reported line feeds, then plus them.
    // For the emoji row the start is 3 + 2 + 1 = 6 and the count is 2 + 1 = 3, giving 6, 3 and 9.
    // With a count of zero the three would coincide, and a single candidate is left.
    const Case cases[] = {
        {"first paragraph", "", {0}},
        {"one line break", "Dear team\n", {10, 9, 11}},
        // The value reports "Hi " and three line feeds: two for the image, one for the break.
        {"an emoji on the line above", "Hi " THUMBS "\n", {6, 3, 9}},
        {"two emoji and two breaks", THUMBS THUMBS "\n\n", {6, 0, 12}},
        {"CR LF", "Dear team\r\n", {11}},
        {"CR LF and a line feed", "a\r\nb\n", {5, 4, 6}},
    };
    const std::string paragraph = "The plan are good";
    for (const auto& c : cases) {
        // The last line keeps the paragraph from being the whole field even when nothing comes
        // before it; otherwise row 7 could be chosen ahead of row 12.
        const std::string full = c.before + paragraph + "\nlast line";
        const std::int64_t at = static_cast<std::int64_t>(platform::Text::utf16Length(c.before));
        auto in = inputs(full, at + 3, S::selectAllRetype, fixedSecond, [](ApplyProfile& a) { a.surgicalAXReplace = true; });
        ASSERT_EQ(in.paragraphRange, (Range{at, 17})) << c.name;
        const auto decision = decided(in);
        ASSERT_EQ(decision.row, 12) << c.name;
        std::vector<Range> expected;
        for (std::int64_t start : c.starts) expected.push_back(Range{start, 17});
        EXPECT_EQ(std::get<apply::SlackSurgical>(decision.record).candidates, expected) << c.name;
    }
}

TEST(ApplyDecision, KeyboardRows) {
    PendingSuggestion p;
    p.keyboardParagraph = true;
    p.originalText = "  the plan\n";
    ApplyProfile a;
    auto row = keyboardRow(p, "The plan.", a);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->row, 1);
    // The record's text is the original without its outer spaces and line break.
    EXPECT_EQ(std::get<apply::KeyboardReselect>(row->record).analyzedText, "the plan");
    // The Docs flag takes precedence over the keyboard paragraph and is enough by itself. With
    // neither there is no row at all.
    a.docsParagraphHTMLPaste = true;
    EXPECT_EQ(keyboardRow(p, "The plan.", a)->row, 2);
    p.keyboardParagraph = false;
    EXPECT_EQ(keyboardRow(p, "The plan.", a)->row, 2);
    a.docsParagraphHTMLPaste = false;
    EXPECT_FALSE(keyboardRow(p, "The plan.", a));
}

TEST(ApplyDecision, StrategyChoice) {
    struct Case {
        std::optional<std::string_view> bundle;
        std::optional<std::string_view> host;
        S expected;
    };
    // A non-empty host selects the retype strategy even for an application that is not a browser,
    // while an empty host counts as none. Chrome gets the same strategy without a host.
    const Case cases[] = {
        {"com.example.Editor", std::nullopt, S::keystrokeReplace},
        {"ru.keepcoder.Telegram", std::nullopt, S::ranged},
        {"com.apple.TextEdit", std::nullopt, S::ranged},
        {"com.apple.Notes", std::nullopt, S::ranged},
        {"com.google.Chrome", "example.com", S::selectAllRetype},
        {"com.google.Chrome", std::nullopt, S::selectAllRetype},
        {"com.example.Editor", "example.com", S::selectAllRetype},
        {"com.example.Editor", "", S::keystrokeReplace},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(correctionApplyStrategy("", c.bundle, c.host), c.expected) << c.bundle.value_or("-") << " " << c.host.value_or("-");
    }
}

// ---------------------------------------------------------------------------------------------
// Helpers

TEST(ApplyHelpers, PostDeleteRepair) {
    struct Case {
        const char* b;
        const char* p;
        const char* f;
        ElectronParagraphPostDeleteRepair expected;
    };
    // In the first row the field runs on with "Th", which begins the third text, so the repair
    // counts 2 characters; "Xy" does not begin it and nothing is repaired. Missing text is given
    // back only if it is line breaks alone, so a lost "A" yields no repair. An empty second text
    // yields none either, although "Th" would match. The last row shows that case and accents are
    // ignored.
    const Case cases[] = {
        {"Hi\nTh", "Hi\n", "The plan", {2, ""}},
        {"Hi\nXy", "Hi\n", "The plan", {}},
        {"Hi", "Hi\n\n", "The plan", {0, "\n\n"}},
        {"Hi", "Hi\nA\n", "The plan", {}},
        {"Th", "", "The plan", {}},
        {"Hi\n", "Hi\n", "The plan", {}},
        {"Hi\nthé", "Hi\n", "The plan", {3, ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(electronParagraphPostDeleteRepair(c.b, c.p, c.f), c.expected) << c.b;
}

TEST(ApplyHelpers, DeleteSettled) {
    EXPECT_TRUE(electronParagraphDeleteLooksSettled("Hi\n", "Hi\n", "thank you very much"));
    EXPECT_TRUE(electronParagraphDeleteLooksSettled("Other", "Hi\n", "thank you very much"));
    // What is left still resembles most of the paragraph, so the delete has not taken effect. The
    // shorter leftovers below share only a brief start with it and pass as settled.
    EXPECT_FALSE(electronParagraphDeleteLooksSettled("Hi\nThank you so much", "Hi\n", "thank you very much"));
    EXPECT_TRUE(electronParagraphDeleteLooksSettled("Hi\nThank yo", "Hi\n", "thank you very much"));
    EXPECT_TRUE(electronParagraphDeleteLooksSettled("Hi\nThanks", "Hi\n", "thank you very much"));
}

TEST(ApplyHelpers, SplitRuns) {
    // Split means that several runs together make up the paragraph. One run that already holds all
    // of it is not a split, whatever follows, and neither are runs that spell something else. A
    // blank paragraph is never split.
    EXPECT_TRUE(paragraphRunsAreSplit({"Hi ", "team", " there"}, "Hi team there"));
    EXPECT_FALSE(paragraphRunsAreSplit({"Hi team there"}, "Hi team there"));
    EXPECT_FALSE(paragraphRunsAreSplit({"Hi team there ", "Reply"}, "Hi team there"));
    EXPECT_FALSE(paragraphRunsAreSplit({"a", "b"}, "   "));
    EXPECT_FALSE(paragraphRunsAreSplit({"Hi ", "you"}, "Hi team there"));
}

TEST(ApplyHelpers, WholeFieldRebuildAndBlockHTML) {
    EXPECT_EQ(reconstructedFieldReplacingParagraph("ab\ncd", Range{3, 2}, "XY"), "ab\nXY");
    // A range past the end or before the start gives nothing; it is not clamped, since that would
    // replace text other than the paragraph asked for.
    EXPECT_EQ(reconstructedFieldReplacingParagraph("ab\ncd", Range{3, 9}, "XY"), std::nullopt);
    EXPECT_EQ(reconstructedFieldReplacingParagraph("ab\ncd", Range{-1, 1}, "XY"), std::nullopt);
    // The blank line becomes a div with a line break inside, because an empty div has no height
    // and the line would vanish.
    EXPECT_EQ(blockHTMLFromPlain("a<b\n\nc"), "<div>a&lt;b</div><div><br></div><div>c</div>");
}

TEST(ApplyHelpers, ListBodyObsidianPillSlack) {
    // The range is the paragraph's place in the field: 10 plus the 3-unit marker gives 13, and 7
    // minus 3 leaves 4. Without a body after the marker, or without a marker in the corrected
    // text, there is no result.
    auto body = listMarkerBodyReplace("1. milk", Range{10, 7}, "1. milk.");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->range, (Range{13, 4}));
    EXPECT_EQ(body->body, "milk.");
    EXPECT_FALSE(listMarkerBodyReplace("1. ", Range{0, 3}, "1. milk"));
    EXPECT_FALSE(listMarkerBodyReplace("1. milk", Range{0, 7}, "milk."));
    auto bullet = listMarkerBodyReplace("\xE2\x80\xA2 milk", Range{0, 6}, "- milk.");
    ASSERT_TRUE(bullet);
    // The bullet is three bytes but one UTF-16 unit, so the body starts at 2. The two markers need
    // not be the same sign.
    EXPECT_EQ(bullet->range, (Range{2, 4}));

    EXPECT_EQ(obsidianAnalyzedParagraph("one\ntwo", "live"), "two");
    EXPECT_EQ(obsidianAnalyzedParagraph("one\n", "live"), "live");

    EXPECT_EQ(replyBodyStrippingPill("@ thanks", "@"), "@ thanks");
    // Only the leading words that match the pill's name are removed, here "@Ann". A match has to
    // end at a word's end, which is why "@Annabel" stays whole, and case is ignored. A bare "@"
    // holds no name to remove.
    EXPECT_EQ(replyBodyStrippingPill("@Ann Smith, sure", "@Ann Lee"), "Smith, sure");
    EXPECT_EQ(replyBodyStrippingPill("@Annabel sure", "@Ann Lee"), "@Annabel sure");
    EXPECT_EQ(replyBodyStrippingPill("@ann lee: Sure", "@Ann Lee"), "Sure");

    EXPECT_EQ(slackSelectionCandidates(Range{40, 5}, 2, 100), (std::vector<Range>{{40, 5}, {38, 5}, {42, 5}}));
    EXPECT_EQ(slackSelectionCandidates(Range{40, 5}, 0, 100), (std::vector<Range>{{40, 5}}));
    // Candidates must lie inside the field: 1 - 2 is negative, and 3 + 5 = 8 exceeds the length 7,
    // so just the unshifted range remains.
    EXPECT_EQ(slackSelectionCandidates(Range{1, 5}, 2, 7), (std::vector<Range>{{1, 5}}));
}

TEST(ApplyHelpers, SelectionMatchingRules) {
    EXPECT_FALSE(selectPasteAXSelectionLanded(std::nullopt, "The plan"));  // unreadable proves nothing
    EXPECT_TRUE(selectPasteAXSelectionLanded(std::string("x"), "  "));
    EXPECT_FALSE(selectPasteAXSelectionLanded(std::string("  "), "The plan"));
    // A no-break space compares equal to a plain one, and the trailing space is ignored. The Docs
    // comparison below also drops zero-width characters and treats a run of spaces as one.
    EXPECT_TRUE(selectPasteAXSelectionLanded(std::string("The\xC2\xA0plan "), "The plan"));
    EXPECT_TRUE(docsSelectionMatches("The\xE2\x80\x8B  plan\xEF\xBB\xBF", "The plan"));
    EXPECT_TRUE(docsSelectionMatches("anything", ""));
    EXPECT_FALSE(docsSelectionMatches("Completely different words here", "The plan is fine"));
    EXPECT_EQ(docsBackgrounds("<span style=\"color:red\">a</span>"), "<none>");
    // Equal colours are listed once although their spacing and quotes differ, and the property
    // name matches in any case. A plain text colour, as above, does not count.
    EXPECT_EQ(docsBackgrounds("<span style=\"background-color: #fff;\">a</span><b style='background-color:#fff'>b</b>"
                              "<i style=\"BACKGROUND-COLOR : yellow\">c</i>"),
              "#fff,yellow");
}

TEST(ApplyHelpers, HostileTextNeverBreaksTheHelpers) {
    // Texts from other applications: truncated markup, stray bytes, surrogate halves, long runs.
    std::uint32_t seed = 12345;
    // The seed is fixed, so each run produces the same texts and a failure can be repeated. The
    // shift drops the low bits, which repeat quickly in a generator of this kind. Unsigned
    // overflow wraps by definition.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const std::string pieces[] = {"<span style=\"background-color:", "#fff", ";\">", "\xF0\x9F", "\xED\xA0\x80", "\r\n", "1. ",
                                  "\xE2\x80\xA2 ", "@", "\xC2\xA0", "\xEF\xBB\xBF", "{\\rtf1", "\xEF\xBF\xBC", "word ", "\x00"};
    // No result is compared: the test fails if a call crashes or throws. A piece may end in the
    // middle of a character or tag, and joining pieces at random puts such breaks next to markers,
    // spaces and line ends.
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int n = static_cast<int>(next() % 40);
        for (int i = 0; i < n; ++i) text += pieces[next() % std::size(pieces)];
        (void)docsBackgrounds(text);
        (void)docsSelectionMatches(text, "The plan");
        (void)selectPasteAXSelectionLanded(text, text);
        (void)listMarkerBodyReplace(text, Range{0, static_cast<std::int64_t>(platform::Text::utf16Length(text))}, text + "x");
        (void)replyBodyStrippingPill(text, "@Ann Lee");
        (void)obsidianAnalyzedParagraph(text, "live");
        (void)electronParagraphPostDeleteRepair(text, "Hi\n", text);
        (void)reconstructedFieldReplacingParagraph(text, Range{3, 7}, "x");
        (void)blockHTMLFromPlain(text);
        // The caret can be as high as 49, often past the end of a short text, so out-of-range
        // offsets are tried as well.
        auto in = inputs(text, static_cast<std::int64_t>(next() % 50), S::selectAllRetype, "final");
        (void)applyDecision(in, std::nullopt);
    }
}

}  // namespace apply_decision_tests
