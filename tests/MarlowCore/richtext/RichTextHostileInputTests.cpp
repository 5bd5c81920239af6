// Malformed and hostile payloads through every reader and builder: each gives nothing or a
// partial result, never a crash (under the sanitizers) or an unbounded run.
#include <gtest/gtest.h>

#include <random>

#include "MarlowCore/richtext/BlockNewlineRepair.hpp"
#include "MarlowCore/richtext/InlineEmojiRepair.hpp"
#include "MarlowCore/richtext/SignalRichText.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "tests/MarlowCore/richtext/RichTextTestSupport.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace rich_text_hostile_input_tests {

namespace Slack = marlow::richtext::SlackRichText;
namespace Signal = marlow::richtext::SignalRichText;
using namespace veilo;
using Slack::Bytes;

namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Runs a blob through every reader and builder that takes one.
void exerciseBlob(const Bytes& blob) {
    (void)Signal::webCustomDataEntries(blob);
    (void)Slack::lines(blob);
    (void)Slack::firstLineIsBlockquote(blob);
    (void)Slack::replacedWebCustomData(blob, "Hello world", "Hello there world", {});
    (void)Slack::replacedWebCustomData(blob, "Hello \U0001F600 world", "Hello world", {"x"});
    (void)Slack::patchedSpanWebCustomData(blob, "replacement");
    (void)Slack::replacedHTML(blob, "Hello world", "Hello, world");
    (void)Signal::lines(blob);
    (void)Signal::replacedWebCustomData(blob, "Hi there", "Hi");
    (void)Signal::patchedSpanWebCustomData(blob, "x");
}

}  // namespace

TEST(RichTextHostileInput, EveryTruncationOfValidContainers) {
    const Bytes slack = richtexttest::slackBlob(richtexttest::fixture("slack-three-lines.json"), "Weekly notes");
    const Bytes signal = *Slack::webCustomData({{"text/signal", richtexttest::fixture("signal-lines.html")}});
    const auto slackEntries = Signal::webCustomDataEntries(slack);
    // The prefix check below means something only if the whole blob yields both entries that
    // slackBlob wrote, the plain text and the Delta.
    ASSERT_EQ(slackEntries.size(), 2u);
    for (const Bytes* whole : {&slack, &signal}) {
        // Both ends are included: n = 0 is the empty blob and n = size() is the whole one.
        for (std::size_t n = 0; n <= whole->size(); ++n) {
            const Bytes prefix(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(n));
            exerciseBlob(prefix);
            // What the reader gives of a truncated blob is always a prefix of the entries.
            const auto entries = Signal::webCustomDataEntries(prefix);
            // The const reference keeps a temporary made by the conditional alive until the end of
            // this pass, so all[i] below stays valid.
            const auto& all = whole == &slack ? slackEntries : Signal::webCustomDataEntries(signal);
            // This must be an ASSERT: it leaves the test when there are too many entries, before
            // the loop could index past the end of all.
            ASSERT_LE(entries.size(), all.size());
            for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i], all[i]) << n;
        }
    }
}

// Overwrites one count at a time with the largest 32-bit value, so a reader that used it unchecked
// as a size or loop bound would run far past the blob.
TEST(RichTextHostileInput, MaximalCountsAtEveryCountField) {
    // The one-letter strings "a" and "b" fix the layout: offsets 8, 16 and 24 below are 8 bytes
    // apart, a 4-byte length and then one UTF-16 unit padded to 4 bytes. A longer first entry
    // would move them.
    const Bytes blob = *Slack::webCustomData({{"a", "b"}, {"slack/texty", "{\"ops\":[{\"insert\":\"Hello world\\n\"}]}"}});
    for (std::size_t at : {0u, 4u, 8u, 16u, 24u}) {
        Bytes lying = blob;
        // Four 0xFF bytes read as 4294967295 in either byte order.
        for (std::size_t i = 0; i < 4; ++i) lying[at + i] = 0xFF;
        exerciseBlob(lying);
        EXPECT_LE(Signal::webCustomDataEntries(lying).size(), 2u);
    }
}

TEST(RichTextHostileInput, RandomBytes) {
    // The fixed seed gives the same numbers on each run, so a failing round can be repeated with
    // the same standard library.
    std::mt19937 rng(20240517);
    // The type is int because the standard does not allow uniform_int_distribution over uint8_t;
    // the values are narrowed when stored.
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 300);
    for (int round = 0; round < 1500; ++round) {
        Bytes blob(static_cast<std::size_t>(length(rng)));
        for (auto& b : blob) b = static_cast<std::uint8_t>(byte(rng));
        // Up to 500 of the 1500 rounds get a plausible header. Lengths start at 0, so the size
        // test is what keeps the writes up to blob[11] in bounds.
        if (round % 3 == 0 && blob.size() >= 12) {
            // Small counts so the reader gets past the header.
            blob[4] = static_cast<std::uint8_t>(byte(rng) % 4);
            // With the upper three bytes cleared, the little-endian count is 0 to 3.
            blob[5] = blob[6] = blob[7] = 0;
            blob[8] = static_cast<std::uint8_t>(byte(rng) % 16);
            blob[9] = blob[10] = blob[11] = 0;
        }
        exerciseBlob(blob);
    }
}

