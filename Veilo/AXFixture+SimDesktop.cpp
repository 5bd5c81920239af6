/*
 * Rebuilds a recorded accessibility tree as simulated elements and puts them on a simulated
 * desktop. Each node becomes one element carrying the recorded attributes, and its children are
 * built recursively and attached in recorded order. The tree's root becomes the window of a new
 * application. The recorded focus is then found by walking child indices down from that window, so
 * it depends on the children keeping their order.
 */
#include "Veilo/AXFixture+SimDesktop.hpp"

#include <charconv>

#include "platform/foundation/Text.hpp"

namespace veilo {

namespace {

using platform::AXValue;
using platform::sim::SimElement;
using platform::sim::SimElementPtr;

// Reads back what AXFixture::rangeKey writes: "12,5" gives location 12 and length 5. Each number
// must use up its whole side of the first comma, so "12, 5", "12,5x" and "1,2,3" all give nullopt.
std::optional<platform::Range> parseRangeKey(std::string_view key) {
    const auto comma = key.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    platform::Range r;
    auto a = std::from_chars(key.data(), key.data() + comma, r.location);
    auto b = std::from_chars(key.data() + comma + 1, key.data() + key.size(), r.length);
    if (a.ec != std::errc{} || a.ptr != key.data() + comma || b.ec != std::errc{} || b.ptr != key.data() + key.size()) {
        return std::nullopt;
    }
    return r;
}

bool isTextRole(const std::optional<std::string>& role) {
    return role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox" || role == "AXSearchField";
}

}  // namespace

SimElementPtr makeSimElement(const AXFixture::Node& node) {
    auto e = SimElement::make(node.role.value_or(""));
    // Without a recorded role the attribute is taken away again, so that it is absent and not an
    // empty string.
    if (!node.role) e->remove("AXRole");
    if (node.subrole) e->set("AXSubrole", *node.subrole);
    if (node.description) e->set("AXDescription", *node.description);
    if (node.placeholder) e->set("AXPlaceholderValue", *node.placeholder);
    if (node.title) e->set("AXTitle", *node.title);
    if (node.identifier) e->set("AXIdentifier", *node.identifier);
    if (node.domIdentifier) e->set("AXDOMIdentifier", *node.domIdentifier);
    if (node.url) e->set("AXURL", platform::AXURL{*node.url});
    if (node.value) {
        if (isTextRole(node.role)) {
            e->setText(*node.value);
        } else {
            // A web area's recorded value is the text its markers reach.
            if (node.role == "AXWebArea") e->setText(*node.value);
            e->set("AXValue", *node.value);
        }
    }
    if (auto frame = node.cgFrame()) e->setFrame(*frame);
    // A recording without the member counts as settable.
    e->setSettable("AXValue", node.settable.value_or(true));
    if (node.bounds) {
        for (const auto& [key, values] : *node.bounds) {
            // An entry whose key is no range, or whose rectangle does not have four numbers, is
            // passed over; the other entries still count.
            auto range = parseRangeKey(key);
            auto rect = AXFixture::rectangle(values);
            if (range && rect) e->setBoundsForRange(*range, *rect);
        }
    }
    if (node.stringRanges) {
        for (const auto& [key, text] : *node.stringRanges) {
            if (auto range = parseRangeKey(key)) e->setStringForRange(*range, text);
        }
    }
    // Name and size are needed together; with just one of them the element gets no text run.
    if (node.fontName && node.fontSize) {
        platform::Font::registerFontName(*node.fontName);
        AXValue::Dictionary font{{"AXFontName", AXValue(*node.fontName)}, {"AXFontSize", AXValue(*node.fontSize)}};
        // The recording knows the font at the caret only; the run covers the whole value.
        const auto length = static_cast<std::int64_t>(platform::Text::utf16Length(node.value.value_or("")));
        e->setTextRuns({{platform::Range{0, length}, {{"AXFont", AXValue(std::move(font))}}}});
    }
    if (node.children) {
        for (const auto& child : *node.children) e->addChild(makeSimElement(child));
    }
    return e;
}

SimulatedFixture addFixtureToDesktop(const AXFixture& fixture, platform::sim::World& desktop, std::int32_t processIdentifier) {
    SimulatedFixture out;
    out.app = desktop.addApplication({processIdentifier, fixture.bundleID, fixture.app, std::nullopt});
    out.window = out.app->addWindow(makeSimElement(fixture.axTree));
    if (fixture.focused) {
        SimElementPtr current = out.window;
        // Each index picks a child of the element reached so far, so {0, 2} is the third child of
        // the window's first child. An index out of range leaves the element as it is, and an
        // empty path focuses the window itself.
        for (std::int64_t index : fixture.focused->path) {
            const auto children = current->children();
            if (index >= 0 && index < static_cast<std::int64_t>(children.size())) current = children[static_cast<std::size_t>(index)];
        }
        // A caret is a selection of length zero.
        if (fixture.focused->caret) current->setSelection(platform::Range{*fixture.focused->caret, 0});
        out.app->focus(current);
        out.focused = current;
    }
    desktop.activate(processIdentifier);
    return out;
}

}  // namespace veilo
