/*
 * Gathers the text around the focused field by walking the window's element tree and keeping what
 * lies in the same column as that field. extractContext passes the horizontal edges of the input
 * frame to the recursive collectBlocks, which appends each text it finds to one shared vector. The
 * result is then sorted from top to bottom, stripped of neighbouring repeats and joined with line
 * feeds. formatContext only trims the outcome, so the order and the line breaks are settled during
 * extraction.
 */
#include "MarlowCore/context/NotionContextProvider.hpp"

#include <algorithm>
#include <vector>

#include "MarlowCore/context/WebHosts.hpp"
#include "MarlowCore/context/WebProviderSupport.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace {

namespace Text = platform::Text;

const platform::Log& notionLog() {
    static const platform::Log instance("notion-ctx");
    return instance;
}

// One text area's trimmed, non-empty text with the top edge of its frame, which is the sort key in
// extractContext.
struct Block {
    double y;
    std::string text;
};

// An element with one of these roles is dropped along with everything below it, since
// collectBlocks returns before it visits the children.
bool isSkippedRole(std::string_view role) {
    return role == "AXScrollBar" || role == "AXMenuBar" || role == "AXMenu" || role == "AXPopover" || role == "AXSheet" ||
           role == "AXDialog" || role == "AXToolbar" || role == "AXOutline";
}

bool hasTextAreaDescendant(const veilo::AXSourceElement& element) {
    for (const auto& child : element.children()) {
        if (!child) continue;
        if (child->role() == "AXTextArea" || hasTextAreaDescendant(*child)) return true;
    }
    return false;
}

// Gathers the text of every block in the field's column, cutting off sizeable elements that lie
// outside it; tiny elements (less than 5 points either way) never cut their subtree off.
void collectBlocks(const AppContextProvider::Element& element, const AppContextProvider::Element& focused, double columnMin,
                   double columnMax, int depth, std::vector<Block>& blocks) {
    // The window starts at depth 0, so elements at depths 0 to 59 are read and anything deeper is
    // ignored.
    if (!element || depth > 59) return;
    // Leaves out the focused field and its subtree, so the text being typed there does not come
    // back as its own context.
    if (focused && element->isSameElement(*focused)) return;
    const std::string role = element->role().value_or("");
    if (isSkippedRole(role)) return;
    auto visitChildren = [&] {
        for (const auto& child : element->children()) collectBlocks(child, focused, columnMin, columnMax, depth + 1, blocks);
    };
    // An element without a usable frame cannot be placed in or out of the column, so its children
    // are judged by their own frames instead.
    const auto frame = WebProviderSupport::finiteFrame(*element);
    if (!frame || frame->size.width < 5 || frame->size.height < 5) {
        visitChildren();
        return;
    }
    // Touching edges still count as overlap: with a column from 100 to 500, an element from 500 to
    // 700 is read and one from 501 to 700 is cut off.
    if (frame->minX() > columnMax || frame->maxX() < columnMin) return;
    // Only the innermost text area supplies text. Taking the value of an area that contains others
    // could repeat what the nested ones give.
    if (role == "AXTextArea" && !hasTextAreaDescendant(*element)) {
        if (auto value = element->stringValue()) {
            const std::string_view trimmed = Text::trimmed(*value);
            if (!trimmed.empty()) {
                blocks.push_back({frame->minY(), std::string(trimmed)});
                return;
            }
        }
    }
    visitChildren();
}

}  // namespace

const NotionContextProvider& NotionContextProvider::instance() {
    static const NotionContextProvider reader;
    return reader;
}

const StringSet& NotionContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"notion.id"};
    return ids;
}

const StringSet& NotionContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::notion), std::string(WebHosts::notionSite)};
    return hosts;
}

const AppContextProvider::Overrides& NotionContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.apply.reconstructInlineFormat = true;
        o.apply.richReplaceViaNotionWebData = true;
        return o;
    }();
    return overrides;
}

std::string NotionContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const {
    std::vector<Block> blocks;
    collectBlocks(window, focused, inputFrame.minX(), inputFrame.maxX(), 0, blocks);
    // Stable, so blocks with the same top edge keep the order in which the tree walk met them.
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.y < b.y; });
    std::vector<std::string> kept;
    // Compares with the last kept block only: A, A, B, A becomes A, B, A, so a text that returns
    // further down the page is not lost.
    for (auto& block : blocks)
        if (kept.empty() || kept.back() != block.text) kept.push_back(std::move(block.text));
    std::string result = Text::joined(kept, "\n");
    notionLog().log("Notion extracted %ld blocks (%ld chars)", static_cast<std::int64_t>(kept.size()),
              static_cast<std::int64_t>(Text::graphemeCount(result)));
    return result;
}

std::string NotionContextProvider::formatContext(std::string_view raw) const { return std::string(Text::trimmed(raw)); }

}  // namespace marlow::context
