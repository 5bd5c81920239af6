/*
 * Tests how a span of a field is selected by offset, proved by reading the selection back and
 * replaced by a paste, and how the caret is put back afterwards. A small fake host shifts offsets
 * by leaving line breaks out, and a helper wires it into the span description, so the routine's
 * set and read calls go through it. The routine starts from a guessed shift, reads until the
 * selection settles and compares it with the expected text; a probe can correct the guess. A span
 * that cannot be proved must leave the field and the clipboard as they were.
 */
#include <gtest/gtest.h>

#include "tests/MarlowCore/insertion/DispatchFixture.hpp"

namespace key_synthesizer_spans_tests {
using namespace platform;
using namespace platform::sim;
using namespace marlow::insertion;
using dispatch_fixture::Dispatch;
using dispatch_fixture::keyDowns;

namespace {

// A host whose selection offsets leave the line breaks out (as some chat composers count them):
// the range the program sets is taken in that space, the text it selects is the real one.
struct NewlineBlindHost {
    SimElementPtr field;
    // Counts the reads of the selection, so a test can tell how many the proof took, or that none
    // was made.
    int reads = 0;

    // Turns an offset that leaves line breaks out into a real UTF-16 offset. It walks the text and
    // stops as soon as enough other units were seen: in "one\ntwo" 3 stays 3, just before the
    // break, while 4 becomes 5. An offset past the end gives the length of the text.
    static std::int64_t withNewlines(std::string_view text, std::int64_t reported) {
        const std::u16string units = Text::toUTF16(text);
        std::int64_t seen = 0;
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (seen >= reported) return static_cast<std::int64_t>(i);
            if (units[i] != u'\n') ++seen;
        }
        return static_cast<std::int64_t>(units.size());
    }
    // Both ends are converted on their own, so a break inside the range lengthens the real
    // selection: in "one\ntwo" location 2 with length 2 selects the 3 units "e\nt".
    void setRange(std::int64_t location, std::int64_t length) {
        const std::string text = field->text();
        const std::int64_t from = withNewlines(text, location);
        field->setSelection(Range{from, withNewlines(text, location + length) - from});
    }
    std::string selected() {
        ++reads;
        const Range r = field->selection();
        return std::string(Text::slice16(field->text(), r));
    }
};

// start and length are offsets in the real text. The host is captured by reference and has to
// outlive the routine, which calls back while the clock is advanced. The probe keeps a copy of the
// text as it was here; without probe the span has none, and a wrong guess cannot be corrected.
KeySynthesizer::SpanSelection spanOver(NewlineBlindHost& host, std::int64_t start, std::int64_t length, std::string expected,
                                       std::int64_t guessedDrift, bool probe) {
    KeySynthesizer::SpanSelection span;
    span.spanStart = start;
    span.spanLength = length;
    span.expected = std::move(expected);
    span.guessedDrift = guessedDrift;
    span.setRange = [&host](std::int64_t l, std::int64_t n) { host.setRange(l, n); };
    span.selectedText = [&host] { return host.selected(); };
    if (probe) {
        const std::string text = host.field->text();
        span.driftProbe = [text, start](std::string_view read) { return KeySynthesizer::nearestOccurrenceDrift(text, start, read); };
    }
    return span;
}


}  // namespace

TEST(SpanHelpers, GuessedDriftAndNearestOccurrence) {
    // The guess is half the line breaks, rounded down, or all of them with the flag: 5 breaks give
    // 2 or 5.
    EXPECT_EQ(KeySynthesizer::spanSelectDrift(5, false), 2);
    EXPECT_EQ(KeySynthesizer::spanSelectDrift(5, true), 5);
    EXPECT_EQ(KeySynthesizer::spanSelectDrift(0, false), 0);

    struct Case {
        const char* name;
        std::string field;
        std::int64_t spanStart;
        std::string read;
        // The start of the nearest hit minus spanStart, so a positive drift means the text read
        // lies further on. "two" begins at 4, and seen from 1 that is 3. "aa" occurs in "aaaa" at
        // 0, 1 and 2, and from 3 the nearest gives -1.
        std::optional<std::int64_t> drift;
    };
    const std::vector<Case> cases = {
        {"empty read", "abc abc", 0, "", std::nullopt},
        {"longer than the field", "abc", 0, "abcd", std::nullopt},
        {"not there", "abc abc", 0, "xyz", std::nullopt},
        {"three on", "one two three", 1, "two", 3},
        {"nearest of two", "go go go go", 6, "go", 0},
        // Equally near on both sides: the left one.
        {"tie goes left", "ab__ab__ab", 2, "ab", -2},
        {"overlapping hits", "aaaa", 3, "aa", -1},
        {"canonically equivalent", "caf\xC3\xA9 au lait", 2, "cafe\xCC\x81", -2},
    };
    for (const auto& c : cases) EXPECT_EQ(KeySynthesizer::nearestOccurrenceDrift(c.field, c.spanStart, c.read), c.drift) << c.name;
}

