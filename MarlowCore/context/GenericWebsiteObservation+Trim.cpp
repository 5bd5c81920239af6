/*
 * Processes finished observation text line by line, either shortening it to a budget or reducing
 * it to a form that can be compared. Both functions share one test for pinned lines but use it in
 * opposite ways: trim keeps those lines first, fingerprint leaves them out.
 */
#include "MarlowCore/context/GenericWebsiteObservation+Trim.hpp"

#include <algorithm>
#include <vector>

#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context::GenericWebsiteObservation {

namespace Text = platform::Text;

namespace {

bool isPinned(std::string_view line) { return line.starts_with("FOCUS|") || line.starts_with("OWN_TEXT|"); }

}  // namespace

std::string fingerprint(std::string_view block) {
    // Turns "AXButton(12,40)|Send" into "AXButton|Send", so scrolling alone does not change the
    // result.
    static const auto position = platform::Regex::make(R"(\(-?\d+,-?\d+\))");
    std::vector<std::string> kept;
    for (auto line : Text::components(block, std::string_view("\n"))) {
        if (isPinned(line)) continue;
        kept.push_back(position ? position->replacingAll(line, std::string_view()) : std::string(line));
    }
    return Text::joined(kept, "\n");
}

std::string trim(std::string_view block, std::ptrdiff_t maxChars) {
    if (static_cast<std::ptrdiff_t>(Text::graphemeCount(block)) <= maxChars) return std::string(block);
    const auto lines = Text::components(block, std::string_view("\n"));
    std::vector<std::string> pinned;
    std::vector<std::string_view> others;
    // Starts at 1 because the first line is the header, which head supplies again.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (isPinned(lines[i])) pinned.emplace_back(lines[i]);
        else others.push_back(lines[i]);
    }
    const std::string head = "WEBSITE_OBSERVATION\n" + Text::joined(pinned, "\n") + "\n";
    const std::ptrdiff_t room = maxChars - static_cast<std::ptrdiff_t>(Text::graphemeCount(head));
    // The pinned lines are never shortened, so they can use up the budget by themselves; the
    // result is then empty.
    if (room < 41) return {};
    // The lower part of the page survives first; a line that does not fit is skipped, and earlier,
    // shorter ones may still be taken.
    std::vector<std::string> kept;
    std::ptrdiff_t used = 0;
    for (auto it = others.rbegin(); it != others.rend(); ++it) {
        // The extra one pays for the line break that joins the lines.
        const auto cost = static_cast<std::ptrdiff_t>(Text::graphemeCount(*it)) + 1;
        if (used + cost > room) continue;
        used += cost;
        kept.emplace_back(*it);
    }
    if (kept.empty()) return {};
    // Lines were collected from the bottom up, so this restores page order.
    std::reverse(kept.begin(), kept.end());
    return head + Text::joined(kept, "\n");
}

}  // namespace marlow::context::GenericWebsiteObservation
