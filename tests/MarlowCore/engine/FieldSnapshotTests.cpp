// The paragraph snapshot and the caret split read from a field.
#include <gtest/gtest.h>

#include "MarlowCore/engine/ParagraphDraftSnapshot.hpp"
#include "tests/MarlowCore/engine/PipelineFakes.hpp"

using marlow::engine::ParagraphDraftSnapshot;
using namespace marlow::engine::testing;

namespace {
const std::string bom = "\xEF\xBB\xBF";
const std::string obj = "\xEF\xBF\xBC";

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
}  // namespace

TEST(FieldSnapshot, APlaceholderShowsAnEmptyField) {
    Field f("Type a message", 3);
    f.reader.placeholder = true;
    auto s = f.snapshot();
    EXPECT_EQ(s, ParagraphDraftSnapshot("", 0, std::string(), std::string(), true));
    EXPECT_TRUE(s.showingPlaceholder);
    EXPECT_TRUE(s.paragraphIsEmpty());
}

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
    Field keep("ab" + bom + "cd", 5);
    auto raw = keep.snapshot(false);
    EXPECT_EQ(raw.fullText, "ab" + bom + "cd");
    EXPECT_EQ(raw.caretUTF16, 5);
}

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
    Field f("a\xE2\x81\xA0" "b c", 2);
    auto s = f.snapshot().strippingWordJoiners();
    EXPECT_EQ(s.fullText, "ab c");
    EXPECT_EQ(s.caretUTF16, 1);
}

TEST(FieldSnapshot, TheCaretSplitOfAWebAreaDropsMarksBeforeAndAfterTheCaret) {
    Field f("", 0);
    f.element->roleValue = "AXWebArea";
    f.reader.webArea = marlow::engine::FieldReader::WebAreaText{"a" + bom + "b" + obj + "c" + obj, 4};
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
    f.reader.placeholder = true;
    read = f.reader.FieldReader::caretSplit();
    EXPECT_EQ(read.before, "");
    EXPECT_EQ(read.after, "");
    EXPECT_EQ(read.host, std::nullopt);
}
