/*
 * Covers putting emoji back into a field value where inline images appear as pairs of newlines.
 * Emoji::runs reads an accessibility tree into text, image and block-break runs, and the two
 * repair functions follow those runs along the flat value and fill the gaps. repair leaves a gap
 * alone if one of its images has no emoji, while repairPreservingParagraphScope writes a
 * placeholder for that image. Image names are looked up in a shortcode table, so the tests that
 * depend on it call REQUIRE_SHORTCODE_TABLE first.
 */
#include <gtest/gtest.h>

#include "MarlowCore/engine/EmojiShortcodes.hpp"
#include "MarlowCore/richtext/InlineEmojiRepair.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "platform/foundation/Text.hpp"
#include "tests/MarlowCore/richtext/RichTextTestSupport.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace inline_emoji_repair_tests {

namespace Emoji = marlow::richtext::InlineEmojiRepair;
using namespace veilo;
using EmojiRun = Emoji::Run;
using testsupport::AXNode;

namespace {

const std::string brokenHeart = "\U0001F494";
// One UTF-16 unit, against two for the broken heart. The repair tests therefore expect a variation
// selector behind it, which fills the two units of the newline pair.
const std::string anchor = "\u2693";
// An object replacement character and a word joiner: two units, the same as the newline pair they
// replace, so offsets further on stay valid.
const std::string unresolved = "\uFFFC\u2060";

AXSourceElementPtr recorded(const AXNode& node) { return RecordedAXElement::make(node.build()); }

// Returns null after recording a failure, so callers have to assert on the result before they use
// it.
AXSourceElementPtr recordedFixture(const std::string& name) {
    auto loaded = AXFixture::load(std::string(MARLOW_FIXTURES_DIR) + "/richtext/" + name);
    if (!loaded) {
        ADD_FAILURE() << loaded.error().describe();
        return nullptr;
    }
    return RecordedAXElement::make(loaded->axTree);
}

std::vector<EmojiRun> textImageText(const std::string& before, const std::string& image, const std::string& after) {
    return {EmojiRun::text(before), EmojiRun::image(image), EmojiRun::text(after)};
}

}  // namespace

// The value of the text area itself is not used once it has children, and neither is text inside
// an image. Breaks stand between the top-level children, so four children give three breaks even
// when none of them has any content.
TEST(InlineEmojiRuns, TopLevelChildrenAreSeparatedByBlockBreaks) {
    EXPECT_EQ(Emoji::runs(recorded(AXNode("AXTextArea").value("ignored").children({
                  AXNode("AXGroup").children({AXNode("AXStaticText").value("a")}),
                  AXNode("AXGroup").children({AXNode("AXStaticText").value("b")}),
              }))),
              (std::vector<EmojiRun>{EmojiRun::text("a"), EmojiRun::blockBreak(), EmojiRun::text("b")}));
    // A paragraph holding a text and an image gives both, without a break.
    EXPECT_EQ(Emoji::runs(recorded(AXNode("AXTextArea").children({AXNode("AXGroup").children({
                  AXNode("AXStaticText").value("hi "),
                  AXNode("AXImage").description(" smile \n").children({AXNode("AXStaticText").value("inside")}),
              })}))),
              (std::vector<EmojiRun>{EmojiRun::text("hi "), EmojiRun::image("smile \n")}));
    // Empty children still leave their breaks; images without a description give nothing.
    EXPECT_EQ(Emoji::runs(recorded(AXNode("AXTextArea").children({
                  AXNode("AXGroup"), AXNode("AXStaticText").value(""), AXNode("AXImage").description(" \t "),
                  AXNode("AXImage")}))),
              (std::vector<EmojiRun>{EmojiRun::blockBreak(), EmojiRun::blockBreak(), EmojiRun::blockBreak()}));
    // An element that is itself a text yields its own run.
    EXPECT_EQ(Emoji::runs(recorded(AXNode("AXStaticText").value("lone"))), (std::vector<EmojiRun>{EmojiRun::text("lone")}));
    EXPECT_TRUE(Emoji::runs(AXSourceElementPtr{}).empty());
}

