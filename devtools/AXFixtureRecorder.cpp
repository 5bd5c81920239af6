/*
 * Turns the focused window of the frontmost application into a fixture by walking its element tree
 * depth first. recordFrontmostWindow checks trust and application, then fills a Walk with the
 * focused element before calling node on the window, because node compares each element with it on
 * the way down. On a match, node stores the path and asks geometry for caret rectangles, range
 * texts and font. If the walk never meets the focused element, a second walk records it alone and
 * appends it under the root.
 */
#include "devtools/AXFixtureRecorder.hpp"

#include <vector>

#include "Veilo/AX.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::devtools {

namespace AXFixtureRecorder {

namespace {

namespace Attr = platform::AXAttribute;
namespace AX = veilo::AX;
using Node = veilo::AXFixture::Node;

// The window is depth 0, so an element at depth 120 is still recorded but its children are not.
// This bounds the recursion in node.
constexpr int maxRecordedDepth = 120;

bool isTextRole(const std::optional<std::string>& role) {
    return role == "AXTextField" || role == "AXTextArea" || role == "AXWebArea";
}

// Turns an empty string into an absent value, so the fixture does not tell an attribute that is
// missing from one that is empty.
std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

veilo::AXFixture::Rectangle rectangle(const platform::Rect& r) { return {r.minX(), r.minY(), r.size.width, r.size.height}; }

// The attribute is read as a URL object first, and as a plain string when that gives no absolute
// string.
std::optional<std::string> axURLString(const AX::Element& element) {
    if (auto url = AX::copyAttribute<platform::AXURL>(element, Attr::url); url && url->absoluteString) return url->absoluteString;
    return AX::copyAttribute<std::string>(element, Attr::url);
}

// What is read only for the focused element. Both maps are keyed by rangeKey, so a range asked for
// twice takes one entry.
struct Geometry {
    std::map<std::string, veilo::AXFixture::Rectangle> bounds;
    std::optional<std::map<std::string, std::string>> stringRanges;
    std::optional<std::string> fontName;
    std::optional<double> fontSize;
};

// For a secure field the text stays empty and length is 0, which also skips the range texts and
// the font below. Without a selection the caret counts as standing at the end of the text.
Geometry geometry(const AX::Element& element, bool secure) {
    Geometry g;
    const std::string text = secure ? std::string() : AX::stringValue(element).value_or(std::string());
    const platform::Text::UTF16Index index(text);
    const auto length = static_cast<std::int64_t>(index.utf16Length());
    std::int64_t caret = length;
    if (auto range = AX::selectedTextRange(element)) caret = range->location;

    // Asks for the caret, the character before it, the end of the text and the last character.
    // With a length of 5 and the caret at 3 these are {3,0}, {2,1}, {5,0} and {4,1}. The checks
    // drop ranges that fall outside the text, as when the caret lies beyond the value; an empty
    // text leaves only {0,0}.
    std::vector<platform::Range> boundsRanges;
    if (caret >= 0 && caret <= length) boundsRanges.push_back({caret, 0});
    if (caret > 0 && caret <= length) boundsRanges.push_back({caret - 1, 1});
    boundsRanges.push_back({length, 0});
    if (length > 0) boundsRanges.push_back({length - 1, 1});
    for (const auto& range : boundsRanges) {
        auto raw = AX::detail::rawCopyParameterized(element, platform::AXParameterizedAttribute::boundsForRange, platform::AXValue(range));
        if (!raw) continue;
        if (auto rect = raw->get<platform::Rect>()) g.bounds[veilo::AXFixture::rangeKey(range)] = rectangle(*rect);
    }

    // A password's text is never recorded, not even as a range read.
    if (!secure) {
        // The whole text before the caret, then the last 60, 40 and 20 units where that many
        // exist. A caret at 45 gives {0,45}, {5,40} and {25,20}.
        std::vector<platform::Range> stringRanges{{0, caret}};
        for (std::int64_t span : {60, 40, 20}) {
            if (caret >= span) stringRanges.push_back({caret - span, span});
        }
        std::map<std::string, std::string> texts;
        for (const auto& range : stringRanges) {
            auto raw = AX::detail::rawCopyParameterized(element, platform::AXParameterizedAttribute::stringForRange, platform::AXValue(range));
            if (!raw) continue;
            auto read = raw->get<std::string>();
            if (!read) continue;
            const bool inside = range.location >= 0 && range.length >= 0 && range.end() <= length;
            // An answer equal to the same slice of the value is dropped, since it can be derived
            // from the value. Only answers that differ, or whose range reaches outside the value,
            // are kept. The inside check must come first because it keeps the slice within the
            // text.
            if (inside && index.slice16(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.end())) == *read) continue;
            texts[veilo::AXFixture::rangeKey(range)] = *read;
        }
        if (!texts.empty()) g.stringRanges = std::move(texts);
    }

