/*
 * Describes the web page around the focused field as a block of text lines within a fixed budget.
 * read climbs to the enclosing web area, remembering the ancestors on the way, then walks down
 * from there and collects visible texts and controls. These are ranked by kind and closeness to
 * the field, picked while they fit, and put back into page order. If the page yields hardly any
 * text, the recognition callback is asked about the areas above and below the field, and its
 * answer replaces the collected items. All working state is local to one call.
 */
#include "MarlowCore/context/GenericWebsiteObservation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

#include "MarlowCore/context/WebProviderSupport.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace GenericWebsiteObservation {

namespace {

namespace Text = platform::Text;
using WebProviderSupport::finiteFrame;

// Measured in graphemes and covering the whole block, header lines included.
constexpr std::size_t budget = 1750;
constexpr std::size_t maxAncestors = 40;
constexpr std::size_t maxVisits = 600;

struct Item {
    std::string text;
    platform::Rect frame;
    // Index in the ancestor chain of the closest ancestor shared with the field: 0 is the field's
    // parent, and larger means further away.
    std::size_t proximity = 0;
    // False for controls and for images with short text; such items rank behind all real page
    // text.
    bool content = false;
    // Visit number, used to order items that share the same top edge.
    std::size_t order = 0;
    std::size_t length = 0;  // characters of `text`
};

bool isTextRole(std::string_view role) {
    return role == "AXStaticText" || role == "AXTextArea" || role == "AXTextField" || role == "AXImage";
}

bool isControlRole(std::string_view role) {
    return role == "AXButton" || role == "AXLink" || role == "AXPopUpButton" || role == "AXMenuItem";
}

// Takes the first attribute that is present, even if it is empty.
std::string label(const veilo::AXSourceElement& element) {
    if (auto v = element.placeholderValue()) return *v;
    if (auto v = element.axDescription()) return *v;
    if (auto v = element.title()) return *v;
    return {};
}

double midX(const platform::Rect& r) { return r.origin.x + r.size.width / 2; }
double midY(const platform::Rect& r) { return r.origin.y + r.size.height / 2; }

// Whole percent, truncated toward zero; bounded so that no frame can overflow the conversion.
std::int64_t percent(double offset, double extent) {
    // An extent below 1 counts as 1, which avoids dividing by zero. An offset of 150 in 400 gives
    // 37.
    const double value = std::trunc(offset / std::max(extent, 1.0) * 100.0);
    return static_cast<std::int64_t>(std::clamp(value, -1e12, 1e12));
}

std::string prefix(std::string_view text, std::size_t characters) { return std::string(Text::prefixGraphemes(text, characters)); }

}  // namespace

std::string noRecognition(platform::Rect) { return {}; }

