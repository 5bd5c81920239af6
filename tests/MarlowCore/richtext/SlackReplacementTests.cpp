/*
 * Checks how one paragraph inside a Slack clipboard blob is rewritten. A test builds a blob from a
 * delta, calls a replacing function, and reads the result back as two entries, the plain text
 * first and the Slack delta second, plus the parsed lines. The replacement must keep styles,
 * untouched lines and emoji embeds, whose places are carried over by aligning the words of the old
 * and new text. Later tests call the mapping, tokenizing and embed-extracting helpers directly
 * with small inputs.
 */
#include <gtest/gtest.h>

#include "MarlowCore/richtext/SignalRichText.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "tests/MarlowCore/richtext/RichTextTestSupport.hpp"

namespace slack_replacement_tests {

namespace Slack = marlow::richtext::SlackRichText;
namespace Signal = marlow::richtext::SignalRichText;
using marlow::richtext::NotionRichText::InlineStyle;
using StyledRun = marlow::richtext::NotionRichText::Run;
using Slack::Block;
using Slack::Line;
using richtexttest::fixture;
using richtexttest::slackBlob;

namespace {

const InlineStyle plain{};
const InlineStyle bold{.bold = true};
const InlineStyle italic{.italic = true};
const std::string thumbsUp = "\U0001F44D";

// The two entries of a built blob, and its lines read back with Slack's own reader.
struct Built {
    Slack::WebCustomDataEntries entries;
    std::vector<Line> lines;
};

// A missing blob is recorded as a failure but still returns an empty Built, so callers assert on
// sizes before they index. The entries go through the Signal reader and the lines through the
// Slack one, so both must accept what was written.
Built readBack(const std::optional<Slack::Bytes>& blob) {
    Built b;
    if (!blob) {
        ADD_FAILURE() << "no blob";
        return b;
    }
    b.entries = Signal::webCustomDataEntries(*blob);
    if (auto l = Slack::lines(*blob)) b.lines = *l;
    return b;
}

std::string deltaOf(const std::string& body) { return "{\"ops\":[" + body + "]}"; }
// The name is pasted in without JSON escaping, so it must hold no quotes or backslashes. Expected
// output reuses this helper, which pins the written form of the operation as well.
std::string emojiOp(const std::string& name) { return "{\"insert\":{\"emoji\":{\"name\":\"" + name + "\"}}}"; }

}  // namespace

TEST(SlackReplacement, ReplacesOneParagraphAndWritesTheOthersBack) {
    const auto blob = slackBlob(fixture("slack-three-lines.json"));
    const auto original = *Slack::lines(blob);
    // Outer spaces and the final newline of the paragraph are ignored in the match, and the emoji
    // is named by its colon form in both texts.
    const auto built = readBack(Slack::replacedWebCustomData(blob, "  Please review the draft :party_parrot: today\n",
                                                             "Please review this draft :party_parrot: today", {}));
    ASSERT_EQ(built.entries.size(), 2u);
    EXPECT_EQ(built.entries[0].first, "public.utf8-plain-text");
    EXPECT_EQ(built.entries[0].second, "Weekly notes\nPlease review this draft :party_parrot: today\nBuy milk");
    EXPECT_EQ(built.entries[1].first, "slack/texty");
    ASSERT_EQ(built.lines.size(), 3u);
    EXPECT_EQ(built.lines[0], original[0]);
    EXPECT_EQ(built.lines[2], original[2]);
    EXPECT_EQ(marlow::richtext::NotionRichText::coalesce(built.lines[1].runs), (std::vector<StyledRun>{{"Please ", plain}, {"review", bold}, {" this draft  today", plain}}));
    ASSERT_EQ(built.lines[1].embeds.size(), 1u);
    // The offset counts the line's text without the emoji: "Please " is 7, "review" 6 and " this
    // draft " 12, together 25.
    EXPECT_EQ(built.lines[1].embeds[0].characterOffset, 25);
    EXPECT_EQ(built.lines[1].embeds[0].opJSON, original[1].embeds[0].opJSON);
}

TEST(SlackReplacement, CustomEmojiMissingFromTheFinalTextKeepsItsPlaceByWords) {
    const auto blob = slackBlob(fixture("slack-three-lines.json"));
    const auto built = readBack(Slack::replacedWebCustomData(blob, "Please review the draft :party_parrot: today",
                                                             "Please review the new draft today", {}));
    ASSERT_EQ(built.lines.size(), 3u);
    EXPECT_EQ(built.lines[1].plainText(), "Please review the new draft today");
    ASSERT_EQ(built.lines[1].embeds.size(), 1u);
    // The emoji stood at 24, after "Please review the draft ". The inserted "new " moves it by 4
    // to 28. The new text has a single space there, so the plain entry reads
    // ":party_parrot:today".
    EXPECT_EQ(built.lines[1].embeds[0].characterOffset, 28);  // still after "draft ", before "today"
    EXPECT_EQ(built.entries[0].second, "Weekly notes\nPlease review the new draft :party_parrot:today\nBuy milk");
}

TEST(SlackReplacement, ListLinesMatchWithoutTheirMarker) {
    const auto blob = slackBlob(fixture("slack-three-lines.json"));
    // The bullet is dropped from the paragraph and from the new text; otherwise the rewritten line
    // would hold a marker beside its list block.
    const auto built = readBack(Slack::replacedWebCustomData(blob, "\u2022 Buy milk", "\u2022 Buy oat milk", {}));
    ASSERT_EQ(built.lines.size(), 3u);
    EXPECT_EQ(built.lines[2].runs, (std::vector<StyledRun>{{"Buy oat milk", italic}}));
    EXPECT_TRUE(built.lines[2].block == Block::bulletList());
    EXPECT_EQ(built.entries[0].second.substr(built.entries[0].second.rfind('\n') + 1), "Buy oat milk");
}

TEST(SlackReplacement, EmojiShownAsImagesAreFoundInTheFinalText) {
    // The field shows the paragraph with an image; its value holds the emoji character.
    const auto blob = slackBlob(deltaOf("{\"insert\":\"Nice \"}," + emojiOp("thumbsup") + ",{\"insert\":\" work\\n\"}"));
    // The last argument lists, in order, the characters that stand for emoji shown as images. The
    // thumbs-up is cut out of the final text and becomes an embed at 5, right after "Great", not
    // at its old offset 5 plus a space.
    const auto built = readBack(Slack::replacedWebCustomData(blob, "Nice " + thumbsUp + " work", "Great" + thumbsUp + " work", {thumbsUp}));
    ASSERT_EQ(built.lines.size(), 1u);
    EXPECT_EQ(built.lines[0].plainText(), "Great work");
    ASSERT_EQ(built.lines[0].embeds.size(), 1u);
    EXPECT_EQ(built.lines[0].embeds[0].characterOffset, 5);
    // The line's closing newline is written as an operation of its own, and the emoji operation
    // comes back unchanged between the two text pieces.
    EXPECT_EQ(built.entries[1].second, "{\"ops\":[{\"insert\":\"Great\"}," + emojiOp("thumbsup") +
                                           ",{\"insert\":\" work\"},{\"insert\":\"\\n\"}]}");
    EXPECT_EQ(built.entries[0].second, "Great" + thumbsUp + " work");
}

TEST(SlackReplacement, EqualEmojiAreFoundInOrderAndRemovedOnesDropped) {
    const auto blob = slackBlob(deltaOf("{\"insert\":\"a \"}," + emojiOp("thumbsup") + ",{\"insert\":\" b \"}," +
                                        emojiOp("thumbsup") + ",{\"insert\":\" c\\n\"}"));
    const std::string paragraph = "a " + thumbsUp + " b " + thumbsUp + " c";
    auto built = readBack(Slack::replacedWebCustomData(blob, paragraph, "x a " + thumbsUp + " b " + thumbsUp + " c",
                                                        {thumbsUp, thumbsUp}));
    ASSERT_EQ(built.lines.size(), 1u);
    ASSERT_EQ(built.lines[0].embeds.size(), 2u);
    // Without the emoji the text is "x a  b  c". The first embed follows "x a " at 4, and the
    // second follows three more characters, " b ", at 7.
    EXPECT_EQ(built.lines[0].embeds[0].characterOffset, 4);
    EXPECT_EQ(built.lines[0].embeds[1].characterOffset, 7);
    // Emoji listed as images but absent from the new text are dropped. This differs from a custom
    // emoji with no listed image, which keeps its place by words.
    built = readBack(Slack::replacedWebCustomData(blob, paragraph, "a b c", {thumbsUp, thumbsUp}));
    ASSERT_EQ(built.lines.size(), 1u);
    EXPECT_TRUE(built.lines[0].embeds.empty());
    EXPECT_EQ(built.entries[0].second, "a b c");
}

TEST(SlackReplacement, RefusesWhatItCannotMatch) {
    const auto blob = slackBlob(fixture("slack-three-lines.json"));
    EXPECT_FALSE(Slack::replacedWebCustomData(blob, "   \n", "x", {}));
    EXPECT_FALSE(Slack::replacedWebCustomData(blob, "Not in the payload", "x", {}));
    // The line holds one emoji, yet two image strings are passed, so no result is given.
    EXPECT_FALSE(Slack::replacedWebCustomData(blob, "Please review the draft :party_parrot: today", "x", {"a", "b"}));
    EXPECT_FALSE(Slack::replacedWebCustomData(Slack::Bytes{1, 2, 3, 4}, "Buy milk", "x", {}));
    // Two lines that equal the paragraph only once inline images are removed.
    const auto twice = slackBlob(deltaOf("{\"insert\":\"Nice \"}," + emojiOp("zzcustom") + ",{\"insert\":\" work\\nNice \"}," +
                                         emojiOp("zzcustom") + ",{\"insert\":\" work\\n\"}"));
    EXPECT_FALSE(Slack::replacedWebCustomData(twice, "Nice \U0001F600 work", "Fine work", {}));
    // With a single such line the looser match is accepted. The refusal above therefore comes from
    // having two candidates, not from the unknown emoji character.
    const auto once = slackBlob(deltaOf("{\"insert\":\"Nice \"}," + emojiOp("zzcustom") + ",{\"insert\":\" work\\n\"}"));
    EXPECT_TRUE(Slack::replacedWebCustomData(once, "Nice \U0001F600 work", "Fine work", {}));
}

TEST(SlackReplacement, MappedCharacterOffsets) {
    // Offset 10 is the start of "team" in the old text. "Great" is one character longer than
    // "Nice", so the same word starts at 11.
    EXPECT_EQ(Slack::mappedCharacterOffset(10, "Nice work team", "Great work team"), 11);
    // The end of the old text lands behind the space after "world", just before the added "again".
    EXPECT_EQ(Slack::mappedCharacterOffset(11, "hello world", "hello world again"), 12);
    EXPECT_EQ(Slack::mappedCharacterOffset(11, "hello world", "hello there"), 11);
    EXPECT_EQ(Slack::mappedCharacterOffset(9, "same text", "same text"), 9);
    // Offsets outside the old text are clamped: 50 becomes the length 4, and below, -3 becomes 0.
    EXPECT_EQ(Slack::mappedCharacterOffset(50, "same", "same"), 4);
    EXPECT_EQ(Slack::mappedCharacterOffset(-3, "abc", "xabc"), 0);
    // The offset keeps its proportion of the length: 2 * 6 / 3 = 4.
    EXPECT_EQ(Slack::mappedCharacterOffset(2, "   ", "abcdef"), 4);  // no tokens: scaled
    EXPECT_EQ(Slack::mappedCharacterOffset(5, "", "abcdef"), 0);
    EXPECT_EQ(Slack::mappedCharacterOffset(1, "ab", "   "), 2);  // 1 * 3 / 2 = 1.5 rounds away from zero
}

TEST(SlackReplacement, AlignmentTokens) {
    using T = Slack::AlignmentToken;
    // Positions count list elements, not bytes, and the end is exclusive. An apostrophe joins a
    // word only with letters on both sides, so "don't" is one token while the lone one after
    // "it’s" stands by itself. Spaces give no token but still take up a position.
    EXPECT_EQ(Slack::alignmentTokens({"d", "o", "n", "'", "t", " ", "s", "t", "o", "p", "!"}),
              (std::vector<T>{{"don't", 0, 5}, {"stop", 6, 10}, {"!", 10, 11}}));
    EXPECT_EQ(Slack::alignmentTokens({"i", "t", "\u2019", "s", "'", " ", "\u00E9", "2"}),
              (std::vector<T>{{"it\u2019s", 0, 4}, {"'", 4, 5}, {"\u00E92", 6, 8}}));
}

TEST(SlackReplacement, PatchesASpan) {
    const auto blob = slackBlob(deltaOf("{\"insert\":\"bold\",\"attributes\":{\"bold\":true}},{\"insert\":\" one\\nline two\\n\"}"));
    EXPECT_FALSE(Slack::patchedSpanWebCustomData(blob, ""));
    EXPECT_FALSE(Slack::patchedSpanWebCustomData(Slack::Bytes{}, "x"));
    // The changed word keeps its bold, and the two old lines merge into one because the new text
    // has no newline. Unlike a replaced paragraph, the patched span gets no closing newline
    // operation.
    const auto built = readBack(Slack::patchedSpanWebCustomData(blob, "bolder one line two"));
    ASSERT_EQ(built.entries.size(), 2u);
    EXPECT_EQ(built.entries[0].second, "bolder one line two");
    EXPECT_EQ(built.entries[1].second,
              "{\"ops\":[{\"attributes\":{\"bold\":true},\"insert\":\"bolder\"},{\"insert\":\" one line two\"}]}");
    // A copied span of only an emoji: one plain operation.
    const auto onlyEmoji = readBack(Slack::patchedSpanWebCustomData(slackBlob(deltaOf(emojiOp("wave"))), "hello"));
    ASSERT_EQ(onlyEmoji.entries.size(), 2u);
    EXPECT_EQ(onlyEmoji.entries[1].second, "{\"ops\":[{\"insert\":\"hello\"}]}");
}

TEST(SlackReplacement, ExtractingEmbedsKeepsOffsetsInOrder) {
    // The offsets are given as 3 then 1, and neither name occurs in the text, so places must be
    // estimated. The results still have to ascend and stay within the text's length of 3.
    const std::vector<Slack::Embed> source = {{3, ":one:", ":one:", "{}"}, {1, ":two:", ":two:", "{}"}};
    const auto got = Slack::extractingEmbeds("abc", "abcdef", source);
    EXPECT_EQ(got.text, "abc");
    ASSERT_EQ(got.embeds.size(), 2u);
    EXPECT_LE(got.embeds[0].characterOffset, got.embeds[1].characterOffset);
    EXPECT_LE(got.embeds[1].characterOffset, 3);
    EXPECT_EQ(Slack::extractingEmbeds("plain", "x", {}), (Slack::ExtractedEmbeds{"plain", {}}));
    // The native form is found too.
    const auto native = Slack::extractingEmbeds("hi :wave: there", "hi  there", {{3, "W", ":wave:", "{}"}});
    EXPECT_EQ(native.text, "hi  there");
    ASSERT_EQ(native.embeds.size(), 1u);
    EXPECT_EQ(native.embeds[0].characterOffset, 3);
}

}  // namespace slack_replacement_tests