    if (length > 0) {
        // The font is taken from the character before the caret, or from the first one when there
        // is none before it: a caret at 5 reads {4,1}, a caret at 0 or 1 reads {0,1}.
        const std::int64_t at = caret < 2 ? 0 : caret - 1;
        if (auto font = AX::fontForRange({at, 1}, element)) {
            g.fontName = font->fontName;
            g.fontSize = font->pointSize;
        }
    }
    return g;
}

// State shared by one whole recursion: focused and the two flags are set before it starts, and
// node fills in focusedPath. An empty path means the root itself has focus, while an absent one
// means the focused element was not met.
struct Walk {
    std::optional<AX::Element> focused;
    std::optional<std::vector<std::int64_t>> focusedPath;
    bool flattenWebAreas = false;
    bool flattenTextAreas = false;
};

Node node(const AX::Element& element, Walk& walk, const std::vector<std::int64_t>& path, int depth, std::vector<AX::Element>& ancestors) {
    Node n;
    n.role = AX::copyAttribute<std::string>(element, Attr::role);
    // ancestors holds only the elements on the way from the root to here, so a child that points
    // back to one of them is recorded once more without children, and the recursion ends. An
    // element that merely appears under two parents is recorded in both places.
    const bool cycle = std::find(ancestors.begin(), ancestors.end(), element) != ancestors.end();
    const bool flattenedWebArea = walk.flattenWebAreas && n.role == "AXWebArea";
    const bool noChildren = cycle || flattenedWebArea || (walk.flattenTextAreas && n.role == "AXTextArea") || depth >= maxRecordedDepth;
    n.subrole = nonEmpty(AX::copyAttribute<std::string>(element, Attr::subrole));
    const bool secure = n.subrole == "AXSecureTextField";

    // A flattened web area that has focus still gets its path, but no caret geometry.
    if (walk.focused && *walk.focused == element) {
        walk.focusedPath = path;
        if (!flattenedWebArea) {
            auto g = geometry(element, secure);
            if (!g.bounds.empty()) n.bounds = std::move(g.bounds);
            n.stringRanges = std::move(g.stringRanges);
            n.fontName = std::move(g.fontName);
            n.fontSize = g.fontSize;
        }
    }
    if (isTextRole(n.role)) n.settable = AX::isValueSettable(element);
    if (!noChildren) {
        const auto children = AX::copyElements(element, Attr::children);
        if (!children.empty()) {
            n.children.emplace();
            // Pushed before the children are visited and popped after them, so siblings do not see
            // each other as ancestors.
            ancestors.push_back(element);
            for (std::size_t i = 0; i < children.size(); ++i) {
                auto childPath = path;
                childPath.push_back(static_cast<std::int64_t>(i));
                n.children->push_back(node(children[i], walk, childPath, depth + 1, ancestors));
            }
            ancestors.pop_back();
        }
    }
    if (!secure) n.value = nonEmpty(AX::stringValue(element));
    n.description = nonEmpty(AX::copyAttribute<std::string>(element, Attr::description));
    n.placeholder = nonEmpty(AX::copyAttribute<std::string>(element, Attr::placeholderValue));
    n.title = nonEmpty(AX::copyAttribute<std::string>(element, Attr::title));
    n.identifier = nonEmpty(AX::copyAttribute<std::string>(element, Attr::identifier));
    n.domIdentifier = nonEmpty(AX::copyAttribute<std::string>(element, Attr::domIdentifier));
    if (n.role == "AXWebArea") n.url = nonEmpty(axURLString(element));
    // The frame is recorded only when both position and size can be read.
    if (auto origin = AX::position(element)) {
        if (auto extent = AX::size(element)) n.frame = rectangle(platform::Rect{*origin, *extent});
    }
    return n;
}

}  // namespace

