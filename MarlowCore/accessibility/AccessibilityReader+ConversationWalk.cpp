#include <algorithm>
#include <cmath>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/ReaderSupport.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/AXSnapshot.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

using readers::longerThan;

namespace {

namespace Text = platform::Text;

constexpr int maxPanelAncestors = 40;
constexpr double panelHeightFactor = 3;
constexpr int maxWalkDepth = 120;
constexpr std::size_t maxWalkCharacters = 5'000;
// Longer texts are taken once per walk; shorter ones (names, times, one-word replies) every time.
constexpr std::size_t dedupeAboveCharacters = 40;

constexpr std::string_view objectReplacement = "\xEF\xBF\xBC";

bool ownsDescription(std::string_view role) {
    return role == "AXStaticText" || role == "AXImage" || role == "AXGroup" || role == "AXCell";
}
bool ownsTitle(std::string_view role) { return role == "AXButton" || role == "AXLink"; }

// Only plain printable ASCII and ASCII white space need no look at the control-character set.
bool mayHoldControlCharacters(std::string_view text) {
    for (const unsigned char c : text) {
        if (c >= 0x80 || c == 0x7F) return true;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return true;
    }
    return false;
}

}  // namespace

const RoleSet& leafRoles() {
    static const RoleSet roles{"AXButton", "AXImage"};
    return roles;
}

const RoleSet& genericWebsiteControlRoles() {
    static const RoleSet roles{"AXButton",      "AXLink",     "AXImage",        "AXCheckBox", "AXRadioButton", "AXPopUpButton",
                               "AXComboBox",    "AXSearchField", "AXTextField", "AXTextArea", "AXTab"};
    return roles;
}

namespace {

veilo::AXSourceElementPtr walkedPanelRoot(const veilo::AXSourceElementPtr& focused, const platform::Rect& inputFrame) {
    veilo::AXSourceElementPtr ancestor = focused->parent();
    for (int examined = 1; ancestor && examined <= maxPanelAncestors; ++examined) {
        // A frame that cannot be read (or is not finite) is passed over.
        if (const auto frame = readers::finiteFrame(*ancestor)) {
            if (frame->minY() <= inputFrame.minY() - inputFrame.size.height &&
                frame->size.height >= panelHeightFactor * inputFrame.size.height)
                return ancestor;
        }
        if (examined == maxPanelAncestors) break;
        ancestor = ancestor->parent();
    }
    return nullptr;
}

}  // namespace

veilo::AXSourceElementPtr chatPanelRoot(const veilo::AXSourceElementPtr& focused, const platform::Rect& inputFrame) {
    if (!focused) return nullptr;
    // Live ancestors are read in one hand-off to the guard's worker.
    return veilo::AX::batchedWhen<veilo::AXSourceElementPtr>(focused->readsThroughGuard(), [focused, inputFrame] {
        return walkedPanelRoot(focused, inputFrame);
    });
}

void appendFragment(const std::optional<std::string>& text, double y, std::vector<Fragment>& fragments, SeenTexts& seen) {
    if (!text) return;
    // No line of a walked column may read as a marker; the ladder neutralises them in the joined walk.
    std::string cleaned = mayHoldControlCharacters(*text) ? stripControlChars(*text) : *text;
    const std::string_view trimmed = Text::trimmed(cleaned);
    if (trimmed.empty() || trimmed == objectReplacement) return;
    if (longerThan(trimmed, dedupeAboveCharacters)) {
        // Canonically equivalent spellings are the same text; the fragment keeps the text as read.
        if (!seen.insert(Text::nfc(trimmed)).second) return;
    }
    fragments.push_back({y, std::string(trimmed)});
}

void collectOrderedText(const veilo::AXSourceElementPtr& element, std::vector<Fragment>& fragments, SeenTexts& seen, XRange xRange,
                        double yLimit, double yFloor, bool ignoringRootValue, bool contentOnly, const veilo::AXSourceElementPtr& skip,
                        int depth) {
    if (!element || depth >= maxWalkDepth) return;
    if (skip && element->isSameElement(*skip)) return;
    const std::string role = element->role().value_or("unknown");
    if (columnSkippedRoles().contains(role)) return;
    if (contentOnly && genericWebsiteControlRoles().contains(role)) return;

    bool taken = true;
    double y = yLimit - 1;  // a text without a frame sits just above the band's lower edge
    if (const auto frame = readers::finiteFrame(*element)) {
        y = frame->minY();
        taken = frame->minX() <= xRange.upper && frame->maxX() >= xRange.lower && frame->minY() >= yFloor && frame->minY() < yLimit;
    }
    if (ignoringRootValue && depth == 0) taken = false;
    if (taken) {
        appendFragment(element->stringValue(), y, fragments, seen);
        if (ownsDescription(role)) appendFragment(element->axDescription(), y, fragments, seen);
        if (ownsTitle(role)) appendFragment(element->title(), y, fragments, seen);
    }
    if (leafRoles().contains(role)) return;
    // Children are visited even when the element's own texts lie outside the band.
    for (const auto& child : element->children())
        collectOrderedText(child, fragments, seen, xRange, yLimit, yFloor, ignoringRootValue, contentOnly, skip, depth + 1);
}

std::string extractOrderedColumnText(const veilo::AXSourceElementPtr& root, XRange xRange, double aboveY, double belowY,
                                     bool ignoringRootValue, bool contentOnly, const veilo::AXSourceElementPtr& excluding) {
    // A band without bounds places nothing (and its fragments could not be ordered).
    if (std::isnan(aboveY) || std::isnan(belowY)) return {};
    // A live tree is walked in one hand-off to the guard's worker, not one per read, over a
    // snapshot: the subtree's common attributes come in one call.
    const bool live = root && root->readsThroughGuard();
    std::vector<Fragment> fragments = veilo::AX::batchedWhen<std::vector<Fragment>>(live, [=] {
        std::vector<Fragment> collected;
        SeenTexts seen;
        // A recorded tree is walked as it is (a snapshot hands it back unchanged).
        veilo::AXSnapshot snapshot;
        collectOrderedText(snapshot.element(root), collected, seen, xRange, aboveY, belowY, ignoringRootValue, contentOnly, excluding, 0);
        return collected;
    });
    std::stable_sort(fragments.begin(), fragments.end(), [](const Fragment& a, const Fragment& b) { return a.y < b.y; });
    std::size_t bytes = 0;
    for (const auto& f : fragments) bytes += f.text.size() + 1;
    std::string joined;
    joined.reserve(bytes);
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += fragments[i].text;
    }
    // The part nearest the field is kept.
    if (joined.size() > maxWalkCharacters) return std::string(Text::suffixGraphemes(joined, maxWalkCharacters));
    return joined;
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
