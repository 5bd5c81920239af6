#pragma once
// Small element trees for the chat readers' tests: a window built with AXNode, the focused field
// found by its mark, and the field's frame as the reader receives it.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Veilo/RecordedAXElement.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace chatreadertest {

using testsupport::AXNode;

struct Scene {
    std::shared_ptr<veilo::RecordedAXElement> root;
    veilo::AXSourceElementPtr focused;
    platform::Rect input;
};

inline Scene scene(const AXNode& window) {
    const veilo::AXFixture fixture = testsupport::makeFixture("Chat", std::nullopt, window);
    Scene s;
    s.root = veilo::RecordedAXElement::make(fixture.axTree);
    std::shared_ptr<veilo::RecordedAXElement> at = s.root;
    if (fixture.focused) {
        for (auto i : fixture.focused->path) at = at->childElements()[static_cast<std::size_t>(i)];
    }
    s.focused = at;
    s.input = at->frame().value_or(platform::Rect{});
    return s;
}

// One element of a tree built alone (no focus).
inline veilo::AXSourceElementPtr element(const AXNode& node) { return veilo::RecordedAXElement::make(node.build()); }

inline AXNode text(std::string value, double x, double y, double w = 100, double h = 16) {
    return AXNode("AXStaticText").value(std::move(value)).frame(x, y, w, h);
}

// The senders of a transcript's turn lines: the text before each line's first "|".
inline std::vector<std::string> sendersOf(const std::string& transcript) {
    std::vector<std::string> senders;
    const auto lines = platform::Text::components(transcript, std::string_view("\n"));
    for (std::size_t i = 1; i < lines.size(); ++i) senders.emplace_back(lines[i].substr(0, lines[i].find('|')));
    return senders;
}

// Gated reader logs write only in development environments; tests that read them turn it on.
struct DevelopmentLogs {
    DevelopmentLogs() { platform::Log::setDevelopmentEnvironment(true); }
    ~DevelopmentLogs() { platform::Log::setDevelopmentEnvironment(false); }
};

}  // namespace chatreadertest