TEST(RichTextHostileInput, DeepAndUnbalancedDeltas) {
    // Recursing once per level at this depth could exhaust the stack, so the readers have to bound
    // the nesting or avoid recursion.
    const std::size_t deep = 100000;
    // In turn: balanced arrays, objects nested under insert, objects nested under attributes,
    // braces left open, a string of 100001 backslashes, and a string without an end quote. The odd
    // count matters: 50000 pairs are escaped backslashes and the last one escapes the quote, so
    // the string runs on. documents[1] is used again by index below, so keep the order.
    const std::vector<std::string> documents = {
        "{\"ops\":" + repeated("[", deep) + repeated("]", deep) + "}",
        "{\"ops\":[" + repeated("{\"insert\":", deep) + "1" + repeated("}", deep) + "]}",
        "{\"ops\":[{\"insert\":\"x\",\"attributes\":" + repeated("{\"a\":", deep) + "1" + repeated("}", deep) + "}]}",
        "{\"ops\":" + repeated("{", deep),
        "{\"ops\":[{\"insert\":\"" + repeated("\\", deep + 1) + "\"}]}",
        "{\"ops\":[{\"insert\":\"unterminated}]}",
    };
    for (const auto& doc : documents) {
        EXPECT_FALSE(Slack::lines(std::string_view(doc)));
        const auto blob = richtexttest::slackBlob(doc);
        EXPECT_FALSE(Slack::lines(blob));
        EXPECT_FALSE(Slack::replacedWebCustomData(blob, "x", "y", {}));
        EXPECT_FALSE(Slack::patchedSpanWebCustomData(blob, "y"));
    }
    // Stray closing braces before the document: not JSON as a whole, but the blob's text search
    // starts at the document.
    const std::string strayBraces = repeated("}", deep) + "{\"ops\":[]}";
    EXPECT_FALSE(Slack::lines(std::string_view(strayBraces)));
    // An optional equals a vector only when it holds one, so this expects a successful read of
    // zero lines, not a refusal.
    EXPECT_EQ(Slack::lines(richtexttest::slackBlob(strayBraces)), std::vector<Slack::Line>{});
    const auto balancedDeep = Slack::deltaJSON(richtexttest::slackBlob(documents[1]));
    ASSERT_TRUE(balancedDeep);  // found, but too deep to read
    EXPECT_FALSE(Slack::lines(std::string_view(*balancedDeep)));
    // A broken document inside an earlier entry is found first; the payload then gives nothing.
    const Bytes shadowed = *Slack::webCustomData(
        {{"text/other", "{\"ops\":[{\"insert\":\"x\"}"}, {"slack/texty", "{\"ops\":[{\"insert\":\"y\\n\"}]}"}});
    exerciseBlob(shadowed);
    // An embed whose stored operation is deeply nested is written as its visible text.
    const std::vector<Slack::Line> lines = {{{}, Slack::Block::paragraph(),
                                             {{0, ":x:", ":x:", repeated("[", deep) + repeated("]", deep)}}}};
    EXPECT_EQ(Slack::deltaJSON(lines), "{\"ops\":[{\"insert\":\":x:\"},{\"insert\":\"\\n\"}]}");
}

TEST(RichTextHostileInput, WrongJSONTypesAreRead_strictly) {
    // 1e400 is beyond the largest double, about 1.8e308, and this one number costs the whole
    // document, including the operations before it.
    const auto lines = Slack::lines(std::string_view(
        "{\"ops\":[{\"insert\":5},{\"insert\":null},{\"insert\":[\"a\"]},{\"insert\":{\"emoji\":\"x\"}},"
        "{\"insert\":{\"emoji\":{\"name\":[1]}}},{\"insert\":{\"slackemoji\":{\"text\":7}}},"
        "{\"insert\":\"t\",\"attributes\":{\"bold\":\"true\",\"italic\":0,\"link\":5,\"header\":true}},"
        "{\"insert\":\"\\n\",\"attributes\":{\"header\":1e400,\"list\":null}}]}"));
    // 1e400 does not parse as a number at all, so the whole document is refused.
    EXPECT_FALSE(lines);
    const auto typed = Slack::lines(std::string_view(
        "{\"ops\":[{\"insert\":5},{\"insert\":null},{\"insert\":[\"a\"]},{\"insert\":{\"emoji\":\"x\"}},"
        "{\"insert\":{\"emoji\":{\"name\":[1]}}},{\"insert\":{\"slackemoji\":{\"text\":7}}},"
        "{\"insert\":\"t\",\"attributes\":{\"bold\":\"true\",\"italic\":0,\"link\":5}},"
        "{\"insert\":\"\\n\",\"attributes\":{\"header\":18446744073709551615,\"list\":null}}]}"));
    ASSERT_TRUE(typed);
    ASSERT_EQ(typed->size(), 1u);
    // The header value is 2^64 - 1, which is brought down to level 6 instead of wrapping to a
    // negative or small number.
    EXPECT_TRUE((*typed)[0].block == Slack::Block::header(6));
    // The string "true" and the numbers 0 and 5 are not converted, so bold, italic and link stay
    // unset.
    EXPECT_TRUE((*typed)[0].runs[0].style.isPlain());
    EXPECT_TRUE((*typed)[0].embeds.empty());
}

