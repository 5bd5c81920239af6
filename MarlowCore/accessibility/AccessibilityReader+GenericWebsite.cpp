#include <algorithm>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/ReaderSupport.hpp"
#include "MarlowCore/context/GenericWebsiteChatTranscript.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

namespace {

namespace Text = platform::Text;

constexpr int maxWebAreaElements = 40;
constexpr double minWebsiteColumnWidth = 50;
// A band shorter than this is not worth a screen capture.
constexpr double minRecognisedBand = 10;
constexpr std::size_t excerptCharacters = 850;

}  // namespace

veilo::AXSourceElementPtr webContentArea(const veilo::AXSourceElementPtr& element) {
    veilo::AXSourceElementPtr answer;
    veilo::AXSourceElementPtr current = element;
    for (int examined = 1; current && examined <= maxWebAreaElements; ++examined) {
        // The outermost web area wins: an embedded frame's own area gives way to the page's.
        if (current->role() == "AXWebArea") answer = current;
        if (examined == maxWebAreaElements) break;
        current = current->parent();
    }
    return answer;
}

std::string genericWebsiteContext(const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& focused,
                                  const platform::Rect& inputFrame, const TextRecognitionStep& ocr) {
    if (auto chat = context::GenericWebsiteChatTranscript::read(focused)) return chat->context();
    if (!readers::isFinite(inputFrame)) return {};

    veilo::AXSourceElementPtr root = webContentArea(focused);
    if (!root) root = window;
    if (!root) return {};
    std::optional<platform::Rect> area = readers::finiteFrame(*root);
    if (!area && window) area = readers::finiteFrame(*window);
    if (!area) return {};

    const double left = std::max(inputFrame.minX(), area->minX());
    const double right = std::min(inputFrame.maxX(), area->maxX());
    if (!(right - left > minWebsiteColumnWidth)) return {};
    const XRange column{left, right};

    // The page's text names no speaker: no line of it may read as a marker, even after the cuts below.
    // The root's own value (often the whole page) and the page's controls stay out of both bands.
    std::string above =
        unattributedTextCleanup(extractOrderedColumnText(root, column, inputFrame.minY(), area->minY(), true, true, focused));
    std::string below =
        unattributedTextCleanup(extractOrderedColumnText(root, column, area->maxY(), inputFrame.maxY(), true, true, focused));

    auto recognise = [&](platform::Rect rect) { return ocr ? unattributedTextCleanup(ocr(rect)) : std::string(); };
    if (above.empty() && inputFrame.minY() - area->minY() > minRecognisedBand)
        above = recognise(platform::Rect::make(left, area->minY(), right - left, inputFrame.minY() - area->minY()));
    if (below.empty() && area->maxY() - inputFrame.maxY() > minRecognisedBand)
        below = recognise(platform::Rect::make(left, inputFrame.maxY(), right - left, area->maxY() - inputFrame.maxY()));

    std::string joined;
    if (!above.empty()) joined = Text::suffixGraphemes(above, excerptCharacters);
    if (!below.empty()) {
        if (!joined.empty()) joined += '\n';
        joined += Text::prefixGraphemes(below, excerptCharacters);
    }
    return unattributedTextCleanup(joined);
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