// Decodes one scalar at a time and copies the bytes of those it keeps.
std::string normalizedAppName(std::string_view name) {
    std::string kept;
    std::size_t at = 0;
    while (at < name.size()) {
        std::size_t length = 0;
        const char32_t scalar = platform::Text::scalarAt(name, at, &length);
        // A step of at least one byte keeps the loop moving when no scalar length is reported.
        if (length == 0) length = 1;
        if (!platform::Text::isDefaultIgnorable(scalar) && !platform::Text::isControl(scalar)) kept.append(name.substr(at, length));
        at += length;
    }
    // Trimming follows the removal, so a space that stood behind an invisible mark at the edge
    // goes too. The view points into kept, which must stay alive and unchanged until the return.
    std::string_view trimmed = kept;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
    return platform::Text::lowercased(trimmed);
}

std::optional<veilo::AXFixture> recordFrontmostWindow(std::optional<std::string> expectedApp, std::optional<std::string> expectedBundleID,
                                                      bool flattenWebAreas, bool flattenTextAreas) {
    auto api = platform::Accessibility::api();
    if (!api->isProcessTrusted(false)) return std::nullopt;
    const auto app = platform::Desktop::current()->workspace().frontmostApplication();
    if (!app) return std::nullopt;
    // When a bundle identifier is given it decides alone, and the expected name is not compared.
    if (expectedBundleID) {
        if (!app->bundleIdentifier || *app->bundleIdentifier != *expectedBundleID) return std::nullopt;
    } else if (expectedApp) {
        if (normalizedAppName(app->localizedName.value_or(std::string())) != normalizedAppName(*expectedApp)) return std::nullopt;
    }
    const auto appElement = api->applicationElement(app->processIdentifier);
    if (!appElement) return std::nullopt;
    const auto windowValue = AX::detail::rawCopyAttribute(*appElement, Attr::focusedWindow);
    if (!windowValue || !windowValue->is<AX::Element>()) return std::nullopt;
    const AX::Element window = *windowValue->get<AX::Element>();

    Walk walk;
    walk.focused = AX::systemWideFocusedElement();
    walk.flattenWebAreas = flattenWebAreas;
    walk.flattenTextAreas = flattenTextAreas;
    std::vector<AX::Element> ancestors;
    veilo::AXFixture fixture;
    fixture.axTree = node(window, walk, {}, 0, ancestors);

    // Keeps only where the selection starts; its length is not recorded.
    auto caretOf = [](const AX::Element& e) -> std::optional<std::int64_t> {
        if (auto range = AX::selectedTextRange(e)) return range->location;
        return std::nullopt;
    };
    if (walk.focusedPath) {
        fixture.focused = veilo::AXFixture::Focused{*walk.focusedPath, caretOf(*walk.focused)};
    } else if (walk.focused) {
        // A focused field outside the recorded tree (a sheet, a popover, a flattened or cut-off
        // part) is kept as the root's last child.
        auto owner = api->processIdentifier(*walk.focused);
        // The system-wide focus can belong to another process, and such an element is left out of
        // the fixture.
        if (owner && *owner == app->processIdentifier) {
            // The index the appended node will have, taken before it is added: with three children
            // in the root the path is {3}. The path and the later push_back must agree.
            const auto n = static_cast<std::int64_t>(fixture.axTree.children ? fixture.axTree.children->size() : 0);
            // A fresh Walk and an empty ancestor list let the element be recorded as a subtree of
            // its own, at depth 1 because it becomes a child of the root.
            Walk appended;
            appended.focused = walk.focused;
            appended.flattenWebAreas = flattenWebAreas;
            appended.flattenTextAreas = flattenTextAreas;
            std::vector<AX::Element> none;
            Node focusedNode = node(*walk.focused, appended, {n}, 1, none);
            if (!fixture.axTree.children) fixture.axTree.children.emplace();
            fixture.axTree.children->push_back(std::move(focusedNode));
            fixture.focused = veilo::AXFixture::Focused{{n}, caretOf(*walk.focused)};
        }
    }
    // The caller's name wins over the reported one, even when the application was matched by its
    // bundle identifier.
    fixture.app = expectedApp ? *expectedApp : app->localizedName.value_or(std::string());
    fixture.bundleID = app->bundleIdentifier;
    return fixture;
}

}  // namespace AXFixtureRecorder

}  // namespace marlow::devtools
