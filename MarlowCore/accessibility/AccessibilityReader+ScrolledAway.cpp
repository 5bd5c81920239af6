#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/ReaderSupport.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

namespace {

using profiles::LatestMessageVisibilityPolicy;

// Labels of the buttons chat clients show while newer messages are out of view.
constexpr std::array<std::string_view, 6> jumpPhrases{"most recent message", "jump to latest",    "jump to recent",
                                                      "scroll to bottom",    "go to most recent", "latest message"};
constexpr int maxScrolledAwayDepth = 100;
constexpr double minInputWidth = 50;
// Message rows start at most this far left of the input and at most this far right of its left edge.
constexpr double rowBandBefore = 40;
constexpr double rowBandAfter = 300;
// A row with text that is less tall than this is collapsed (its messages are not laid out).
constexpr double minVisibleRowHeight = 5;
constexpr double minCollapsedRowWidth = 5;

bool isJumpLabel(std::string_view title, std::string_view description) {
    std::string label(title);
    label += ' ';
    label += description;
    const std::string lower = platform::Text::lowercased(label);
    return std::ranges::any_of(jumpPhrases, [&](std::string_view phrase) { return platform::Text::contains(lower, phrase); });
}

// One walk over a window: the evidence for and against newer messages being out of view.
struct ScrollEvidence {
    ScrollEvidence(const veilo::AXSourceElementPtr& focused, platform::Rect input, LatestMessageVisibilityPolicy policy)
        : focused(focused), input(input), policy(policy) {}

    const veilo::AXSourceElementPtr& focused;
    platform::Rect input;
    LatestMessageVisibilityPolicy policy;

    bool found = false;
    std::optional<double> lowestRowTop;
    std::vector<double> collapsedRowTops;

    void walk(const veilo::AXSourceElementPtr& element, int depth) {
        if (!element || depth >= maxScrolledAwayDepth) return;
        // The field and its subtree are not part of the conversation.
        if (focused && element->isSameElement(*focused)) return;
        const auto role = element->role();
        if (role == "AXButton" && isJumpLabel(element->title().value_or(""), element->axDescription().value_or(""))) found = true;
        if (policy != LatestMessageVisibilityPolicy::jumpButton) noteRow(*element);
        for (const auto& child : element->children()) walk(child, depth + 1);
    }

    void noteRow(const veilo::AXSourceElement& element) {
        const auto frame = element.frame();
        if (!frame) return;
        // Written as "not outside" tests so that a frame with a non-finite number never counts.
        if (!(frame->minY() < input.maxY())) return;
        if (!(frame->minX() >= input.minX() - rowBandBefore && frame->minX() <= input.minX() + rowBandAfter)) return;
        const auto value = element.stringValue();
        if (!value || platform::Text::trimmed(*value).empty()) return;
        if (frame->size.height >= minVisibleRowHeight) {
            lowestRowTop = lowestRowTop ? std::max(*lowestRowTop, frame->minY()) : frame->minY();
        } else if (policy == LatestMessageVisibilityPolicy::jumpButtonOrCollapsedRows && frame->size.width >= minCollapsedRowWidth) {
            collapsedRowTops.push_back(frame->minY());
        }
    }
};

}  // namespace

std::optional<bool> isScrolledAwayFromLatest(const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& focused,
                                             std::optional<std::string_view> bundleID) {
    if (!focused) return std::nullopt;
    const auto input = focused->frame();
    if (!input || !(input->size.width > minInputWidth)) return std::nullopt;
    const auto policy = context::AppContextRegistry::profile(bundleID).visibility.latestMessagePolicy;

    ScrollEvidence evidence(focused, *input, policy);
    evidence.walk(window, 0);

    if (evidence.found) return true;
    if (policy == LatestMessageVisibilityPolicy::jumpButtonOrCollapsedRows && evidence.lowestRowTop) {
        const double lowest = *evidence.lowestRowTop;
        // A collapsed row at or below the lowest visible row hides the newer messages.
        return std::ranges::any_of(evidence.collapsedRowTops, [&](double top) { return top >= lowest; });
    }
    if (policy == LatestMessageVisibilityPolicy::jumpButtonOrVisibleRows && evidence.lowestRowTop) return false;
    return std::nullopt;
}

std::optional<bool> isScrolledAwayFromLatest() {
    const auto app = readers::frontmostApplication();
    if (!app || app->processIdentifier == veilo::AX::selfPid()) return std::nullopt;
    auto element = platform::Accessibility::api()->applicationElement(app->processIdentifier);
    if (!element) return std::nullopt;
    auto window = veilo::AX::copyElement(*element, platform::AXAttribute::focusedWindow);
    if (!window) return std::nullopt;
    veilo::AXSourceElementPtr focused;
    if (auto f = veilo::AX::systemWideFocusedElement()) focused = veilo::liveAXElement(*f);
    return isScrolledAwayFromLatest(veilo::liveAXElement(*window), focused, app->bundleIdentifier);
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
