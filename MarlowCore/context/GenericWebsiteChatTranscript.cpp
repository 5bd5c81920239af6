/*
 * Searches the accessibility tree around the focused field for a stack of message rows and turns
 * it into left and right turns. Control starts in read, which climbs the field's ancestors and
 * hands each plausible group to readRows. That function looks breadth-first for a group whose
 * children line up as rows, and messageBody picks one text per row, trying several layouts in
 * turn. The frame returned with each text matters as much as its words, because the left edges of
 * those frames decide the side. A candidate fails as a whole when one row has no text or the edges
 * do not form two columns. No state is kept between calls.
 */
#include "MarlowCore/context/GenericWebsiteChatTranscript.hpp"

#include <algorithm>
#include <deque>

#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/context/GenericWebsiteObservation.hpp"
#include "MarlowCore/context/WebProviderSupport.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context::GenericWebsiteChatTranscript {

namespace {

namespace Text = platform::Text;
using platform::Rect;
using WebProviderSupport::finiteFrame;

// Counts visited elements per walk, not per row: messageBody may start several walks on one row,
// each with its own allowance.
constexpr std::size_t walkLimit = 100;

std::optional<Rect> usableFrame(const veilo::AXSourceElement& element) {
    auto frame = finiteFrame(element);
    if (!frame || frame->size.width <= 0 || frame->size.height <= 0) return std::nullopt;
    return frame;
}

// Edges are inclusive, so a rectangle contains an equal one.
bool contains(const Rect& outer, const Rect& inner) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY() && inner.maxY() <= outer.maxY();
}

// The smallest rectangle around both: x ranges 10 to 50 and 40 to 90 give x 10 and width 80.
Rect unionOf(const Rect& a, const Rect& b) {
    const double minX = std::min(a.minX(), b.minX()), minY = std::min(a.minY(), b.minY());
    const double maxX = std::max(a.maxX(), b.maxX()), maxY = std::max(a.maxY(), b.maxY());
    return Rect::make(minX, minY, maxX - minX, maxY - minY);
}

bool hasRole(const veilo::AXSourceElement& element, std::string_view role) { return element.role() == role; }

// Breadth-first from the element itself; `visit` decides for each visited element whether its
// children join the queue (it returns the children to queue).
template <class Visit>
void walk(const Element& start, std::size_t limit, Visit&& visit) {
    // The start element is visited too, so a row that is itself a text area or an image can match.
    std::deque<Element> queue{start};
    std::size_t visited = 0;
    while (!queue.empty() && visited < limit) {
        Element element = std::move(queue.front());
        queue.pop_front();
        // Counted before the null check, so null entries use up the limit as well.
        ++visited;
        if (!element) continue;
        visit(element, queue);
    }
}

// Follows groups and nothing else, so blocks below a list or a link are not reached.
void queueGroupChildren(const Element& element, std::deque<Element>& queue) {
    for (auto& child : element->children())
        if (child && hasRole(*child, "AXGroup")) queue.push_back(std::move(child));
}

std::string replacingReferences(std::string text) {
    static constexpr std::pair<std::string_view, std::string_view> references[] = {
        {"&#39;", "'"}, {"&quot;", "\""}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", " "},
    };
    for (const auto& [reference, character] : references) text = Text::replacingOccurrences(text, reference, character);
    return text;
}

// staticTexts does not look inside these roles, which keeps button captions and link texts out of
// message bodies.
bool isOpaqueControl(std::string_view role) {
    return role == "AXButton" || role == "AXLink" || role == "AXTextField" || role == "AXTextArea" || role == "AXPopUpButton" ||
           role == "AXCheckBox" || role == "AXRadioButton";
}

}  // namespace

std::string clean(std::string_view text) { return GenericWebsiteObservation::clean(text); }

std::string Result::context() const {
    std::vector<ChatTranscript::Turn> lines;
    // The size test comes first because the subtraction is unsigned and would wrap for fewer than
    // 12 turns. With 15 turns the loop starts at index 3.
    const std::size_t first = turns.size() > 12 ? turns.size() - 12 : 0;
    for (std::size_t i = first; i < turns.size(); ++i) {
        std::string body(Text::prefixGraphemes(turns[i].body, 600));
        lines.push_back(turns[i].isRight ? ChatTranscript::Turn::user(std::move(body)) : ChatTranscript::Turn::other(std::move(body)));
    }
    return ChatTranscript::render(lines);
}

