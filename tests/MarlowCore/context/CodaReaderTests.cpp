#include <gtest/gtest.h>

#include <map>

#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/CodaContextProvider.hpp"
#include "MarlowCore/context/ObsidianContextProvider.hpp"

namespace coda_reader_tests {
using namespace marlow::context;
using Coda = CodaContextProvider;

TEST(CodaText, CaretSpaceConversions) {
    const std::string value = "ab\u200B" "c";
    struct Case {
        std::int64_t caret, expected;
    };
    for (const auto& c : {Case{2, 2}, Case{3, 4}, Case{9, 4}, Case{0, 0}, Case{-5, 0}})
        EXPECT_EQ(Coda::alignedCaretOffset(value, c.caret), c.expected) << c.caret;

    // Uncounted units never appear in the tail; an end beyond the value starts at its end.
    EXPECT_EQ(Coda::padFreeTail("a\u00A0b\uFEFF" "c", 99, 10), "abc");
    EXPECT_EQ(Coda::padFreeTail("abcdef", 4, 2), "cd");
    EXPECT_EQ(Coda::padFreeTail("abc", 3, 0), "");
    EXPECT_EQ(Coda::padFreeTail("abc", -1, 3), "");

    EXPECT_EQ(Coda::canonicalValue("a\uFEFFb\uFFFCc\u200B"), "abc\u200B");
    EXPECT_EQ(Coda::visualText("a\u200Bb\u00A0c\uFEFF"), "abc\uFEFF");
    EXPECT_EQ(Coda::visualTrimmedForDiff("text\u2060\n\r\n"), "text");
    EXPECT_EQ(Coda::squashed(" a\tb\nc\u00A0\r\u200Bd "), "abcd");
}

TEST(CodaText, DiffCaret) {
    struct Case {
        const char *before, *after;
        std::int64_t expected;
    };
    for (const auto& c : {Case{"abc", "abXc", 3}, Case{"abc", "ac", 1}, Case{"", "xyz", 3}, Case{"same", "same", 4},
                          Case{"aaa", "aaaa", 4}, Case{"😀b", "😀xb", 3}})
        EXPECT_EQ(Coda::diffCaret(c.before, c.after), c.expected) << c.before << " → " << c.after;
}

TEST(CodaText, AnchoredCaretReadsTheTextInFrontOfTheCaret) {
    // Coda's caret 5 counts "hello"; the value carries invisible units before it.
    const std::string value = "\u200B\u200Bhello world";
    std::map<std::pair<std::int64_t, std::int64_t>, std::string> texts{{{0, 5}, "hello"}};
    auto reader = [&](platform::Range r) -> std::optional<std::string> {
        auto it = texts.find({r.location, r.length});
        if (it == texts.end()) return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(Coda::anchoredCaretOffset(value, 5, 400, reader), 7);
    EXPECT_EQ(Coda::anchoredCaretOffset(value, 0, 400, reader), 0);
    EXPECT_EQ(Coda::anchoredCaretOffset("", 5, 400, reader), std::nullopt);

    // A read that ends in a space lands after the spaces and uncounted units that follow.
    texts = {{{0, 6}, "hello "}};
    EXPECT_EQ(Coda::anchoredCaretOffset("hello \u00A0 world", 6, 400, reader), 8);
    // Only white space or uncounted units: nothing to anchor on.
    texts = {{{0, 3}, " \u200B\t"}};
    EXPECT_EQ(Coda::anchoredCaretOffset("abc", 3, 400, reader), std::nullopt);
    // Nothing within the radius matches.
    texts = {{{0, 3}, "xyz"}};
    EXPECT_EQ(Coda::anchoredCaretOffset("abcdef", 3, 400, reader), std::nullopt);
    EXPECT_EQ(Coda::anchoredCaretOffset("abcdef", 3, 400, nullptr), std::nullopt);
    // A match further than the radius is not found; within it, it is.
    texts = {{{0, 3}, "abc"}};
    EXPECT_EQ(Coda::anchoredCaretOffset("xxxabcdef", 3, 2, reader), std::nullopt);
    EXPECT_EQ(Coda::anchoredCaretOffset("xxxabcdef", 3, 3, reader), 6);
}

TEST(CodaText, DocumentBodyIsCleaned) {
    const auto& coda = Coda::instance();
    struct Case {
        const char *in, *out;
    };
    const Case cases[] = {
        {"\u2022\n\nApples", "- Apples"},
        {"2.\nPears", "2. Pears"},
        {"  12)  \n   Plums  ", "12) Plums"},
        {"-\n*\nItem", "-\n- Item"},  // two markers in a row: the first stays alone
        {"List\n\u25E6", "List\n\u25E6"},  // a marker with nothing after it
        {"a  \n\n\n\nb", "a\n\nb"},
        {"x\u200By\u00A0z\uFEFF\uFFFC", "xy\u00A0z"},
        {"end \u00A0\t\nnext", "end\nnext"},
        {"1.5\nnot a marker", "1.5\nnot a marker"},
        {"\u200B\n\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(coda.formatContext(c.in), c.out) << c.in;
    EXPECT_EQ(coda.extractContext(nullptr, nullptr, {}), "");
}

TEST(ObsidianText, DocumentBodyIsCleaned) {
    const auto& obsidian = ObsidianContextProvider::instance();
    struct Case {
        const char *in, *out;
    };
    const Case cases[] = {
        {"-\n\nBuy milk", "- Buy milk"},
        {"  *  \nItem", "* Item"},
        {"- Buy milk", "- Buy milk"},
        {"-\n-\nItem", "-\n- Item"},
        {"Items\n+", "Items\n+"},
        {"Items\n+\n\n", "Items\n+"},
        {"a  \n\n\n\nb", "a\n\nb"},
        {"\u200B\u2060\n\n\uFEFF", ""},
        {"\u2022\nNot an Obsidian bullet", "\u2022\nNot an Obsidian bullet"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(obsidian.formatContext(c.in), c.out) << c.in;
    EXPECT_EQ(obsidian.formatDocumentBody("-\nItem", nullptr, nullptr), "- Item");
    EXPECT_EQ(obsidian.extractContext(nullptr, nullptr, {}), "");
}

TEST(CodaCaretTracker, FirstCallAndStoredBaseline) {
    CodaCaretTracker tracker;
    EXPECT_EQ(tracker.caret("hello", 99, true, true), 5);  // empty baseline: the fallback, clamped
    EXPECT_EQ(tracker.state(), (CodaCaretTracker::State{"hello", 5, false, false}));
    EXPECT_EQ(tracker.caret("hello", 1, true, false), 5);  // same text: the stored caret, not the fallback
    EXPECT_EQ(tracker.caret("hello", -4, true, false), 5);
}

TEST(CodaCaretTracker, TypingMovesTheCaretByTheDifference) {
    CodaCaretTracker tracker;
    tracker.caret("abc", 3, true, true);
    EXPECT_EQ(tracker.caret("abXc", 0, true, true), 3);
    EXPECT_EQ(tracker.caret("aXc", 0, true, true), 1);  // the place of the deletion
    // Invisible units in the value: the diff index is mapped into the value.
    tracker.reset();
    tracker.caret("ab", 2, true, true);
    EXPECT_EQ(tracker.caret("\u200B" "abc", 0, true, true), 4);
}

TEST(CodaCaretTracker, FollowingAccessibilityAcrossParagraphs) {
    CodaCaretTracker tracker;
    tracker.caret("one\ntwo", 2, true, true);
    EXPECT_EQ(tracker.caret("one\ntwo", 6, true, true), 6);  // a newline lies between: Accessibility wins
    EXPECT_EQ(tracker.caret("one\ntwo", 1, true, true), 2);  // same paragraph: the stored caret
    EXPECT_EQ(tracker.caret("one\ntwo", 6, true, false), 2);  // without following, the stored caret
}

TEST(CodaCaretTracker, ExternalEditsAndMovesVoidTheBaseline) {
    CodaCaretTracker tracker;
    tracker.caret("draft", 5, true, false);
    tracker.noteExternalEdit();
    // Looking never moves the baseline, not even on the reset path.
    EXPECT_EQ(tracker.caret("draft pasted", 12, false, false), 12);
    EXPECT_EQ(tracker.state(), (CodaCaretTracker::State{"draft", 5, true, false}));
    EXPECT_EQ(tracker.caret("draft pasted", 9, true, false), 9);
    EXPECT_EQ(tracker.state(), (CodaCaretTracker::State{"draft pasted", 9, false, false}));

    // A stale baseline with unchanged text is no reason.
    tracker.noteExternalEdit();
    EXPECT_EQ(tracker.caret("draft pasted", 1, true, false), 9);

    tracker.noteCaretMoved();
    EXPECT_EQ(tracker.caret("draft pasted", 3, true, false), 3);
    EXPECT_EQ(tracker.state().caretMovedWithoutTyping, false);
    tracker.noteCaretMoved();
    tracker.noteTypedInput();
    EXPECT_EQ(tracker.caret("draft pasted", 1, true, false), 3);

    // With following set the reset path is never taken and the flags stay.
    tracker.noteCaretMoved();
    EXPECT_EQ(tracker.caret("draft pasted!", 0, true, true), 13);
    EXPECT_TRUE(tracker.state().caretMovedWithoutTyping);
    tracker.reset();
    EXPECT_EQ(tracker.state(), CodaCaretTracker::State{});
}

TEST(CodaCaretTracker, LookingNeverMovesTheBaseline) {
    CodaCaretTracker tracker;
    tracker.caret("base", 4, true, false);
    const auto before = tracker.state();
    for (const char* text : {"base", "based", "", "other text"}) {
        tracker.caret(text, 2, false, false);
        tracker.caret(text, 2, false, true);
    }
    tracker.noteCaretMoved();
    tracker.caret("base moved", 1, false, false);
    auto after = tracker.state();
    after.caretMovedWithoutTyping = false;
    EXPECT_EQ(after, before);
}

}  // namespace coda_reader_tests