TEST(RichTextHostileInput, SignalHTMLWithoutClosingsOrDeeplyNested) {
    // A tag with no closing bracket swallows the rest of the input, so only the "a" before it
    // remains.
    EXPECT_EQ(Signal::parseRuns("a<b" + repeated("x", 1000)),
              (std::vector<marlow::richtext::NotionRichText::Run>{{"a", {}}}));
    const std::size_t deep = 100000;
    const auto nested = Signal::parseRuns(repeated("<strong>", deep) + "x" + repeated("</strong>", deep));
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_TRUE(nested[0].style.bold);
    const auto alternating = Signal::parseRuns(repeated("<em>a<span>b", deep));
    // The span adds no style and the em elements stay open, so 200000 letters of equal style merge
    // into one run.
    EXPECT_EQ(alternating.size(), 1u);  // every stretch is italic
    // Neither an unfinished tag nor a div without its closing tag counts as a line.
    EXPECT_EQ(Signal::lines(std::string_view(repeated("<div", deep))).size(), 0u);
    EXPECT_EQ(Signal::lines(std::string_view(repeated("<div>", deep))).size(), 0u);
    EXPECT_EQ(Signal::lines(std::string_view(repeated("<div>a</div>", 1000))).size(), 1000u);
    exerciseBlob(*Slack::webCustomData({{"text/signal", "<div>" + repeated("<", deep)}}));
    exerciseBlob(*Slack::webCustomData({{"text/signal", "<div dir=\"auto\">" + repeated("<s>", deep) + "x</div>"}}));
}

TEST(RichTextHostileInput, OversizedPayloadsAreRefused) {
    Bytes big = *Slack::webCustomData({{"slack/texty", "{\"ops\":[{\"insert\":\"x\\n\"}]}"}});
    // The start is still a valid container and the zeros are only padding, so size alone causes
    // the refusal.
    big.resize(Slack::maxCopiedPayloadBytes + 1, 0);
    EXPECT_TRUE(Signal::webCustomDataEntries(big).empty());
    EXPECT_FALSE(Slack::lines(big));
    // The limit is inclusive: at exactly maxCopiedPayloadBytes the entry is read and the trailing
    // zeros are ignored.
    big.resize(Slack::maxCopiedPayloadBytes);
    EXPECT_EQ(Signal::webCustomDataEntries(big).size(), 1u);
}

TEST(RichTextHostileInput, AccessibilityTreesOfAnyShape) {
    using testsupport::AXNode;
    // Wide and deep trees are read within the depth limits.
    std::vector<AXNode> wide;
    for (int i = 0; i < 2000; ++i) wide.push_back(AXNode("AXStaticText").value(i % 2 ? "\n" : "w"));
    AXNode deep = AXNode("AXGroup").children({AXNode("AXStaticText").value("w"), AXNode("AXStaticText").value("w")});
    // Each pass puts the tree so far into a new group beside an image, which adds 200 levels with
    // one image at each.
    for (int i = 0; i < 200; ++i) deep = AXNode("AXGroup").children({deep, AXNode("AXImage").description("zz")});
    const auto field = RecordedAXElement::make(AXNode("AXTextArea").value("w\n\nw").children({deep, deep}).build());
    const auto runs = marlow::richtext::InlineEmojiRepair::runs(field);
    EXPECT_FALSE(marlow::richtext::InlineEmojiRepair::repair("w\n\nw", runs));
    const auto blocks = marlow::richtext::BlockNewlineRepair::blockTexts(field);
    // The field holds the same deep tree twice, so the count is 2 * (7 + 1) = 16; a change to the
    // depth limit would change this number.
    EXPECT_EQ(blocks.size(), 16u);  // seven image blocks and one flattened block down each side
    EXPECT_FALSE(marlow::richtext::BlockNewlineRepair::repair("w\n\nw", 2, blocks));
    const auto flat = RecordedAXElement::make(AXNode("AXTextArea").children(wide).build());
    // 2000 leaves plus the 1999 gaps between them make 3999.
    EXPECT_EQ(marlow::richtext::InlineEmojiRepair::runs(flat).size(), 3999u);
}

}  // namespace rich_text_hostile_input_tests