std::vector<TextItem> textAreas(const Element& element) {
    std::vector<TextItem> out;
    walk(element, walkLimit, [&](const Element& e, std::deque<Element>& queue) {
        if (hasRole(*e, "AXTextArea")) {
            const auto frame = finiteFrame(*e);
            // Smaller text areas are ignored, so a tiny one beside the message does not break the
            // exactly-one test in messageBody.
            if (frame && frame->size.width >= 30 && frame->size.height >= 8) {
                std::string body = clean(e->stringValue().value_or(""));
                if (!body.empty()) out.push_back({std::move(body), *frame});
            }
        } else if (hasRole(*e, "AXGroup")) {
            for (auto& child : e->children()) queue.push_back(std::move(child));
        }
    });
    return out;
}

std::vector<TextItem> namedImages(const Element& element) {
    std::vector<TextItem> out;
    walk(element, walkLimit, [&](const Element& e, std::deque<Element>& queue) {
        if (hasRole(*e, "AXImage")) {
            if (const auto frame = usableFrame(*e)) {
                // The fallback goes by absence, not by emptiness: a description that is present
                // but empty ends the choice, and the image is then dropped.
                std::string name = e->axDescription().value_or(e->title().value_or(e->stringValue().value_or("")));
                // References are replaced before cleaning, so that spaces they produce are
                // collapsed with the rest.
                std::string body = clean(replacingReferences(std::move(name)));
                if (!body.empty()) out.push_back({std::move(body), *frame});
            }
        } else if (hasRole(*e, "AXGroup")) {
            for (auto& child : e->children()) queue.push_back(std::move(child));
        }
    });
    return out;
}

// Accepts a row only when exactly one group in it consists purely of static texts. Two such groups
// leave open which one is the message, so the answer is then nothing.
std::optional<TextItem> soleTextRegion(const Element& element) {
    std::vector<TextItem> regions;
    walk(element, walkLimit, [&](const Element& e, std::deque<Element>& queue) {
        const auto children = e->children();
        // The emptiness test is needed because all_of is true for an empty list, which would make
        // each childless group a region.
        const bool region = hasRole(*e, "AXGroup") && !children.empty() &&
                            std::all_of(children.begin(), children.end(), [](const Element& c) { return c && hasRole(*c, "AXStaticText"); });
        if (!region) {
            for (const auto& child : children)
                if (child && hasRole(*child, "AXGroup")) queue.push_back(child);
            return;
        }
        std::vector<std::string> texts;
        std::optional<Rect> frame;
        for (const auto& child : children) {
            const auto childFrame = usableFrame(*child);
            std::string text = clean(child->stringValue().value_or(""));
            // One child without a usable frame or text drops the whole region, so it does not
            // count towards the single one required.
            if (!childFrame || text.empty()) return;
            texts.push_back(std::move(text));
            frame = frame ? unionOf(*frame, *childFrame) : *childFrame;
        }
        regions.push_back({Text::joined(texts, " "), *frame});
    });
    if (regions.size() != 1) return std::nullopt;
    return regions.front();
}

std::vector<TextItem> staticTexts(const Element& element) {
    std::vector<TextItem> out;
    walk(element, walkLimit, [&](const Element& e, std::deque<Element>& queue) {
        const std::string role = e->role().value_or("");
        if (role == "AXStaticText") {
            auto value = e->stringValue();
            auto frame = usableFrame(*e);
            if (value && frame) {
                std::string text = clean(*value);
                if (Text::graphemeCount(text) >= 2) out.push_back({std::move(text), *frame});
                return;
            }
        }
        // A static text without a value or a usable frame also gets here, and its children are
        // searched instead.
        if (isOpaqueControl(role)) return;
        for (auto& child : e->children()) queue.push_back(std::move(child));
    });
    return out;
}