TEST_F(Dispatch, InPlaceReplaceProvesTheSpanWithTheGuessedDrift) {
    // To the host the three breaks do not count, so real offset 23 is 20 there. Setting 23 - 3 =
    // 20 selects "are" at the first try.
    const std::string text = "one\ntwo\nthree\nThe plan are good";
    open("com.example.Chat", text, 31);
    NewlineBlindHost blind{field};
    userClipboard("user clip");
    auto task = std::make_shared<ApplyTask>(env.sharedRunner());
    std::optional<bool> pasted;
    // "are" lies at 23 in the program's text; three line breaks come before it.
    keys->inPlaceSpanPlainReplace(task, spanOver(blind, 23, 3, "are", KeySynthesizer::spanSelectDrift(3, true), false), "is", false, false,
                                  [this] { return field->text().find("is good") != std::string::npos; }, {},
                                  [&](bool p) { pasted = p; });
    advance(0.1);
    ASSERT_EQ(pasted, true);
    EXPECT_EQ(field->text(), "one\ntwo\nthree\nThe plan is good");
    EXPECT_TRUE(logged("discord in-place plain paste (span 3→2 chars)"));
    // Three equal reads proved it; no probe was needed.
    EXPECT_EQ(blind.reads, 3);
    advance(0.1);
    EXPECT_EQ(clipboard(), "user clip");
}

// The first range is set at 23 - 1 = 22, which the host takes as real offset 25, so the selection
// reads "e g". The probe finds that text at 25, 2 past the wanted 23. A drift of 1 + 2 = 3 then
// sets 20, which is real offset 23.
TEST_F(Dispatch, InPlaceReplaceCorrectsOnceWithTheProbe) {
    const std::string text = "one\ntwo\nthree\nThe plan are good";
    open("com.example.Chat", text, 31);
    NewlineBlindHost blind{field};
    auto task = std::make_shared<ApplyTask>(env.sharedRunner());
    std::optional<bool> pasted;
    // Guessed half the newlines (1): the host selects 2 units too far on; the probe finds it.
    keys->inPlaceSpanPlainReplace(task, spanOver(blind, 23, 3, "are", KeySynthesizer::spanSelectDrift(3, false), true), "is", true, false,
                                  [this] { return field->text().find("is good") != std::string::npos; }, {},
                                  [&](bool p) { pasted = p; });
    advance(1.0);
    ASSERT_EQ(pasted, true);
    EXPECT_EQ(field->text(), "one\ntwo\nthree\nThe plan is good");
    // paragraphEndAfterPaste: Control+E after the landing puts the caret at the line end.
    EXPECT_EQ(field->selection(), (Range{30, 0}));
}

TEST_F(Dispatch, InPlaceReplaceThatNeverProvesTheSpanChangesNothing) {
    open("com.example.Chat", "The plan are good", 17);
    NewlineBlindHost blind{field};
    userClipboard("user clip");
    auto task = std::make_shared<ApplyTask>(env.sharedRunner());
    std::optional<bool> pasted;
    // The selection reads "are", found right at 9, so the probe gives a drift of 0 and cannot
    // help. The lengths agree, 3 and 3, and the text still differs: the proof compares content,
    // not size.
    keys->inPlaceSpanPlainReplace(task, spanOver(blind, 9, 3, "xyz", 0, true), "is", false, false, {}, {}, [&](bool p) { pasted = p; });
    advance(1.0);
    EXPECT_EQ(pasted, false);
    EXPECT_EQ(field->text(), "The plan are good");
    // Giving up leaves a bare caret at the start of the span, not a selection the next key would
    // replace.
    EXPECT_EQ(field->selection(), (Range{9, 0}));
    EXPECT_TRUE(logged("discord in-place: selection unverified (expected 3 got 3 chars), falling back"));
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, InPlaceReplaceGuardsAndTheTrailingNewline) {
    open("com.example.Chat", "The plan are good", 17);
    NewlineBlindHost blind{field};
    auto task = std::make_shared<ApplyTask>(env.sharedRunner());
    std::vector<bool> results;
    // Nothing to select or nothing to paste: false at once, nothing read.
    keys->inPlaceSpanPlainReplace(task, spanOver(blind, 9, 0, "", 0, false), "is", false, false, {}, {},
                                  [&](bool p) { results.push_back(p); });
    keys->inPlaceSpanPlainReplace(task, spanOver(blind, 9, 3, "are", 0, false), "", false, false, {}, {},
                                  [&](bool p) { results.push_back(p); });
    EXPECT_EQ(results, (std::vector<bool>{false, false}));
    EXPECT_EQ(blind.reads, 0);

    // Both caret flags: only the one left arrow before the pasted newline follows.
    const auto before = world.deliveredEvents().size();
    keys->inPlaceSpanPlainReplace(task, spanOver(blind, 9, 3, "are", 0, false), "is", true, true,
                                  [this] { return field->text().find("is\n") != std::string::npos; }, {},
                                  [&](bool p) { results.push_back(p); });
    advance(1.0);
    EXPECT_EQ(results.back(), true);
    EXPECT_EQ(field->text(), "The plan is\n good");
    EXPECT_EQ(keyDowns(world, before, KeyCode::leftArrow, 0), 1);
    EXPECT_EQ(keyDowns(world, before, KeyCode::e, EventFlags::control), 0);
    // The paste ends after its newline at 12, and the left arrow steps back over it to 11, the end
    // of "The plan is".
    EXPECT_EQ(field->selection(), (Range{11, 0}));
}

