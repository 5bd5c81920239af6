// The paragraph snapshot and the caret split read from a field.
#include <gtest/gtest.h>

#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/engine/ParagraphDraftSnapshot.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "tests/MarlowCore/engine/PipelineFakes.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

using marlow::engine::ParagraphDraftSnapshot;
namespace field_snapshot_tests {
using namespace marlow::engine::testing;

namespace {
// One UTF-16 unit but three UTF-8 bytes, as is the object replacement character below. Carets in
// these tests count UTF-16 units, so either character moves a caret by 1.
const std::string bom = "\xEF\xBB\xBF";
const std::string obj = "\xEF\xBF\xBC";

// A plain text field whose caret is an empty selection. The reader focuses the same element that
// snapshot() is given, so snapshots and caretSplit() look at one field.
struct Field {
    std::shared_ptr<FakeElement> element = std::make_shared<FakeElement>();
    FakeFieldReader reader;
    Field(std::string value, std::int64_t caret) {
        element->value = std::move(value);
        element->selection = platform::Range{caret, 0};
        reader.focused = element;
        reader.bundleID = "com.apple.TextEdit";
    }
    ParagraphDraftSnapshot snapshot(bool stripBOM = true) {
        return ParagraphDraftSnapshot::focused(element, stripBOM, false, reader);
    }
};

// A recorded field (value, caret, children) read with the given caret flags.
struct RecordedField {
    // Held by its base type; the caret is set earlier through the concrete recorded element.
    veilo::AXSourceElementPtr element;
    FakeFieldReader reader;
    RecordedField(const testsupport::AXNode& node, std::int64_t caret, marlow::profiles::CaretProfile flags) {
        auto recorded = veilo::RecordedAXElement::make(node.build());
        recorded->setCaret(caret);
        element = recorded;
        reader.focused = element;
        // Apart from the caret flags the profile keeps its defaults, so a difference between two
        // reads of the same tree comes from those flags.
        marlow::profiles::AppBehaviorProfile profile;
        profile.caret = flags;
        reader.profileValue = profile;
    }
    ParagraphDraftSnapshot snapshot(bool preserveEmojiScope = false) {
        return ParagraphDraftSnapshot::focused(element, true, preserveEmojiScope, reader);
    }
};

// One line of text as a block 20 high; tops of 0 and 20 stack two blocks without a gap.
testsupport::AXNode blockOf(const std::string& text, double top) {
    return testsupport::AXNode("AXGroup").frame(0, top, 200, 20).children({testsupport::AXNode("AXStaticText").value(text)});
}
}  // namespace

// The value and the caret 3 belong to the placeholder, so neither may reach the snapshot: text is
// empty and the caret is 0.
TEST(FieldSnapshot, APlaceholderShowsAnEmptyField) {
    Field f("Type a message", 3);
    f.reader.placeholder = true;
    auto s = f.snapshot();
    EXPECT_EQ(s, ParagraphDraftSnapshot("", 0, std::string(), std::string(), true));
    EXPECT_TRUE(s.showingPlaceholder);
    EXPECT_TRUE(s.paragraphIsEmpty());
}

// Removing a mark in front of the caret costs it one unit. In the first case "ab", the mark and
// "cd" make five units, so caret 5 becomes 4; in the third, caret 6 stands after "th" and becomes
// 5. The range read still uses the host's own number, {0, 5} in the first case, because the host
// counts the mark.
TEST(FieldSnapshot, ByteOrderMarksComeOutAndTheCaretFollowsTheText) {
    struct Case {
        std::string value;
        std::int64_t caret;
        std::string text, before;
        std::int64_t expectedCaret;
    };
    const std::vector<Case> cases{
        {"ab" + bom + "cd", 5, "abcd", "abcd", 4},         // before the caret: the caret moves back
        {"ab" + bom + "cd", 2, "abcd", "ab", 2},           // after the caret: unchanged
        {bom + "hi\nthere", 6, "hi\nthere", "hi\nth", 5},  // the paragraph agrees with the text
    };
    for (const auto& c : cases) {
        Field f(c.value, c.caret);
        auto s = f.snapshot();
        EXPECT_EQ(s.fullText, c.text);
        EXPECT_EQ(s.caretUTF16, c.expectedCaret) << c.caret;
        EXPECT_EQ(s.beforeCaret, c.before) << c.caret;
        EXPECT_EQ(s.beforeCaret.find(bom), std::string::npos);
        // The host is asked for the text up to its own caret.
        ASSERT_FALSE(f.element->rangeReads.empty());
        EXPECT_EQ(f.element->rangeReads.back(), (platform::Range{0, c.caret}));
    }
    // Without stripBOM the mark stays in the text, so the caret must stay at 5 to match it.
    Field keep("ab" + bom + "cd", 5);
    auto raw = keep.snapshot(false);
    EXPECT_EQ(raw.fullText, "ab" + bom + "cd");
    EXPECT_EQ(raw.caretUTF16, 5);
}

// The element's value is empty, so the text can come only from the markers. Caret 10 counts the
// leading mark, "Hello", the line feed and "wor"; dropping the mark gives 9. The object character
// stays in the text here, unlike in caretSplit(). The empty rangeReads shows that the element was
// not asked for a range as well.
TEST(FieldSnapshot, AnEditableWebAreaReadsThroughTextMarkers) {
    Field f("", 0);
    f.element->roleValue = "AXWebArea";
    f.element->settable = true;
    f.reader.webArea = marlow::engine::FieldReader::WebAreaText{bom + "Hello\nwor" + obj + "ld", 10};
    auto s = f.snapshot();
    EXPECT_EQ(s.fullText, "Hello\nwor" + obj + "ld");
    EXPECT_EQ(s.caretUTF16, 9);
    EXPECT_EQ(s.paragraphText, "wor" + obj + "ld");
    EXPECT_EQ(s.beforeCaret, "Hello\nwor");
    EXPECT_TRUE(f.element->rangeReads.empty());
}

TEST(FieldSnapshot, WordJoinersAreStrippedOnRequest) {
    // The literal is split because a hex escape takes in all hex digits that follow, and the "b"
    // would become part of it. The word joiner is one UTF-16 unit, so caret 2 stands right after
    // it and becomes 1 once it is removed.
    Field f("a\xE2\x81\xA0" "b c", 2);
    auto s = f.snapshot().strippingWordJoiners();
    EXPECT_EQ(s.fullText, "ab c");
    EXPECT_EQ(s.caretUTF16, 1);
}

// The split drops object characters as well as byte order marks, on both sides. Caret 4 stands
// after "a", the mark, "b" and the first object character, which leaves "ab" before it and "c"
// after it.
TEST(FieldSnapshot, TheCaretSplitOfAWebAreaDropsMarksBeforeAndAfterTheCaret) {
    Field f("", 0);
    f.element->roleValue = "AXWebArea";
    f.reader.webArea = marlow::engine::FieldReader::WebAreaText{"a" + bom + "b" + obj + "c" + obj, 4};
    // The qualified name calls the FieldReader implementation directly, so an override in the fake
    // could not answer instead.
    auto read = f.reader.FieldReader::caretSplit();
    EXPECT_EQ(read.before, "ab");
    EXPECT_EQ(read.after, "c");
    EXPECT_EQ(read.bundleID, "com.apple.TextEdit");
}

TEST(FieldSnapshot, TheCaretSplitOfAPlainFieldAndAPlaceholder) {
    Field f("Hello world", 5);
    auto read = f.reader.FieldReader::caretSplit();
    EXPECT_EQ(read.before, "Hello");
    EXPECT_EQ(read.after, " world");
    // The same field is read again, so the empty halves and the missing host come from the
    // placeholder flag alone.
    f.reader.placeholder = true;
    read = f.reader.FieldReader::caretSplit();
    EXPECT_EQ(read.before, "");
    EXPECT_EQ(read.after, "");
    EXPECT_EQ(read.host, std::nullopt);
}

TEST(FieldSnapshot, TheDiffTrackerFindsTheCaretOfHostsThatMisreportIt) {
    struct Case {
        const char* name;
        std::string value;
        std::int64_t reported;
        bool rawSpace, anchors;
        // Text and caret stored in the tracker before the read; without it the read starts from a
        // fresh tracker.
        std::optional<std::pair<std::string, std::int64_t>> baseline;
        std::string text;
        std::int64_t caret;
    };
    const std::string zwsp = "\u200B";
    // In the first case the reported 2 skips the separator, so the real caret is 3 units in: "a",
    // the separator and "b". In the raw case the value shrinks to four units, and the reported 9
    // is cut to 4. In the last case the read-back gives "hello", which starts at 4 and is five
    // long, so the caret is 9 and not the reported 3.
    const std::vector<Case> cases{
        // The host does not count the invisible separator: its caret 2 is after "ab".
        {"aligned past uncounted units", "a" + zwsp + "bc", 2, false, false, std::nullopt, "a" + zwsp + "bc", 3},
        // Marks come out of the value whatever stripBOM says; the raw caret is then clamped.
        {"raw value space", "ab" + bom + "cd" + obj, 9, true, false, std::nullopt, "abcd", 4},
        // Same text as the baseline: the tracker keeps its caret; a raw-space host's caret after
        // pad white space moves it forward, an aligned one does not.
        {"raw caret after pad spaces", "ab  ", 4, true, false, std::pair<std::string, std::int64_t>{"ab  ", 2}, "ab  ", 4},
        {"aligned caret keeps the baseline", "ab  ", 4, false, false, std::pair<std::string, std::int64_t>{"ab  ", 2}, "ab  ", 2},
        // The text read back before the reported caret anchors it where that text ends.
        {"anchored by read-back", "say hello world", 3, false, true, std::nullopt, "say hello world", 9},
    };
    for (const auto& c : cases) {
        Field f(c.value, c.reported);
        marlow::profiles::AppBehaviorProfile profile;
        profile.caret.usesDiffTracker = true;
        profile.caret.axCaretInRawValueSpace = c.rawSpace;
        profile.caret.anchorsCaretByTextReadback = c.anchors;
        f.reader.profileValue = profile;
        // The answer is the same for whatever range is asked; the check on rangeReads below shows
        // that only the anchoring case asks.
        f.element->stringForRange = [](platform::Range) { return std::optional<std::string>("hello"); };
        // A fresh tracker per case keeps one case's baseline out of the next. The reader holds a
        // pointer to it, so the snapshot has to be taken while it is in scope.
        marlow::context::CodaCaretTracker tracker;
        // Both baseline cases repeat the stored text, and the tracker's lastCaret then stays at 2,
        // even where the snapshot itself reports the raw caret 4.
        if (c.baseline) tracker.storeBaseline(c.baseline->first, c.baseline->second);
        f.reader.tracker = &tracker;
        auto s = f.snapshot(false);
        EXPECT_EQ(s.fullText, c.text) << c.name;
        EXPECT_EQ(s.caretUTF16, c.caret) << c.name;
        EXPECT_EQ(s.beforeCaret, std::string(platform::Text::slice16(c.text, 0, std::size_t(c.caret)))) << c.name;
        // The read becomes the tracker's baseline.
        EXPECT_EQ(tracker.state().lastCaret, c.baseline ? c.baseline->second : c.caret) << c.name;
        EXPECT_EQ(f.element->rangeReads.empty(), !c.anchors) << c.name;
    }
}

TEST(FieldSnapshot, AfterAPasteTheDiffTrackerTakesTheHostsCaretAgain) {
    Field f("hello there", 11);
    marlow::profiles::AppBehaviorProfile profile;
    profile.caret.usesDiffTracker = true;
    profile.caret.axCaretInRawValueSpace = true;
    profile.caret.followsAXCaretAcrossParagraphs = false;
    f.reader.profileValue = profile;
    marlow::context::CodaCaretTracker tracker;
    f.reader.tracker = &tracker;
    tracker.storeBaseline("hello", 2);
    // Without the paste mark the text difference decides: the end of the inserted text.
    EXPECT_EQ(f.snapshot().caretUTF16, 11);
    // The read above replaced the baseline, so it is put back to compare against "hello" again.
    tracker.storeBaseline("hello", 2);
    f.element->value = "hello there!";
    // The host now reports 5 on purpose, away from the end of the inserted text at 12, so the
    // result shows which of the two was used.
    f.element->selection = platform::Range{5, 0};
    EXPECT_EQ(f.snapshot().caretUTF16, 12);
    // After a paste the host's caret is taken again and becomes the new baseline.
    tracker.noteExternalEdit();
    // The host still reports 5, while a text difference would give 13, so the expected 5 can come
    // only from the host's caret.
    f.element->value = "hello there!!";
    EXPECT_EQ(f.snapshot().caretUTF16, 5);
    EXPECT_EQ(tracker.state().lastVisual, "hello there!!");
    EXPECT_EQ(tracker.state().lastCaret, 5);
    // The stale mark is cleared by the read, so the new baseline is in use again.
    EXPECT_FALSE(tracker.state().baselineIsStale);
}

// The profile asks for the diff tracker but the reader is given none. GoogleTest runs the
// statement in a child process and matches its error output, and a suite name ending in DeathTest
// makes it run before the other suites.
TEST(FieldSnapshotDeathTest, ADiffTrackedFieldWithoutATrackerStopsNamingIt) {
    Field f("abc", 1);
    marlow::profiles::AppBehaviorProfile profile;
    profile.caret.usesDiffTracker = true;
    f.reader.profileValue = profile;
    EXPECT_DEATH(f.snapshot(), "ParagraphDraftSnapshot made without its codaCaretTracker");
}

// The value joins two blocks as "abcdef" with the caret after "abcd". The break goes back in at 3,
// in front of the caret, so 4 becomes 5 and the caret's paragraph is "def".
TEST(FieldSnapshot, LostBlockBreaksComeBackAndTheCaretMovesAlong) {
    const auto field = testsupport::AXNode("AXTextArea").value("abcdef").children({blockOf("abc", 0), blockOf("def", 20)});
    marlow::profiles::CaretProfile flags;
    flags.axValueDropsBlockNewlines = true;
    RecordedField repaired(field, 4, flags);
    auto s = repaired.snapshot();
    EXPECT_EQ(s.fullText, "abc\ndef");
    EXPECT_EQ(s.caretUTF16, 5);
    EXPECT_EQ(s.paragraphText, "def");
    EXPECT_EQ(s.beforeCaret, "abc\nd");
    EXPECT_EQ(s.afterCaret, "ef");

    // The same tree without the flag stays as the host reported it, which shows that the flag and
    // not the block layout alone triggers the repair.
    RecordedField plain(field, 4, marlow::profiles::CaretProfile{});
    s = plain.snapshot();
    EXPECT_EQ(s.fullText, "abcdef");
    EXPECT_EQ(s.caretUTF16, 4);
    EXPECT_EQ(s.beforeCaret, "abcd");
}

TEST(FieldSnapshot, InlineImagesKeepTheirParagraphOnlyWhenTheCallerAsks) {
    using testsupport::AXNode;
    // One image the shortcode table does not know, reported as two line feeds in the value.
    const auto field = AXNode("AXTextArea").value("so sad \n\n ok").children({AXNode("AXGroup").children(
        {AXNode("AXStaticText").value("so sad "), AXNode("AXImage").description("zz no such emoji"),
         AXNode("AXStaticText").value(" ok")})});
    // The object character and a word joiner are two units, as long as the two line feeds they
    // replace, so the text stays 12 units long and offsets on either side still fit.
    const std::string unresolved = "\uFFFC\u2060";
    struct Case {
        const char* name;
        bool excludesNewlines, preserve;
        std::int64_t reported;
        std::string text;
        std::int64_t caret;
        std::string paragraph;
    };
    // The value is 7 units, two line feeds and 3 units. Where the host leaves line feeds out, its
    // 10 is the whole text and maps to 12; where it counts them, 10 stays and falls after the
    // space that precedes "ok". In the first case the line feeds stay and cut the paragraph down
    // to " ok".
    const std::vector<Case> cases{
        {"unresolved image without scope: the value stays", false, false, 12, "so sad \n\n ok", 12, " ok"},
        {"unresolved image kept in its paragraph", false, true, 12, "so sad " + unresolved + " ok", 12, "so sad " + unresolved + " ok"},
        // The host's caret 10 does not count the two line feeds: it stands at the end.
        {"caret counted without line feeds", true, true, 10, "so sad " + unresolved + " ok", 12, "so sad " + unresolved + " ok"},
        {"caret counted with line feeds", false, true, 10, "so sad " + unresolved + " ok", 10, "so sad " + unresolved + " ok"},
    };
    for (const auto& c : cases) {
        marlow::profiles::CaretProfile flags;
        flags.axValueSplitsInlineEmoji = true;
        flags.axOffsetExcludesNewlines = c.excludesNewlines;
        RecordedField f(field, c.reported, flags);
        auto s = f.snapshot(c.preserve);
        EXPECT_EQ(s.fullText, c.text) << c.name;
        EXPECT_EQ(s.caretUTF16, c.caret) << c.name;
        EXPECT_EQ(s.paragraphText, c.paragraph) << c.name;
        // The text before the caret must agree with the corrected caret and not with the number
        // the host reported.
        EXPECT_EQ(s.beforeCaret, std::string(platform::Text::slice16(c.text, 0, std::size_t(c.caret)))) << c.name;
    }
}

}  // namespace field_snapshot_tests
