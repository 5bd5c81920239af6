#include <gtest/gtest.h>

#include "tests/support/AXFixtureBuilder.hpp"
#include "Veilo/RecordedAXElement.hpp"

namespace recorded_axelement_tests {
using namespace veilo;

using platform::Range;
using platform::Rect;
using testsupport::AXNode;

TEST(RecordedAXElement, TreeLinks) {
    auto root = RecordedAXElement::make(
        AXNode("AXWindow").children({AXNode("AXGroup").children({AXNode("AXGroup").children({AXNode("AXButton")})}), AXNode("AXImage")})
            .build());
    EXPECT_FALSE(root->parent());
    EXPECT_TRUE(root->window()->isSameElement(*root));
    ASSERT_EQ(root->children().size(), 2u);
    auto deep = root->childElements()[0]->childElements()[0]->childElements()[0];
    EXPECT_EQ(deep->role(), "AXButton");
    EXPECT_TRUE(deep->window()->isSameElement(*root));
    EXPECT_TRUE(deep->parent()->isSameElement(*root->childElements()[0]->childElements()[0]));
    EXPECT_TRUE(deep->children().empty());

    // The tree lives as long as its root: a child kept alone loses its parent.
    std::shared_ptr<RecordedAXElement> orphan = root->childElements()[1];
    root.reset();
    EXPECT_FALSE(orphan->parent());
    EXPECT_TRUE(orphan->window()->isSameElement(*orphan));
}

TEST(RecordedAXElement, AnswersFromTheNode) {
    auto e = RecordedAXElement::make(AXNode("AXTextField")
                                         .subrole("AXSearchField")
                                         .value("query")
                                         .description("Search")
                                         .placeholder("Search mail")
                                         .title("Find")
                                         .identifier("search")
                                         .domIdentifier("q")
                                         .url("https://mail.example.com")
                                         .frame(10, 20, 300, 40)
                                         .build());
    EXPECT_EQ(e->subrole(), "AXSearchField");
    EXPECT_EQ(e->stringValue(), "query");
    EXPECT_EQ(e->axDescription(), "Search");
    EXPECT_EQ(e->placeholderValue(), "Search mail");
    EXPECT_EQ(e->title(), "Find");
    EXPECT_EQ(e->identifier(), "search");
    EXPECT_EQ(e->domIdentifier(), "q");
    EXPECT_EQ(e->linkURL(), "https://mail.example.com");
    EXPECT_EQ(e->frame(), Rect::make(10, 20, 300, 40));
    EXPECT_EQ(e->size(), (platform::Size{300, 40}));
    EXPECT_TRUE(e->isValueSettable());

    auto shortFrame = RecordedAXElement::make(AXNode("AXGroup").settable(false).build());
    EXPECT_FALSE(shortFrame->isValueSettable());
    AXFixture::Node three;
    three.frame = AXFixture::Rectangle{1, 2, 3};
    auto bad = RecordedAXElement::make(three);
    EXPECT_FALSE(bad->frame());
    EXPECT_FALSE(bad->size());
}

TEST(RecordedAXElement, RangeTextIsAUTF16SliceOfTheValue) {
    struct Case {
        std::string value;
        Range range;
        std::optional<std::string> text;
    };
    const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
    const std::vector<Case> cases = {
        {"hello", {0, 5}, "hello"},
        {"hello", {3, 10}, "lo"},
        {"hello", {5, 0}, ""},
        {"hello", {6, 0}, std::nullopt},
        {"hello", {-1, 2}, std::nullopt},
        {"hello", {2, -3}, ""},
        {"a" + emoji + "b", {1, 2}, emoji},
        {"a" + emoji + "b", {3, 1}, "b"},
        {"a" + emoji + "b", {0, 4}, "a" + emoji + "b"},
        {"a" + emoji + "b", {4, 0}, ""},
        {"a" + emoji + "b", {5, 0}, std::nullopt},
        // A cut through the middle of a surrogate pair takes the whole character.
        {"a" + emoji + "b", {1, 1}, emoji},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value + " " + std::to_string(c.range.location) + "," + std::to_string(c.range.length));
        auto e = RecordedAXElement::make(AXNode("AXTextArea").value(c.value).build());
        EXPECT_EQ(e->string(c.range), c.text);
    }
}