std::optional<TextItem> joinedText(const Element& element) {
    auto texts = staticTexts(element);
    if (texts.empty()) return std::nullopt;
    // Reading order: top edge first, then left edge. Tops are compared exactly, so the left edge
    // decides only between identical tops.
    std::stable_sort(texts.begin(), texts.end(), [](const TextItem& a, const TextItem& b) {
        if (a.frame.minY() != b.frame.minY()) return a.frame.minY() < b.frame.minY();
        return a.frame.minX() < b.frame.minX();
    });
    std::vector<std::string> pieces;
    Rect frame = texts.front().frame;
    for (const auto& t : texts) {
        pieces.push_back(t.body);
        frame = unionOf(frame, t.frame);
    }
    std::string body = clean(Text::joined(pieces, " "));
    if (body.empty()) return std::nullopt;
    return TextItem{std::move(body), frame};
}

// Tries layouts in a fixed order and returns the first hit: a sole text area, a sole named image
// in the last child, a sole text region, a large block followed by small ones, and last the
// topmost static text. Reordering them changes both the words and the frame that readRows uses to
// choose the side.
std::optional<TextItem> messageBody(const Element& row, bool imageBackedLog) {
    if (!row) return std::nullopt;
    if (auto areas = textAreas(row); areas.size() == 1) return areas.front();
    if (imageBackedLog) {
        const auto rowFrame = finiteFrame(*row);
        const auto children = row->children();
        if (rowFrame && children.size() >= 2 && children.back()) {
            const auto lastFrame = finiteFrame(*children.back());
            // The last child must take at least 35% of the row's width, for example 280 of 800, so
            // a small picture at the end of a row is not read as the message.
            if (lastFrame && lastFrame->size.width >= 0.35 * rowFrame->size.width)
                if (auto images = namedImages(children.back()); images.size() == 1) return images.front();
        }
    }
    if (auto region = soleTextRegion(row)) return region;

    std::optional<TextItem> block;
    walk(row, walkLimit, [&](const Element& e, std::deque<Element>& queue) {
        // walk has no early exit, so once a block is found the remaining queue is drained without
        // further work.
        if (block) return;
        struct Block {
            Element element;
            Rect frame;
        };
        std::vector<Block> blocks;
        for (const auto& child : e->children()) {
            if (!child || !hasRole(*child, "AXGroup")) continue;
            const auto frame = finiteFrame(*child);
            // Groups without readable static text are left out, so a picture-only group neither
            // leads nor blocks the pattern below.
            if (frame && !staticTexts(child).empty()) blocks.push_back({child, *frame});
        }
        if (blocks.size() >= 2) {
            const Rect& first = blocks.front().frame;
            // Each later block must be at most 22 high and start at least 8 below the first. If
            // the first ends at 140, a block 18 high at 150 passes and one at 145 fails. Blocks
            // stay in child order, so the first is first in the tree, not necessarily the highest.
            const bool trailing = std::all_of(blocks.begin() + 1, blocks.end(), [&](const Block& b) {
                return b.frame.size.height <= 22 && b.frame.minY() >= first.maxY() + 8;
            });
            if (trailing)
                if (auto joined = joinedText(blocks.front().element)) {
                    block = std::move(joined);
                    return;
                }
        }
        queueGroupChildren(e, queue);
    });
    if (block) return block;

    const auto texts = staticTexts(row);
    if (texts.empty()) return std::nullopt;
    // The strict comparison below keeps the earliest text found when several share the same top.
    const TextItem* top = &texts.front();
    for (const auto& t : texts)
        if (t.frame.minY() < top->frame.minY()) top = &t;
    return TextItem{clean(top->body), top->frame};
}

