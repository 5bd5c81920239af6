#pragma once
// Small trees for the social-site reader tests: built with AXNode, walked as recorded elements.
#include <memory>
#include <string>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/context/AppContextProvider.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace site_reader_test_support {

using testsupport::AXNode;

struct Page {
    std::shared_ptr<veilo::RecordedAXElement> root;
    veilo::AXSourceElementPtr focused;
    platform::Rect inputFrame;

    // What the window-text ladder makes of the page with this reader serving it: the ladder
    // itself (its clean-up, the reader's formatting, the reply target and the group and
    // public-comment markers), with nothing recognised on screen.
    std::string ladderText(const marlow::context::AppContextProvider& reader) const {
        const marlow::accessibility::AccessibilityReader::ContextLookup lookup{
            [&reader](std::optional<std::string_view>, std::optional<std::string_view>, std::optional<std::string_view>,
                      std::optional<std::string_view>) { return &reader; },
            [](std::optional<std::string_view>) { return marlow::profiles::AppBehaviorProfile{}; },
        };
        const marlow::accessibility::AccessibilityReader::TextRecognitionStep nothing = [](platform::Rect) { return std::string(); };
        return marlow::accessibility::AccessibilityReader::visibleWindowText(
            root, focused, "Browser", "com.google.Chrome", std::nullopt, nothing, std::nullopt,
            [](std::optional<std::string>, std::optional<std::string>) {}, lookup);
    }
};

// The page of `window`; the node marked with `focus()` is the focused element.
inline Page page(const AXNode& window) {
    const auto fixture = testsupport::makeFixture("Browser", "com.google.Chrome", window);
    Page p{veilo::RecordedAXElement::make(fixture.axTree), nullptr, {}};
    std::shared_ptr<veilo::RecordedAXElement> at = p.root;
    if (fixture.focused)
        for (auto index : fixture.focused->path) at = at->childElements()[static_cast<std::size_t>(index)];
    p.focused = at;
    if (auto frame = at->frame()) p.inputFrame = *frame;
    return p;
}

inline AXNode text(std::string value) { return AXNode("AXStaticText").value(std::move(value)); }
inline AXNode text(std::string value, double x, double y, double w, double h) {
    return AXNode("AXStaticText").value(std::move(value)).frame(x, y, w, h);
}
inline AXNode link(std::string label) { return AXNode("AXLink").children({text(std::move(label))}); }
inline AXNode group(std::vector<AXNode> kids) { return AXNode("AXGroup").children(std::move(kids)); }
inline AXNode article(std::vector<AXNode> kids) { return AXNode("AXGroup").subrole("AXDocumentArticle").children(std::move(kids)); }
inline AXNode image(std::string description) { return AXNode("AXImage").description(std::move(description)); }
inline AXNode webArea(std::string url, std::vector<AXNode> kids) {
    return AXNode("AXWebArea").url(std::move(url)).frame(0, 80, 1200, 820).children(std::move(kids));
}
inline AXNode window(std::vector<AXNode> kids) { return AXNode("AXWindow").frame(0, 0, 1200, 900).children(std::move(kids)); }

}  // namespace site_reader_test_support
