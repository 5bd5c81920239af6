/*
 * Builds a plain-text report on the focused element and its window. diagnoseFocused prints the raw
 * attributes first and then what getActiveInputText and visibleWindowText make of the same screen,
 * so the two can be compared. Two recursive walks follow, one over the focused subtree with frames
 * and range bounds, one over the window for elements that carry text. Both collect indented lines
 * up to a cap, and appendCapped prints the head of each list.
 */
#include "devtools/FocusDiagnostics.hpp"

#include <cmath>
#include <vector>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::accessibility::AccessibilityReader {

namespace {

namespace Attr = platform::AXAttribute;
namespace AX = veilo::AX;

// The walks visit depths 0 to 119 and return above that, which also ends them when elements form a
// loop.
constexpr int maxWalkDepth = 119;
// The collecting caps limit how many lines a walk gathers; the smaller shown caps limit what is
// printed. The difference feeds the count of further lines, which therefore cannot exceed 180 for
// the subtree and 340 for the window.
constexpr std::size_t maxSubtreeLines = 300;
constexpr std::size_t maxWindowLines = 400;
constexpr std::size_t shownSubtreeLines = 120;
constexpr std::size_t shownWindowLines = 60;

// Cuts by grapheme, so an accented letter or an emoji is not split in the middle.
std::string firstCharacters(std::string_view text, std::size_t count) { return std::string(platform::Text::prefixGraphemes(text, count)); }

std::string frameOf(const AX::Element& element) {
    auto origin = AX::position(element);
    auto extent = AX::size(element);
    if (!origin || !extent) return "?";
    return formatDiagnosticFrame(platform::Rect{*origin, *extent});
}

std::string roleOf(const AX::Element& element) { return AX::copyAttribute<std::string>(element, Attr::role).value_or("?"); }

// Adds one line for each visited element, parent before children, indented two spaces per level.
// The cap is tested on entry, so once 300 lines exist the remaining calls return without reading
// anything.
void dumpSubtreeWithCaps(const AX::Element& element, std::vector<std::string>& lines, int depth) {
    if (depth > maxWalkDepth || lines.size() >= maxSubtreeLines) return;
    const std::string role = roleOf(element);
    const std::string frame = frameOf(element);
    std::string caret;
    if (auto value = AX::stringValue(element); value && !value->empty()) {
        // The range covers the whole value and is counted in UTF-16 units, as accessibility ranges
        // are; a grapheme or byte count would ask for the wrong stretch.
        const auto length = static_cast<std::int64_t>(platform::Text::utf16Length(*value));
        caret = " value=\"" + firstCharacters(*value, 40) + "\" boundsForRange=";
        auto bounds = AX::boundsForRange({0, length}, element);
        caret += bounds ? formatDiagnosticFrame(*bounds) : "nil";
        if (auto range = AX::selectedTextRange(element))
            caret += " selRange=" + std::to_string(range->location) + "+" + std::to_string(range->length);
    }
    lines.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + "<" + role + " " + frame + ">" + caret);
    for (const auto& child : AX::copyElements(element, Attr::children)) dumpSubtreeWithCaps(child, lines, depth + 1);
}

// Elements without text add no line but their children are still visited, so the indentation can
// jump by several levels. The cap counts lines and not elements, so a window with little text is
// walked in full down to the depth limit.
void collectTextBearing(const AX::Element& element, std::vector<std::string>& lines, int depth) {
    if (depth > maxWalkDepth || lines.size() >= maxWindowLines) return;
    const std::string role = roleOf(element);
    const std::string value = AX::stringValue(element).value_or(std::string());
    const std::string description = AX::copyAttribute<std::string>(element, Attr::description).value_or(std::string());
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    // The value is preferred, and the description is shown only when the value is empty or
    // missing.
    if (!value.empty()) lines.push_back(indent + "<" + role + "> value=\"" + firstCharacters(value, 80) + "\"");
    else if (!description.empty()) lines.push_back(indent + "<" + role + "> desc=\"" + firstCharacters(description, 80) + "\"");
    for (const auto& child : AX::copyElements(element, Attr::children)) collectTextBearing(child, lines, depth + 1);
}

void appendCapped(std::string& report, const std::vector<std::string>& lines, std::size_t shown) {
    // The minimum keeps the end iterator inside a list shorter than the shown count.
    std::vector<std::string> head(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(shown, lines.size())));
    report += platform::Text::joined(head, "\n");
    // Counts the collected lines that are not printed: 300 lines with 120 shown give 180 more.
    // Where a walk stopped at its cap, the tree may hold more than that.
    if (lines.size() > shown) report += "\n\u2026 (" + std::to_string(lines.size() - shown) + " more)";
    report += "\n";
}

}  // namespace

