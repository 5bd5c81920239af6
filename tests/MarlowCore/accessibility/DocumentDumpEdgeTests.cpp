/*
 * Pins the limits of the subtree dump and of the document-style test where a simpler
 * implementation would go wrong: comparing texts by bytes, counting bytes for the cap, or trusting
 * a height that is not finite. Everything runs on recorded trees, so no desktop is needed.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tests/support/AXFixtureBuilder.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "platform/foundation/Text.hpp"

namespace document_dump_edge_tests {

using namespace marlow::accessibility;
using testsupport::AXNode;
using veilo::RecordedAXElement;

namespace {

// Uses the larger set of skipped roles and a fresh `seen` for each tree, so a text counts as a
// repeat only within the same dump.
std::string dump(const AXNode& root) {
    std::string text;
    std::set<std::string> seen;
    AccessibilityReader::extractAllText(RecordedAXElement::make(root.build()), text, seen, AccessibilityReader::skippedRoles());
    return text;
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

}  // namespace

TEST(DocumentDumpEdges, RepeatsCompareByCanonicalEquivalence) {
    const std::string composed = "Caf\xC3\xA9 au lait";     // é as one scalar
    const std::string decomposed = "Cafe\xCC\x81 au lait";  // e and a combining acute
    // The decomposed spelling comes first and is the one written, bytes unchanged. The composed
    // title and the next element's description are then repeats, although their bytes differ.
    // Equivalence serves the comparison only and does not rewrite the output.
    EXPECT_EQ(dump(AXNode("AXGroup").children({
                  AXNode("AXStaticText").value(decomposed).title(composed),
                  AXNode("AXStaticText").description(composed),
              })),
              decomposed + "\n");
    // Different texts that only look alike stay apart.
    EXPECT_EQ(dump(AXNode("AXGroup").children({AXNode("AXStaticText").value("Cafe"), AXNode("AXStaticText").value(composed)})),
              "Cafe\n" + composed + "\n");
}

TEST(DocumentDumpEdges, TheCapCountsCharactersNotBytes) {
    // 99,998 characters of three bytes each plus the line break: 99,999 characters, about 300,000
    // bytes. One more text still fits; after it the dump is full.
    const std::string first = repeated("e\xCC\x81", 99'998);
    const std::string text = dump(AXNode("AXGroup").children({
        AXNode("AXStaticText").value(first),
        AXNode("AXStaticText").value("fits"),
        AXNode("AXStaticText").value("too late"),
    }));
    // The count is 99,998 + 1 for the first line and 4 + 1 for "fits". The dump thus ends above
    // 100,000: a text is taken whole while there is room before it, not cut to size, and the next
    // one is refused.
    EXPECT_EQ(platform::Text::graphemeCount(text), 100'004u);
    EXPECT_TRUE(text.ends_with("\nfits\n"));
    EXPECT_EQ(text.find("too late"), std::string::npos);
}

TEST(DocumentStyleEdges, ANonFiniteFrameIsNoFrame) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The window is 1,000 points tall, so a height of 800 is exactly 80% and 810 is 81%.
    auto styled = [](double height) {
        veilo::AXFixture::Node field;
        field.role = "AXTextArea";
        field.frame = veilo::AXFixture::Rectangle{0, 0, 100, height};
        veilo::AXFixture::Node window;
        window.role = "AXWindow";
        window.frame = veilo::AXFixture::Rectangle{0, 0, 800, 1000};
        window.children = std::vector<veilo::AXFixture::Node>{field};
        auto root = RecordedAXElement::make(window);
        return AccessibilityReader::isDocumentStyle(root->childElements().at(0), nullptr);
    };
    EXPECT_TRUE(styled(2'001));
    // Infinity would pass a plain "taller than" comparison, so the frame has to be rejected before
    // its height is compared.
    EXPECT_FALSE(styled(inf));
    EXPECT_FALSE(styled(nan));
    EXPECT_FALSE(styled(800));
    EXPECT_TRUE(styled(810));
}

}  // namespace document_dump_edge_tests
