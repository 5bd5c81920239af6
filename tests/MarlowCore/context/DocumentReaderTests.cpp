/*
 * Checks two document readers, the Notion one against a recorded page and the Google Docs one
 * against a tiny built tree. Extraction takes the root, the focused element and a rectangle
 * bounding the column. The registry is asked as well, to show that it leads to the same answers.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/GoogleDocsContextProvider.hpp"
#include "MarlowCore/context/NotionContextProvider.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "platform/testing/LogCapture.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace document_reader_tests {
using namespace marlow::context;

TEST(NotionReader, ColumnBlocksOfARecordedPage) {
    auto fixture = veilo::AXFixture::load(MARLOW_FIXTURES_DIR "/context/notion-page.json");
    ASSERT_TRUE(fixture) << fixture.error().describe();
    const auto root = veilo::RecordedAXElement::make(fixture->axTree);
    std::shared_ptr<veilo::RecordedAXElement> focused = root;
    // The recording stores the focus as child indices from the root, so each index steps one level
    // down.
    for (auto i : fixture->focused->path) focused = focused->childElements()[static_cast<std::size_t>(i)];
    const auto& notion = NotionContextProvider::instance();
    platform::testkit::ScopedLogCapture logs;
    // The column is the field's horizontal range: 300 to 900.
    const std::string extracted = notion.extractContext(root, focused, *focused->frame());
    EXPECT_EQ(extracted, *fixture->expect->context);
    EXPECT_TRUE(logs.contains("Notion extracted 6 blocks ("));
    EXPECT_EQ(notion.formatContext("  Title\n\n"), "Title");
    EXPECT_EQ(AppContextRegistry::formatContext("  Title\n\n", "notion.id"), "Title");
    // A column from 5000 to 5010 catches no block, which gives an empty string.
    EXPECT_EQ(notion.extractContext(root, focused, platform::Rect::make(5000, 0, 10, 10)), "");
}

TEST(GoogleDocsReader, ReadsNothingAndPassesTextThrough) {
    const auto& docs = GoogleDocsContextProvider::instance();
    const auto root = veilo::RecordedAXElement::make(testsupport::AXNode("AXWindow").children({testsupport::AXNode("AXTextArea").value("doc")}).build());
    EXPECT_EQ(docs.extractContext(root, root, platform::Rect::make(0, 0, 100, 100)), "");
    EXPECT_EQ(docs.formatContext(" any\ntext "), " any\ntext ");
    EXPECT_EQ(docs.formatDocumentBody(" any\ntext ", root, root), " any\ntext ");
    EXPECT_FALSE(docs.supports("com.google.Chrome"));
    // The browser's bundle identifier alone is refused above; with the host added the registry
    // picks this reader, compared by address.
    EXPECT_EQ(AppContextRegistry::provider("com.google.Chrome", std::nullopt, "docs.google.com", std::nullopt), &docs);
}

}  // namespace document_reader_tests