TEST(InlineEmojiRuns, StopsBelowSevenLevels) {
    // Wraps the text in depth groups, which puts it that many levels below the root. Seven levels
    // are still read; at eight the text is dropped.
    auto chain = [](int depth) {
        AXNode node = AXNode("AXStaticText").value("deep");
        for (int i = 0; i < depth; ++i) node = AXNode("AXGroup").children({node});
        return node;
    };
    EXPECT_EQ(Emoji::runs(recorded(chain(7))), (std::vector<EmojiRun>{EmojiRun::text("deep")}));
    EXPECT_TRUE(Emoji::runs(recorded(chain(8))).empty());
}

TEST(InlineEmojiRuns, ReadsARecordedField) {
    const auto field = recordedFixture("ax-emoji-field.json");
    ASSERT_TRUE(field);
    // The last two images follow each other without a break, as both belong to the same paragraph.
    EXPECT_EQ(Emoji::runs(field), (std::vector<EmojiRun>{EmojiRun::text("so sad "), EmojiRun::image("Broken heart emoji"),
                                                    EmojiRun::text(" ok"), EmojiRun::blockBreak(), EmojiRun::text("see you "),
                                                    EmojiRun::image("anchor"), EmojiRun::image("Party Parrot")}));
}

TEST(InlineEmojiRepairWalk, UnresolvedImagesAndFailures) {
    // The image sits between "so sad " and " ok" as two newlines, 7 + 2 + 3 = 12 units in all. The
    // placeholder keeps that length, as checked below.
    const std::string flat = "so sad \n\n ok";
    const auto runs = textImageText("so sad ", "zz no such emoji", " ok");
    EXPECT_FALSE(Emoji::repair(flat, runs));  // nothing changed
    EXPECT_EQ(Emoji::repairPreservingParagraphScope(flat, runs), "so sad " + unresolved + " ok");
    EXPECT_EQ(platform::Text::utf16Length(*Emoji::repairPreservingParagraphScope(flat, runs)), 12u);

    struct Case {
        const char* name;
        std::string flat;
        std::vector<EmojiRun> runs;
        std::optional<std::string> expected;
    };
    // Text runs are looked up in the value in order, and the gap before the next one must hold
    // exactly two newlines per image: four serve two images, while two are too few. Another
    // character in such a gap, or a text run that cannot be found, gives up the whole repair.
    // After a block break the newlines may be the paragraph break itself, so they are not
    // replaced.
    const std::vector<Case> cases = {
        {"no image run", "a\n\nb", {EmojiRun::text("a"), EmojiRun::text("x")}, std::nullopt},
        {"text run missing from the value", flat, textImageText("so sad ", "zz", " no"), std::nullopt},
        {"image at the end needs its newlines", "done", {EmojiRun::text("done"), EmojiRun::image("zz")}, std::nullopt},
        {"image at the end", "done\n\n", {EmojiRun::text("done"), EmojiRun::image("zz")}, "done" + unresolved},
        {"gap with other characters", "a \n\nb", textImageText("a", "zz", "b"), std::nullopt},
        {"empty gap", "ab", textImageText("a", "zz", "b"), std::nullopt},
        {"block break pending keeps the newlines", "a\n\nb",
         {EmojiRun::text("a"), EmojiRun::blockBreak(), EmojiRun::image("zz"), EmojiRun::text("b")}, std::nullopt},
        {"two images in four newlines", "a\n\n\n\nb",
         {EmojiRun::text("a"), EmojiRun::image("zz"), EmojiRun::image("yy"), EmojiRun::text("b")}, "a" + unresolved + unresolved + "b"},
        {"two images in two newlines", "a\n\nb",
         {EmojiRun::text("a"), EmojiRun::image("zz"), EmojiRun::image("yy"), EmojiRun::text("b")}, std::nullopt},
        {"gap without images is kept as it is", "a--b\n\nc",
         {EmojiRun::text("a"), EmojiRun::text("b"), EmojiRun::image("zz"), EmojiRun::text(""), EmojiRun::text("c")}, "a--b" + unresolved + "c"},
        {"non-BMP text around the image", "\U0001F600 \n\n\u00E9",
         textImageText("\U0001F600 ", "zz", "\u00E9"), "\U0001F600 " + unresolved + "\u00E9"},
    };
    for (const auto& c : cases) EXPECT_EQ(Emoji::repairPreservingParagraphScope(c.flat, c.runs), c.expected) << c.name;
}

