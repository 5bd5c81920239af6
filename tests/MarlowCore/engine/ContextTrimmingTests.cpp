#include <gtest/gtest.h>

#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "platform/foundation/Text.hpp"

namespace context_trimming_tests {

using marlow::engine::SuggestionEngine;
namespace Text = platform::Text;

namespace {

const std::string header = "SENDER|MESSAGE\n";

// A turn of exactly `length` characters: "Pn|" and filler words.
std::string turn(int n, std::size_t length) {
    std::string t = "P" + std::to_string(n) + "|";
    while (t.size() < length) t += (t.size() % 6 == 5) ? ' ' : 'a' + static_cast<char>(n % 26);
    return t;
}

std::string transcript(int turns, std::size_t length, const std::string& markers = "") {
    std::string out = header;
    for (int i = 0; i < turns; ++i) out += turn(i, length) + (i + 1 < turns ? "\n" : "");
    if (!markers.empty()) out += "\n" + markers;
    return out;
}

std::size_t chars(std::string_view text) { return Text::graphemeCount(text); }

}  // namespace

TEST(ContextTrimming, KeepsHeaderAndNewestWholeTurns) {
    const std::string context = transcript(10, 100);
    const std::string trimmed = SuggestionEngine::trimToRecentContext(context, 350);
    EXPECT_EQ(trimmed, header + turn(7, 100) + "\n" + turn(8, 100) + "\n" + turn(9, 100));
    EXPECT_EQ(chars(trimmed), 15u + 100 + 101 + 101);
    EXPECT_EQ(SuggestionEngine::trimToRecentContext(context, 0), context);
    EXPECT_EQ(SuggestionEngine::trimToRecentContext(context, -3), context);
    EXPECT_EQ(SuggestionEngine::trimToRecentContext(context, static_cast<std::ptrdiff_t>(chars(context))), context);
}

TEST(ContextTrimming, MarkersStayAndThePostIsAnchored) {
    const std::string markers = "IS_GROUP|true\nPUBLIC_COMMENT|reply";
    const std::string context = transcript(10, 100, markers);
    const std::string trimmed = SuggestionEngine::trimToRecentContext(context, 350);
    ASSERT_TRUE(trimmed.ends_with("\n" + markers));
    EXPECT_LE(chars(trimmed), 350u);
    // Turn budget: 350 - 15 - (34 + 1) = 300; the post reserves 100, the newest turns get 199: one.
    EXPECT_EQ(trimmed, header + turn(0, 100) + "\n" + turn(9, 100) + "\n" + markers);

    // A long post is shortened with the ellipsis joiner to the room the newest turns leave.
    std::string longPost = header + turn(0, 400) + "\n" + turn(1, 100) + "\n" + turn(2, 100) + "\n" + markers;
    const std::string cut = SuggestionEngine::trimToRecentContext(longPost, 350);
    EXPECT_LE(chars(cut), 350u);
    const auto lines = Text::components(cut, std::string_view("\n"));
    ASSERT_EQ(lines.size(), 5u) << cut;
    EXPECT_TRUE(lines[1].starts_with("P0|"));
    EXPECT_NE(lines[1].find(" \u2026 "), std::string_view::npos);
    EXPECT_EQ(lines[2], turn(2, 100));
}

TEST(ContextTrimming, NewestTurnAloneLongerThanTheBudget) {
    const std::string context = header + turn(1, 50) + "\n" + turn(2, 500);
    const std::string trimmed = SuggestionEngine::trimToRecentContext(context, 200);
    EXPECT_LE(chars(trimmed), 200u);
    EXPECT_TRUE(trimmed.starts_with(header + "P2|"));
    EXPECT_NE(trimmed.find(" \u2026 "), std::string::npos);
    // Too little room for the body: the turn goes and the header stays alone.
    EXPECT_EQ(SuggestionEngine::trimToRecentContext(context, 34), header);
}

TEST(ContextTrimming, RawContextAndObservation) {
    std::string raw;
    for (int i = 0; i < 100; ++i) raw += std::string(49, 'a' + i % 26) + "\n";
    const std::string trimmed = SuggestionEngine::trimToRecentContext(raw, 1800);
    EXPECT_LE(chars(trimmed), 1800u);
    EXPECT_EQ(trimmed, raw.substr(raw.size() - 1750));  // up to the first line feed goes

    const std::string oneLine(5000, 'x');
    EXPECT_EQ(SuggestionEngine::trimToRecentContext(oneLine, 1800), std::string(1800, 'x'));
    const std::string emoji = "\U0001F469\u200D\U0001F4BB";
    std::string wide;
    for (int i = 0; i < 20; ++i) wide += emoji;
    EXPECT_EQ(SuggestionEngine::trimToRecentContext(wide, 5), emoji + emoji + emoji + emoji + emoji);

    std::string page = "WEBSITE_OBSERVATION\nFOCUS|AXTextArea Reply";
    for (int i = 0; i < 30; ++i) page += "\nAXStaticText(10," + std::to_string(i) + ")|" + std::string(40, 'a' + i % 26);
    const std::string cut = SuggestionEngine::trimToRecentContext(page, 300);
    EXPECT_LE(chars(cut), 300u);
    EXPECT_TRUE(cut.starts_with("WEBSITE_OBSERVATION\nFOCUS|AXTextArea Reply\n"));
    EXPECT_TRUE(cut.ends_with(std::string(40, 'a' + 29 % 26)));
    EXPECT_EQ(SuggestionEngine::trimToRecentContext(page, 80), "");
}

TEST(ContextTrimming, TruncateTurn) {
    EXPECT_EQ(SuggestionEngine::truncateTurn("Anna|hello", 0), "");
    EXPECT_EQ(SuggestionEngine::truncateTurn("Anna|hello", 10), "Anna|hello");
    EXPECT_EQ(SuggestionEngine::truncateTurn("just some longer text", 9), "nger text");
    EXPECT_EQ(SuggestionEngine::truncateTurn("Anna|" + std::string(100, 'x'), 23), "");  // room 15
    const std::string body = "one two three four five six seven eight nine ten eleven twelve";
    const std::string cut = SuggestionEngine::truncateTurn("Anna|" + body, 40);
    EXPECT_LE(chars(cut), 40u);
    // Room 32: the front's 19 characters "one two three four " snap back to before their last
    // space; the back's 13 characters "eleven twelve" would keep less than half after their first
    // space, so they stay whole.
    EXPECT_EQ(cut, "Anna|one two three four \u2026 eleven twelve");
}

TEST(ContextTrimming, ContextHasMessage) {
    EXPECT_FALSE(SuggestionEngine::contextHasMessage(header + "Anna|   \nBob|\t\nIS_GROUP|true\nREPLY_TARGET|x"));
    EXPECT_TRUE(SuggestionEngine::contextHasMessage("one raw line"));
    EXPECT_TRUE(SuggestionEngine::contextHasMessage(header + "Anna| hi"));
    EXPECT_FALSE(SuggestionEngine::contextHasMessage(""));
}

TEST(ContextTrimming, StripEmojiFromSenders) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {header + "Anna \U0001F338|hi", header + "Anna|hi"},
        {header + "[USER]|hi \U0001F338", header + "[USER]|hi \U0001F338"},
        {header + "Team #1|hi", header + "Team #1|hi"},
        // Joiners and selectors of a removed emoji go with it.
        {header + "Ada \U0001F469\u200D\U0001F4BB|hi", header + "Ada|hi"},
        {header + "Bo \u2764\uFE0F|hi", header + "Bo|hi"},
        // A name that comes out as the user's marker is neutralised, never made a user turn.
        {header + "[USER] \U0001F338|hi", header + "someone called USER|hi"},
        {header + "[OTHER]\U0001F338|hi", header + "someone called OTHER|hi"},
        {"Anna \U0001F338|hi", "Anna \U0001F338|hi"},  // not a transcript
    };
    for (const auto& c : cases) EXPECT_EQ(SuggestionEngine::stripEmojiFromSenders(c.in), c.out) << c.in;
    EXPECT_FALSE(SuggestionEngine::userIsLastSpeaker(SuggestionEngine::stripEmojiFromSenders(header + "[USER] \U0001F338|hi")));
}

}  // namespace context_trimming_tests