TEST(RecordedAXElement, RecordedRangeTextWinsEvenWithoutAValue) {
    auto withValue = RecordedAXElement::make(AXNode("AXTextArea").value("hello").stringRange({0, 2}, "HE").build());
    EXPECT_EQ(withValue->string({0, 2}), "HE");
    EXPECT_EQ(withValue->string({1, 2}), "el");
    auto withoutValue = RecordedAXElement::make(AXNode("AXTextArea").stringRange({0, 2}, "HE").build());
    EXPECT_EQ(withoutValue->string({0, 2}), "HE");
    EXPECT_FALSE(withoutValue->string({0, 1}));
}

TEST(RecordedAXElement, FontAndBounds) {
    auto named = RecordedAXElement::make(AXNode("AXTextArea").font("Lato-Regular", 14).bounds({5, 0}, 100, 200, 1, 16).build());
    EXPECT_EQ(named->font({0, 0}), (AXFontDescriptor{"Lato-Regular", 14}));
    EXPECT_EQ(named->font({99, 3}), (AXFontDescriptor{"Lato-Regular", 14}));
    EXPECT_EQ(named->boundsForRange({5, 0}), Rect::make(100, 200, 1, 16));
    EXPECT_FALSE(named->boundsForRange({5, 1}));

    AXFixture::Node nameOnly;
    nameOnly.fontName = "Lato-Regular";
    EXPECT_FALSE(RecordedAXElement::make(nameOnly)->font({0, 0}));
}

TEST(RecordedAXElement, BrowserHostOfTheElementOrItsNearestAncestors) {
    auto hostAt = [](int levelsUp, std::string url) {
        AXNode chain = AXNode("AXTextArea");
        if (levelsUp == 0) chain.url(url);
        for (int level = 1; level <= 6; ++level) {
            chain = AXNode("AXGroup").children({chain});
            if (level == levelsUp) chain.url(url);
        }
        auto root = RecordedAXElement::make(chain.build());
        std::shared_ptr<RecordedAXElement> leaf = root;
        while (!leaf->childElements().empty()) leaf = leaf->childElements()[0];
        return leaf->browserHost();
    };
    EXPECT_EQ(hostAt(0, "HTTPS://Mail.Example.COM/u/0"), "mail.example.com");
    EXPECT_EQ(hostAt(5, "https://five.example"), "five.example");
    EXPECT_EQ(hostAt(6, "https://six.example"), std::nullopt);
    EXPECT_EQ(hostAt(0, "ftp://files.example"), std::nullopt);

    auto mixed = RecordedAXElement::make(
        AXNode("AXWebArea").url("https://parent.example").children({AXNode("AXLink").url("mailto:someone@example.com")}).build());
    EXPECT_EQ(mixed->childElements()[0]->browserHost(), "parent.example");
}

TEST(RecordedAXElement, CaretAndIdentity) {
    auto e = RecordedAXElement::make(AXNode("AXTextArea").value("hello world").build());
    EXPECT_FALSE(e->selectedTextRange());
    e->setCaret(7);
    EXPECT_EQ(e->selectedTextRange(), (Range{7, 0}));
    e->setCaret(std::nullopt);
    EXPECT_FALSE(e->selectedTextRange());

    auto twin = RecordedAXElement::make(e->node());
    EXPECT_TRUE(e->isSameElement(*e));
    EXPECT_FALSE(e->isSameElement(*twin));
}

TEST(RecordedAXElement, SecureFieldGivesNoTextEvenWhenRecordedWithOne) {
    auto root = RecordedAXElement::make(AXNode("AXWindow").children({
        AXNode("AXTextField").subrole("AXSecureTextField").value("hunter2").stringRange({0, 3}, "hun").frame(1, 2, 3, 4),
    }).build());
    auto field = root->childElements().at(0);
    EXPECT_FALSE(field->stringValue());
    EXPECT_FALSE(field->string({0, 3}));
    EXPECT_FALSE(field->string({0, 7}));
    EXPECT_EQ(field->frame(), Rect::make(1, 2, 3, 4));
}

}  // namespace recorded_axelement_tests