TEST_F(Dispatch, InPlaceReplaceStopsBeforeThePasteWhenTheTargetIsLost) {
    open("com.example.Chat", "The plan are good", 17);
    NewlineBlindHost blind{field};
    userClipboard("user clip");
    auto task = std::make_shared<ApplyTask>(env.sharedRunner());
    std::optional<bool> pasted;
    bool holds = true;
    keys->inPlaceSpanPlainReplace(task, spanOver(blind, 9, 3, "are", 0, false), "is", false, false, {}, [&] { return holds; },
                                  [&](bool p) { pasted = p; });
    // The check reads this variable by reference. It turns false after the call has returned and
    // before the clock moves, so the routine finds the target lost before it reaches its paste.
    holds = false;
    advance(1.0);
    EXPECT_EQ(pasted, false);
    EXPECT_EQ(field->text(), "The plan are good");
    EXPECT_EQ(clipboard(), "user clip");
}

TEST_F(Dispatch, AFlickeringSelectionIsComparedAtTheSixteenthRead) {
    open("com.example.Chat", "The plan are good", 17);
    auto task = std::make_shared<ApplyTask>(env.sharedRunner());
    KeySynthesizer::SpanSelection span;
    span.spanStart = 9;
    span.spanLength = 3;
    span.expected = "are";
    int reads = 0;
    span.setRange = [](std::int64_t, std::int64_t) {};
    // Alternates between two texts, so two reads in a row never agree and the selection never
    // settles. The sixteenth read ends the wait, and being an even one it yields "ar"; the
    // mismatch with the expected text is left for the receiver to judge.
    span.selectedText = [&reads] { return ++reads % 2 ? std::string("are") : std::string("ar"); };
    std::optional<std::string> read;
    keys->selectVerifiedSpan(task, span, [&](std::string r) { read = std::move(r); });
    advance(0.280);
    EXPECT_FALSE(read);
    advance(0.02);
    EXPECT_EQ(reads, 16);
    EXPECT_EQ(read, "ar");
}

TEST_F(Dispatch, CaretRestoreByControlEAndByLeftWalk) {
    // The 100 letters and a break put the second paragraph at 101; its 16 units end at 117, before
    // the next break.
    std::string text = std::string(100, 'x') + "\nThe plan is good\nnext";
    open("com.example.Chat", text, 0);
    auto task = std::make_shared<ApplyTask>(env.sharedRunner());
    bool done = false;
    keys->restoreCaretToParagraphEnd(task, 101, 16, world.handle(field), KeySynthesizer::CaretRestoreSnap::ctrlE(), {}, [&] { done = true; });
    advance(0.02);
    EXPECT_TRUE(done);
    // Set inside the paragraph (109), then Control+E to its end.
    EXPECT_EQ(field->selection(), (Range{117, 0}));

    field->setSelection(Range{static_cast<std::int64_t>(Text::utf16Length(text)), 0});
    const auto before = world.deliveredEvents().size();
    done = false;
    keys->restoreCaretToParagraphEnd(task, 0, 0, world.handle(field), KeySynthesizer::CaretRestoreSnap::leftWalk(1000), {}, [&] { done = true; });
    advance(11.0);
    EXPECT_TRUE(done);
    // The walk was asked for 1000 steps and stops at 400. The text has just 122 units, so the
    // presses go on after the caret has reached the start of the field.
    EXPECT_EQ(keyDowns(world, before, KeyCode::leftArrow, 0), 400);
}

}  // namespace key_synthesizer_spans_tests