std::string clean(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, i, &length);
        // A length of zero would stall the loop, so at least one byte is consumed each round.
        if (length == 0) length = 1;
        if (Text::isWhitespace(c)) {
            // A space is noted only after some output and written only before the next visible
            // character, which drops both leading and trailing whitespace.
            pendingSpace = !out.empty();
        } else {
            if (pendingSpace) out += ' ';
            pendingSpace = false;
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string read(const veilo::AXSourceElementPtr& focused, const std::vector<std::string>& ownTexts, const Recognition& ocr) {
    if (!focused) return {};
    std::vector<veilo::AXSourceElementPtr> chain;
    for (auto element = focused->parent(); element && chain.size() < maxAncestors; element = element->parent()) {
        chain.push_back(element);
        if (element->role() == "AXWebArea") break;
    }
    // The climb can also end at the root or at the ancestor limit; without a web area at the end
    // of the chain there is nothing to measure against.
    if (chain.empty() || chain.back()->role() != "AXWebArea") return {};
    const auto& webArea = chain.back();
    const auto areaFrame = finiteFrame(*webArea);
    const auto fieldFrame = finiteFrame(*focused);
    if (!areaFrame || !fieldFrame) return {};

    struct Entry {
        veilo::AXSourceElementPtr element;
        std::size_t proximity;
        bool insideControl;
    };
    std::deque<Entry> queue{{webArea, chain.size(), false}};
    std::vector<Item> items;
    std::size_t visits = 0;
    while (!queue.empty() && visits < maxVisits) {
        Entry entry = std::move(queue.front());
        queue.pop_front();
        ++visits;
        const auto& element = entry.element;
        // Skipping the field here also skips its subtree, so the draft is not reported as page
        // text.
        if (!element || element->isSameElement(*focused)) continue;
        std::size_t proximity = entry.proximity;
        // An element on the chain takes its own index, and others inherit their parent's. With the
        // chain group, main, web area, a sibling of the field gets 0 and a text elsewhere under
        // main gets 1.
        for (std::size_t k = 0; k < chain.size(); ++k)
            if (element->isSameElement(*chain[k])) {
                proximity = k;
                break;
            }
        const std::string role = element->role().value_or("");
        const bool control = isControlRole(role);
        // A control is reported as one line; texts and controls nested in it are not listed again.
        if (!entry.insideControl && (isTextRole(role) || control)) {
            if (const auto frame = finiteFrame(*element)) {
                // Items must overlap the web area by more than 3 in both directions, which leaves
                // out content scrolled out of view.
                const double overlapWidth = std::min(frame->maxX(), areaFrame->maxX()) - std::max(frame->minX(), areaFrame->minX());
                const double overlapHeight = std::min(frame->maxY(), areaFrame->maxY()) - std::max(frame->minY(), areaFrame->minY());
                if (overlapWidth > 3 && overlapHeight > 3) {
                    const std::string value = clean(element->stringValue().value_or(""));
                    const std::string name = clean(label(*element));
                    const std::string& text = value.empty() ? name : value;
                    if (!text.empty()) {
                        std::string line = role + "(" + std::to_string(percent(midX(*frame) - areaFrame->minX(), areaFrame->size.width)) + "," +
                                           std::to_string(percent(midY(*frame) - areaFrame->minY(), areaFrame->size.height)) + ")";
                        // The name is added only when it says something beyond the text, as in
                        // "AXTextField(50,10) name=Search|shoes".
                        if (!name.empty() && name != text) line += " name=" + prefix(name, 80);
                        line += "|" + prefix(text, 500);
                        const bool content =
                            control ? false : (role == "AXImage" ? Text::graphemeCount(text) > 25 : true);
                        // Measured before the line is moved into the item on the next line.
                        const std::size_t length = Text::graphemeCount(line);
                        items.push_back(Item{std::move(line), *frame, proximity, content, visits, length});
                    }
                }
            }
        }
        for (auto& child : element->children()) queue.push_back({std::move(child), proximity, entry.insideControl || control});
    }

    std::vector<std::string> header{"WEBSITE_OBSERVATION"};
    header.push_back("FOCUS|" + focused->role().value_or("") + " " + prefix(clean(label(*focused)), 100));
    const std::size_t firstOwn = ownTexts.size() > 2 ? ownTexts.size() - 2 : 0;
    for (std::size_t i = firstOwn; i < ownTexts.size(); ++i) header.push_back("OWN_TEXT|" + prefix(clean(ownTexts[i]), 180));
    const std::string head = Text::joined(header, "\n");
    const std::size_t headLength = Text::graphemeCount(head);

    const double fieldMid = midY(*fieldFrame);
    // Holds pointers into items, so that vector must not grow from here on.
    std::vector<const Item*> ranked;
    ranked.reserve(items.size());
    for (const auto& item : items) ranked.push_back(&item);
    // Page text comes before controls, then items sharing a nearer ancestor with the field, then
    // those vertically closer to its middle.
    std::stable_sort(ranked.begin(), ranked.end(), [&](const Item* a, const Item* b) {
        if (a->content != b->content) return a->content;
        if (a->proximity != b->proximity) return a->proximity < b->proximity;
        return std::abs(midY(a->frame) - fieldMid) < std::abs(midY(b->frame) - fieldMid);
    });
    // One character is reserved for the break after the header. The comparison guards the unsigned
    // subtraction against wrapping.
    std::size_t remaining = budget > headLength + 1 ? budget - headLength - 1 : 0;
    std::vector<const Item*> taken;
    for (const auto* item : ranked) {
        if (item->length + 1 > remaining) continue;  // a shorter item behind it may still fit
        remaining -= item->length + 1;
        taken.push_back(item);
    }
    // Ranking only decided what is kept; the output runs from top to bottom.
    std::stable_sort(taken.begin(), taken.end(), [](const Item* a, const Item* b) {
        if (a->frame.minY() != b->frame.minY()) return a->frame.minY() < b->frame.minY();
        return a->order < b->order;
    });

    std::vector<std::string> body;
    // Adds up all collected content lines, including those that did not fit, and counts their role
    // and position prefixes too.
    std::size_t contentLength = 0;
    for (const auto& item : items)
        if (item.content) contentLength += item.length;
    if (contentLength < 80 && ocr) {
        std::vector<platform::Rect> regions;
        // The two strips span the web area's width and leave out the field itself. Strips no more
        // than 10 high are not worth recognising.
        const double above = std::max(fieldFrame->minY() - areaFrame->minY(), 0.0);
        const double below = std::max(areaFrame->maxY() - fieldFrame->maxY(), 0.0);
        if (above > 10) regions.push_back(platform::Rect::make(areaFrame->minX(), areaFrame->minY(), areaFrame->size.width, above));
        if (below > 10) regions.push_back(platform::Rect::make(areaFrame->minX(), fieldFrame->maxY(), areaFrame->size.width, below));
        std::vector<std::string> recognised;
        for (const auto& region : regions)
            if (std::string text = clean(ocr(region)); !text.empty()) recognised.push_back(std::move(text));
        if (!recognised.empty()) {
            // Two lines need ten of the reserved characters: two "OCR|" marks and two line breaks.
            // With a header of 138 characters, 1600 remain, or 800 for each of two texts.
            const std::size_t room = budget > headLength + 12 ? budget - headLength - 12 : 0;
            const std::size_t per = room / recognised.size();
            // Keeps the end of each recognised text when it is too long.
            for (const auto& text : recognised) body.push_back("OCR|" + std::string(Text::suffixGraphemes(text, per)));
        }
    }
    // Items are used only when recognition added nothing, so the two sources are not mixed.
    if (body.empty())
        for (const auto* item : taken) body.push_back(item->text);
    if (body.empty()) return {};
    return head + "\n" + Text::joined(body, "\n");
}

}  // namespace GenericWebsiteObservation

}  // namespace marlow::context