TEST(InlineEmojiRepairWalk, RepairsWithTheShortcodeTable) {
    REQUIRE_SHORTCODE_TABLE();
    const std::string flat = "so sad \n\n ok";
    const auto repaired = Emoji::repair(flat, textImageText("so sad ", "broken heart", " ok"));
    EXPECT_EQ(repaired, "so sad " + brokenHeart + " ok");
    EXPECT_EQ(platform::Text::utf16Length(*repaired), 12u);
    // The anchor is a single unit, so the variation selector pads it and the total stays at 12.
    EXPECT_EQ(Emoji::repair(flat, textImageText("so sad ", "anchor", " ok")), "so sad " + anchor + "\uFE0F ok");
    // "a" is three UTF-16 units: it cannot stand in for two newlines.
    EXPECT_FALSE(Emoji::repair(flat, textImageText("so sad ", "a", " ok")));
    EXPECT_EQ(Emoji::repairPreservingParagraphScope(flat, textImageText("so sad ", "a", " ok")), "so sad " + unresolved + " ok");
    const std::vector<EmojiRun> two = {EmojiRun::text("a"), EmojiRun::image("broken heart"), EmojiRun::image("anchor"), EmojiRun::text("b")};
    // The four newlines are shared out evenly, two units for the heart and two for the padded
    // anchor.
    EXPECT_EQ(Emoji::repair("a\n\n\n\nb", two), "a" + brokenHeart + anchor + "\uFE0Fb");
    EXPECT_FALSE(Emoji::repair("a\n\nb", two));
    // One unresolved image keeps the whole gap as newlines without the flag.
    const std::vector<EmojiRun> mixed = {EmojiRun::text("a"), EmojiRun::image("broken heart"), EmojiRun::image("zz"), EmojiRun::text("b")};
    EXPECT_FALSE(Emoji::repair("a\n\n\n\nb", mixed));
    EXPECT_EQ(Emoji::repairPreservingParagraphScope("a\n\n\n\nb", mixed), "a" + brokenHeart + unresolved + "b");
    // The recorded field.
    const auto field = recordedFixture("ax-emoji-field.json");
    ASSERT_TRUE(field);
    const auto runs = Emoji::runs(field);
    // Gaps are judged one by one. The heart is restored, but the last gap holds an anchor and an
    // image without an emoji, so all four of its newlines stay. The pair between the paragraphs is
    // a block break and is kept by both functions.
    EXPECT_EQ(Emoji::repair(*field->stringValue(), runs), "so sad " + brokenHeart + " ok\n\nsee you \n\n\n\n");
    EXPECT_EQ(Emoji::repairPreservingParagraphScope(*field->stringValue(), runs),
              "so sad " + brokenHeart + " ok\n\nsee you " + anchor + "\uFE0F" + unresolved);
}

// Checks the table entries that other expectations here rest on. If the table changes, a failure
// in this test explains failures in the repair tests.
TEST(InlineEmojiNames, TableKeysTheRepairReliesOn) {
    REQUIRE_SHORTCODE_TABLE();
    const auto& table = marlow::engine::EmojiShortcodes::shortcodeToEmoji();
    EXPECT_EQ(table.at("broken_heart"), brokenHeart);
    EXPECT_EQ(table.at("anchor"), anchor);
    EXPECT_EQ(platform::Text::utf16Length(table.at("a")), 3u);
    EXPECT_EQ(table.at("e-mail"), "\U0001F4E7");
    EXPECT_EQ(table.at("parrot"), "\U0001F99C");
    // Since this key is absent, "Thumbs Up" falls back to a shortcode in the next test.
    EXPECT_FALSE(table.contains("thumbs_up"));
    EXPECT_EQ(Emoji::emoji("Broken heart emoji"), brokenHeart);
    // Case and extra spaces do not matter, and the words are matched to a key with a hyphen here,
    // as they are to one with an underscore for the broken heart.
    EXPECT_EQ(Emoji::emoji("  E   MAIL  "), "\U0001F4E7");
    EXPECT_EQ(Emoji::visibleText("Broken Heart"), brokenHeart);
    EXPECT_EQ(Emoji::visibleText("Party Parrot emoji"), ":party_parrot:");  // only trailing words are dropped
}

