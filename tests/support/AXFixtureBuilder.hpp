/*
 * Each setter of `AXNode` writes into the node it holds and returns the builder itself, so that
 * calls chain and nest. Nothing is put together until `makeFixture` walks the finished tree twice:
 * `build` produces the nodes and `findFocus` the path to the focused one. `fixtureFromJSON` makes
 * the same kind of fixture from text instead.
 */
#pragma once
// Builds accessibility fixtures in a few lines of C++ (for tests of Veilo and MarlowCore):
//
//     using testsupport::AXNode;
//     AXFixture fx = testsupport::makeFixture("Notes", "com.apple.Notes",
//         AXNode("AXWindow").title("Draft").children({
//             AXNode("AXStaticText").value("Hello"),
//             AXNode("AXTextArea").value("Dear Sam,").frame(10, 40, 300, 100).focus(9),
//         }));
//
// `focus` marks the focused node (at most one); makeFixture records its path and caret.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Veilo/AXFixture.hpp"

namespace testsupport {

// Children and focus are kept beside `node_`, not in it: the fixture stores the focus as a path
// from the root, which is known only when the whole tree stands.
class AXNode {
public:
    AXNode() = default;
    explicit AXNode(std::string role) { node_.role = std::move(role); }

    AXNode& subrole(std::string v) { node_.subrole = std::move(v); return *this; }
    AXNode& value(std::string v) { node_.value = std::move(v); return *this; }
    AXNode& description(std::string v) { node_.description = std::move(v); return *this; }
    AXNode& placeholder(std::string v) { node_.placeholder = std::move(v); return *this; }
    AXNode& title(std::string v) { node_.title = std::move(v); return *this; }
    AXNode& identifier(std::string v) { node_.identifier = std::move(v); return *this; }
    AXNode& domIdentifier(std::string v) { node_.domIdentifier = std::move(v); return *this; }
    AXNode& url(std::string v) { node_.url = std::move(v); return *this; }
    AXNode& frame(double x, double y, double w, double h) { node_.frame = veilo::AXFixture::Rectangle{x, y, w, h}; return *this; }
    AXNode& settable(bool v) { node_.settable = v; return *this; }
    AXNode& font(std::string name, double size) {
        node_.fontName = std::move(name);
        node_.fontSize = size;
        return *this;
    }
    AXNode& bounds(platform::Range range, double x, double y, double w, double h) {
        // The map is optional and comes into being with the first range. A second call with the
        // same range replaces the earlier rectangle.
        if (!node_.bounds) node_.bounds.emplace();
        (*node_.bounds)[veilo::AXFixture::rangeKey(range)] = veilo::AXFixture::Rectangle{x, y, w, h};
        return *this;
    }
    AXNode& stringRange(platform::Range range, std::string text) {
        // Works as in `bounds`: the first call creates the map, and a repeated range overwrites
        // its text.
        if (!node_.stringRanges) node_.stringRanges.emplace();
        (*node_.stringRanges)[veilo::AXFixture::rangeKey(range)] = std::move(text);
        return *this;
    }
    AXNode& children(std::vector<AXNode> kids) {
        // Replaces the list, so a second call drops the children given before.
        children_ = std::move(kids);
        return *this;
    }
    AXNode& focus(std::optional<std::int64_t> caret = std::nullopt) {
        focused_ = true;
        caret_ = caret;
        return *this;
    }

    veilo::AXFixture::Node build() const {
        // Works on a copy, so one builder can be built again or placed in several trees.
        veilo::AXFixture::Node n = node_;
        // A leaf keeps `children` unset, which is not the same as an empty list.
        if (!children_.empty()) {
            n.children.emplace();
            for (const auto& c : children_) n.children->push_back(c.build());
        }
        return n;
    }

    // The path and caret of the focused node below (or at) this one.
    std::optional<veilo::AXFixture::Focused> findFocus() const {
        // The search goes depth first and stops at the first focused node, so a parent wins over
        // its descendants and an earlier sibling over a later one.
        if (focused_) return veilo::AXFixture::Focused{{}, caret_};
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (auto f = children_[i].findFocus()) {
                // The path grows from the back as the calls return. For the second child of the
                // root's first child it is {} at the node, then {1}, and {0, 1} at the root.
                f->path.insert(f->path.begin(), static_cast<std::int64_t>(i));
                return f;
            }
        }
        return std::nullopt;
    }

private:
    veilo::AXFixture::Node node_;
    std::vector<AXNode> children_;
    bool focused_ = false;
    std::optional<std::int64_t> caret_;
};

inline veilo::AXFixture makeFixture(std::string app, std::optional<std::string> bundleID, const AXNode& root) {
    veilo::AXFixture f;
    f.app = std::move(app);
    f.bundleID = std::move(bundleID);
    f.axTree = root.build();
    // Stays empty when no node was marked.
    f.focused = root.findFocus();
    return f;
}

// A fixture decoded from JSON text; a document that does not load fails the calling test.
inline veilo::AXFixture fixtureFromJSON(std::string_view text) {
    auto loaded = veilo::AXFixture::decode(text);
    if (!loaded) {
        // Records the failure without leaving the function, which still has to return a fixture;
        // the test runs on with an empty one.
        ADD_FAILURE() << loaded.error().describe();
        return veilo::AXFixture{};
    }
    return *loaded;
}

}  // namespace testsupport