std::string formatDiagnosticFrame(const platform::Rect& frame) {
    const double values[] = {frame.minX(), frame.minY(), frame.size.width, frame.size.height};
    std::int64_t whole[4];
    for (int i = 0; i < 4; ++i) {
        // Beyond what a whole number holds, or not a number at all: the frame is unknown.
        if (!std::isfinite(values[i]) || std::fabs(values[i]) >= 9.0e18) return "?";
        // The conversion drops the fraction towards zero, so an origin of 10.7, -0.5 with size
        // 300.9 by 20 prints as "10,0 300x20". The check above must come first, because converting
        // a double that does not fit a 64-bit integer is undefined.
        whole[i] = static_cast<std::int64_t>(values[i]);
    }
    return std::to_string(whole[0]) + "," + std::to_string(whole[1]) + " " + std::to_string(whole[2]) + "x" + std::to_string(whole[3]);
}

// Missing trust or a missing application does not stop the report; both just show in its header.
// Only a missing focused element ends it early.
std::string diagnoseFocused() {
    auto desktop = platform::Desktop::current();
    const auto app = desktop->workspace().frontmostApplication();
    const bool trusted = desktop->accessibility().isProcessTrusted(false);
    std::string report = std::string("=== AX DIAGNOSE (trusted=") + (trusted ? "true" : "false") + ") app=" +
                         (app && app->localizedName ? *app->localizedName : std::string()) + " ===\n";
    const auto focused = AX::systemWideFocusedElement();
    if (!focused) return report + "no system-wide focused element\n";

    report += "focused role=" + roleOf(*focused) + " frame=" + frameOf(*focused) + "\n";
    report += "attrs=" + platform::Text::joined(AX::attributeNames(*focused), ",") + "\n";
    if (auto value = AX::stringValue(*focused)) {
        // This length counts graphemes, while the selection below counts UTF-16 units, so the
        // caret location can be larger than len: a single thumbs-up emoji has len=1 and a caret
        // after it at 2.
        report += "AXValue: len=" + std::to_string(platform::Text::graphemeCount(*value)) + " \"" + firstCharacters(*value, 120) + "\"\n";
    } else {
        report += "AXValue: <nil>\n";
    }
    if (auto range = AX::selectedTextRange(*focused)) {
        report += "selectedTextRange: loc=" + std::to_string(range->location) + " len=" + std::to_string(range->length) + "\n";
        // Asks the element itself for the text before the caret instead of cutting the value, so a
        // disagreement between the two shows. The report writes <nil> for a failed read and empty
        // quotes for an empty answer.
        auto before = AX::stringForRange({0, range->location}, *focused);
        report += "stringForRange(0..<" + std::to_string(range->location) + "): " + (before ? "\"" + *before + "\"" : std::string("<nil>")) + "\n";
    } else {
        report += "selectedTextRange: <nil>\n";
    }
    auto selected = AX::copyAttribute<std::string>(*focused, Attr::selectedText);
    report += "selectedText: " + (selected ? "\"" + *selected + "\"" : std::string("<nil>")) + "\n";
    report += "--- getActiveInputText() -> \"" + getActiveInputText() + "\"\n";
    // Stays empty when there is no frontmost application, when it is this process, or when it
    // reports no focused window. The window text is then printed as empty and the last section
    // says there is no window.
    std::optional<AX::Element> window;
    if (app && app->processIdentifier != AX::selfPid()) {
        if (auto appElement = desktop->accessibility().applicationElement(app->processIdentifier))
            window = AX::copyElement(*appElement, Attr::focusedWindow);
    }
    std::string windowText;
    if (window) {
        // As the live reading does: the band above a field from the screen, a page that no reader
        // knows from its own window only. Identities learned here are not recorded.
        const TextRecognitionStep screen = [](platform::Rect rect) { return ocrScreenRegion(rect, false, 0, 0); };
        windowText = visibleWindowText(veilo::liveAXElement(*window), veilo::liveAXElement(*focused),
                                       app && app->localizedName ? *app->localizedName : std::string(), app->bundleIdentifier,
                                       app->bundleURL, screen, windowOnlyRecognition(*window),
                                       [](std::optional<std::string>, std::optional<std::string>) {});
    }
    report += "--- getVisibleWindowText() -> \"" + firstCharacters(windowText, 200) + "\"\n";

    report += "--- focused subtree (frames + caret caps) ---\n";
    std::vector<std::string> subtree;
    // Starts at depth 0 on the focused element, so the indentation is relative to it and not to
    // the window.
    dumpSubtreeWithCaps(*focused, subtree, 0);
    appendCapped(report, subtree, shownSubtreeLines);

    report += "--- text-bearing elements in focused window ---\n";
    if (window) {
        std::vector<std::string> texts;
        collectTextBearing(*window, texts, 0);
        appendCapped(report, texts, shownWindowLines);
    } else {
        report += "no focused window\n";
    }
    return report;
}

}  // namespace marlow::accessibility::AccessibilityReader