// Returns the first group that passes all tests, so a shallow container wins over one nested
// deeper. The panel's frame sets the size limits for rows, and the input's top edge sets how far
// down they may reach.
std::optional<Result> readRows(const Element& panel, const Rect& panelFrame, const Rect& input) {
    std::deque<Element> queue{panel};
    std::size_t examined = 0;
    while (!queue.empty() && examined < 400) {
        Element group = std::move(queue.front());
        queue.pop_front();
        ++examined;
        if (!group) continue;
        const auto children = group->children();
        struct Row {
            Element element;
            Rect frame;
        };
        std::vector<Row> rows;
        for (const auto& child : children) {
            if (!child || !hasRole(*child, "AXGroup")) continue;
            const auto frame = finiteFrame(*child);
            if (!frame) continue;
            // In a panel of 800 by 1000 a row must be at least 400 wide and 24 to 600 high, and
            // may reach at most 8 below the input's top edge. Children that do not fit are passed
            // over without ruling out the group.
            if (frame->size.width >= 0.5 * panelFrame.size.width && frame->size.height >= 24 &&
                frame->size.height <= 0.6 * panelFrame.size.height && frame->minY() >= panelFrame.minY() &&
                frame->maxY() <= input.minY() + 8)
                rows.push_back({child, *frame});
        }
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.frame.minY() < b.frame.minY(); });

        // A group with more than 20 fitting rows is not cut down but rejected, and the search goes
        // on among its children.
        bool container = rows.size() >= 2 && rows.size() <= 20;
        // Neighbouring rows may overlap by up to 12: after a row ending at 300, the next must
        // start at 288 or lower on the screen.
        for (std::size_t i = 1; container && i < rows.size(); ++i)
            if (rows[i].frame.minY() < rows[i - 1].frame.maxY() - 12) container = false;
        std::vector<TextItem> bodies;
        if (container) {
            const bool imageBackedLog = group->subrole() == "AXApplicationLog";
            for (const auto& row : rows) {
                auto body = messageBody(row.element, imageBackedLog);
                // A single unreadable row rejects the container, so a returned transcript has no
                // silent gaps between its rows.
                if (!body) {
                    container = false;
                    break;
                }
                bodies.push_back(std::move(*body));
            }
        }
        if (container) {
            double rowLeft = rows.front().frame.minX(), rowRight = rows.front().frame.maxX();
            for (const auto& row : rows) {
                rowLeft = std::min(rowLeft, row.frame.minX());
                rowRight = std::max(rowRight, row.frame.maxX());
            }
            const double span = rowRight - rowLeft;
            // Both values are left edges of bodies: rightMost is the largest left edge, not the
            // right side of a body.
            double leftMost = bodies.front().frame.minX(), rightMost = leftMost;
            for (const auto& body : bodies) {
                leftMost = std::min(leftMost, body.frame.minX());
                rightMost = std::max(rightMost, body.frame.minX());
            }
            // Demands two distinct columns. For rows from 0 to 800 the left edges must differ by
            // at least 200, the smallest may be at most 200 and the largest at least 280. A
            // conversation with texts on one side only is therefore not recognised.
            if (span >= 200 && rightMost - leftMost >= 0.25 * span && leftMost <= rowLeft + 0.25 * span &&
                rightMost >= rowLeft + 0.35 * span) {
                Result result;
                // Edges at 40 and 400 give a middle of 220, so the second body counts as right.
                // The spread required above ensures that each side gets at least one turn.
                const double middle = (leftMost + rightMost) / 2;
                for (auto& body : bodies) {
                    const bool isRight = body.frame.minX() > middle;
                    result.turns.push_back(Turn{std::move(body.body), body.frame, isRight});
                }
                return result;
            }
        }
        // Reached only when this group was rejected; its child groups then become candidates.
        for (const auto& child : children)
            if (child && hasRole(*child, "AXGroup")) queue.push_back(child);
    }
    return std::nullopt;
}

std::optional<Result> read(const Element& focused) {
    if (!focused) return std::nullopt;
    const auto input = finiteFrame(*focused);
    if (!input) return std::nullopt;
    Element ancestor = focused->parent();
    // Goes from the nearest ancestor outwards, so the conversation closest to the field is tried
    // first. Each ancestor uses up a hop, including those skipped below.
    for (int hops = 0; ancestor && hops < 35; ++hops, ancestor = ancestor->parent()) {
        if (!hasRole(*ancestor, "AXGroup")) continue;
        const auto frame = finiteFrame(*ancestor);
        // Ancestors that are too small, too large or do not enclose the field are skipped, but the
        // climb continues, since one further out may fit.
        if (!frame || frame->size.width < 200 || frame->size.width > 3000 || frame->size.height < 150 || frame->size.height > 1800 ||
            !contains(*frame, *input))
            continue;
        if (auto result = readRows(ancestor, *frame, *input)) return result;
    }
    return std::nullopt;
}

}  // namespace marlow::context::GenericWebsiteChatTranscript