// These results do not depend on the table, so the test runs without requiring it.
TEST(InlineEmojiNames, VisibleTextFallsBackToAShortcode) {
    EXPECT_FALSE(Emoji::emoji(""));
    EXPECT_FALSE(Emoji::emoji("   "));
    // With no letter or digit in the name there is nothing to build a shortcode from.
    EXPECT_FALSE(Emoji::visibleText("  !!  "));
    EXPECT_EQ(Emoji::visibleText("Thumbs Up"), ":thumbs_up:");
    EXPECT_EQ(Emoji::visibleText("Party Parrot emoji"), ":party_parrot:");
    // Letters are lowered, beyond ASCII too, and each run of other characters between words
    // becomes one underscore. The trailing word "emoji" is dropped along with the punctuation
    // around it.
    EXPECT_EQ(Emoji::visibleText("\n  __Caf\u00C9--au lait!! emoji \t"), ":caf\u00E9_au_lait:");
    // Digits and letters of other scripts are kept as they are.
    EXPECT_EQ(Emoji::visibleText("\u0661\u0662 \u5B57"), ":\u0661\u0662_\u5B57:");
    // A long description is answered without joining it over and over.
    std::string longDescription;
    // Makes 20000 words, or 100000 characters. Building each shorter run of words anew would copy
    // about a billion characters.
    for (int i = 0; i < 20000; ++i) longDescription += "word ";
    EXPECT_FALSE(Emoji::emoji(longDescription));
}

// An emoji and an unresolved placeholder are treated alike: two newlines in the placeholder form,
// one object replacement character in the selection form, and nothing once removed.
TEST(InlineEmojiForms, EmojiCharactersBecomePlaceholders) {
    const std::string grin = "\U0001F600";
    EXPECT_EQ(Emoji::placeholderForm("hi " + grin), "hi \n\n");
    EXPECT_EQ(Emoji::selectionForm("hi " + grin), "hi \uFFFC");
    EXPECT_EQ(Emoji::removingEmoji("hi " + grin), "hi ");
    EXPECT_EQ(Emoji::removingInlineImages("hi " + grin), "hi ");
    EXPECT_EQ(Emoji::placeholderForm("a" + unresolved + "b"), "a\n\nb");
    EXPECT_EQ(Emoji::selectionForm("a" + unresolved + "b" + grin), "a\uFFFCb\uFFFC");
    EXPECT_EQ(Emoji::removingInlineImages("a" + unresolved + "b"), "ab");
    // Single scalars count only with Emoji_Presentation; sequences with any Emoji scalar.
    EXPECT_EQ(Emoji::selectionForm("1 # \u2764 \u2764\uFE0F 1\uFE0F\u20E3 \U0001F1E9\U0001F1EA \U0001F44D\U0001F3FD"),
              "1 # \u2764 \uFFFC \uFFFC \uFFFC \uFFFC");
    EXPECT_FALSE(Emoji::isEmojiCharacter("a"));
    EXPECT_FALSE(Emoji::isEmojiCharacter(""));
    // The bare anchor counts, unlike the bare heart above, because it has emoji presentation by
    // default.
    EXPECT_TRUE(Emoji::isEmojiCharacter("\u2693"));
    EXPECT_EQ(Emoji::placeholderForm("plain"), "plain");
}

}  // namespace inline_emoji_repair_tests
