/*
 * Turns the conversation around a reply draft on an Outlook web page into a transcript, working
 * from the page's accessibility tree. extractContext first looks for the conversation list, splits
 * it into message units and makes a turn from each sender and body. Where that yields nothing, it
 * gathers quoted text near the field and has the desktop Outlook reader parse it.
 * formatDocumentBody tries a quote in the compose body before either. The user's identity is
 * worked out anew from the window for each extraction and decides which turns are marked [USER];
 * no result is kept between calls.
 */
#include "MarlowCore/context/OutlookWebContextProvider.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/context/WebHosts.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace Mail = MailReaderSupport;
using platform::Regex;

namespace {

constexpr int owaWalkDepth = 120;
constexpr int owaQuoteDepth = 40;
constexpr int owaPageTextDepth = 60;
// An element without a frame gets the largest double: as an area it loses to any real one, as a
// height it sorts last.
constexpr double owaNoFrame = std::numeric_limits<double>::max();

const platform::Log& owaLog() {
    static const platform::Log log("outlookweb-ctx");
    return log;
}

bool owaIsTimeTextElement(const Mail::Element& e) {
    if (e->role() != "AXStaticText") return false;
    const auto value = e->stringValue();
    return value && OutlookWebContextProvider::isTimeText(*value);
}

// The key of the best conversation list so far, compared key by key.
struct OwaCandidate {
    // The defaults are the worst value of each key, so the first real candidate, which has at
    // least one timed child, beats the empty start.
    bool containsFocus = false;
    bool countLabel = false;
    std::size_t timedChildren = 0;
    double area = owaNoFrame;
    std::size_t position = std::numeric_limits<std::size_t>::max();
    Mail::Element element;

    // The first key that differs decides: a group holding the focus with 2 timed children beats
    // one without it that has 30. Positions are unique, so two candidates never tie.
    bool betterThan(const OwaCandidate& other) const {
        if (containsFocus != other.containsFocus) return containsFocus;
        if (countLabel != other.countLabel) return countLabel;
        if (timedChildren != other.timedChildren) return timedChildren > other.timedChildren;
        if (area != other.area) return area < other.area;
        return position < other.position;
    }
};

struct OwaGroupSearch {
    Mail::Element enclosing;
    std::optional<platform::Rect> reference;
    std::size_t counter = 0;
    OwaCandidate best;

    // The time flag and the focus flag of the element's subtree.
    std::pair<bool, bool> visit(const Mail::Element& element, int depth) {
        static const Regex countLabel = Mail::bounded(R"(^\d+\s+\p{L}+$)");
        const std::size_t position = counter++;
        const bool timeText = owaIsTimeTextElement(element);
        bool focus = enclosing && element->isSameElement(*enclosing);
        if (depth >= owaWalkDepth) return {timeText, focus};
        std::size_t timed = 0;
        for (const auto& child : element->children()) {
            if (!child) continue;
            const auto [childTime, childFocus] = visit(child, depth + 1);
            // A child counts once however many timestamps are in it. A list of five messages
            // therefore counts 5, while a wrapper whose only child is that list counts 1.
            if (childTime) ++timed;
            focus = focus || childFocus;
        }
        const std::string role = Mail::roleOf(element);
        if ((role == "AXGroup" || role == "AXList") && timed > 0) {
            const auto frame = element->frame();
            // A list beside the field (folders, the message list) is not the conversation.
            const bool besideField = frame && reference && frame->maxX() <= reference->minX() + 8;
            if (!besideField) {
                OwaCandidate candidate;
                candidate.containsFocus = focus || !enclosing;
                auto label = element->title();
                if (!label) label = element->axDescription();
                if (label) {
                    const std::string_view trimmed = Text::trimmed(*label);
                    candidate.countLabel = Text::graphemeCount(trimmed) <= 40 && Mail::firstMatch(countLabel, trimmed).has_value();
                }
                candidate.timedChildren = timed;
                candidate.area = frame ? frame->size.width * frame->size.height : owaNoFrame;
                candidate.position = position;
                candidate.element = element;
                if (candidate.betterThan(best)) best = std::move(candidate);
            }
        }
        return {timed > 0 || timeText, focus};
    }
};

// Roles whose subtree is never part of a message body.
bool owaSkipsSubtree(std::string_view role) {
    // Text fields are among them, so words typed into a draft do not enter a message body.
    // std::less<> allows the lookup by string_view without building a string.
    static const std::set<std::string, std::less<>> roles{"AXButton",  "AXCheckBox", "AXPopUpButton", "AXImage",      "AXMenuItem", "AXTextArea",
                                                          "AXTextField", "AXHeading", "AXToolbar",     "AXListMarker", "AXRadioButton"};
    return roles.contains(role);
}

// The first ":" or full-width colon of the text (bytes), and its length.
std::optional<std::pair<std::size_t, std::size_t>> owaFirstColon(std::string_view text) {
    const auto ascii = text.find(':');
    const auto wide = text.find("\uFF1A");
    if (ascii == std::string_view::npos && wide == std::string_view::npos) return std::nullopt;
    if (wide == std::string_view::npos || (ascii != std::string_view::npos && ascii < wide)) return std::pair{ascii, std::size_t{1}};
    return std::pair{wide, std::string_view("\uFF1A").size()};
}

}  // namespace

const OutlookWebContextProvider& OutlookWebContextProvider::instance() {
    static const OutlookWebContextProvider reader;
    return reader;
}

const StringSet& OutlookWebContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::outlookOffice), std::string(WebHosts::outlookOffice365), std::string(WebHosts::outlookLive)};
    return hosts;
}

const AppContextProvider::Overrides& OutlookWebContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.placeholder.rules = profiles::PlaceholderRules{profiles::PlaceholderRule::valueMirrorsPlaceholder, profiles::PlaceholderRule::valueMirrorsDescription};
        o.proactive.requiresSettleConfirmation = false;
        o.caret.snapToWhitespaceTail = true;
        o.caret.tolerateLagTail = true;
        o.caret.axOffsetExcludesNewlines = true;
        o.caret.rangeReadDropsNewlines = true;
        o.caret.anchorNeedsCaretSplitRead = true;
        o.draftReconcile.normalizeForTypedAhead = true;
        o.apply.richParagraphViaHTMLClipboard = true;
        o.apply.richParagraphHTMLExplicitStyles = true;
        return o;
    }();
    return overrides;
}

// extractContext already returns a finished transcript, so nothing is left to format.
std::string OutlookWebContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

bool OutlookWebContextProvider::isTimeText(std::string_view text) {
    // The lookarounds refuse longer digit runs: "9:30" and "10.45" match, "123:45" and "10:456" do
    // not. The 60-character limit below keeps long texts that mention a time from counting as
    // timestamps.
    static const Regex time = Mail::bounded(R"((?<!\d)\d{1,2}[:.]\d{2}(?!\d))");
    // Told apart cheaply first: a time holds ":" or ".", and up to 60 bytes are at most 60 characters.
    if (text.find_first_of(":.") == std::string_view::npos) return false;
    return (text.size() <= 60 || Text::graphemeCount(text) <= 60) && Mail::firstMatch(time, text).has_value();
}

// Visits the tree down to the depth limit without a way to stop early, so a visitor that wants the
// first hit must keep track itself, as senderName does.
void OutlookWebContextProvider::forEachElement(const Element& root, const std::function<void(const Element&)>& visit) {
    Mail::walk(
        root,
        [&](const Element& e, int) {
            visit(e);
            return Mail::WalkStep::enter;
        },
        owaWalkDepth);
}

bool OutlookWebContextProvider::hasTimestamp(const Element& element) { return Mail::firstElement(element, owaIsTimeTextElement) != nullptr; }

// Returns the path from the target up to the root, both included, or nothing if the target is not
// in the root's tree. It keeps its own stack and has no depth limit.
std::vector<OutlookWebContextProvider::Element> OutlookWebContextProvider::ancestors(const Element& target, const Element& root) {
    if (!target || !root) return {};
    // Depth-first with the path kept on the stack: each entry is an element and its next child.
    struct Frame {
        Element element;
        std::vector<Element> children;
        std::size_t next = 0;
    };
    std::vector<Frame> path;
    path.push_back(Frame{root, {}, 0});
    if (root->isSameElement(*target)) return {root};
    path.back().children = root->children();
    while (!path.empty()) {
        Frame& top = path.back();
        if (top.next >= top.children.size()) {
            path.pop_back();
            continue;
        }
        // Copied out before the push_back below, which may move the vector's storage and leave top
        // dangling.
        Element child = top.children[top.next++];
        if (!child) continue;
        if (child->isSameElement(*target)) {
            std::vector<Element> chain{child};
            for (auto it = path.rbegin(); it != path.rend(); ++it) chain.push_back(it->element);
            return chain;
        }
        auto grandchildren = child->children();
        path.push_back(Frame{std::move(child), std::move(grandchildren), 0});
    }
    return {};
}

// Returns null when no group or list has a timed child. The focused element may be null; then
// neither the focus key nor the position beside the field plays a part.
OutlookWebContextProvider::Element OutlookWebContextProvider::messagesGroup(const Element& root, const Element& enclosing) {
    if (!root) return nullptr;
    OwaGroupSearch search;
    search.enclosing = enclosing;
    if (enclosing) search.reference = enclosing->frame();
    search.visit(root, 0);
    return search.best.element;
}

// Splits each child of the list, which must not be null, into messages. A child wrapping two
// described groups with times gives two units, a child with a time but no such group is itself one
// unit, and a child without a time gives none.
std::vector<OutlookWebContextProvider::Element> OutlookWebContextProvider::messageUnits(const Element& list) {
    std::vector<Element> units;
    for (const auto& child : list->children()) {
        if (!child) continue;
        const std::size_t before = units.size();
        Mail::walk(child, [&](const Element& e, int) {
            if (e->role() == "AXGroup" && !Text::trimmed(e->axDescription().value_or("")).empty() && hasTimestamp(e)) {
                units.push_back(e);
                // Keeps described groups nested inside a message from becoming units of their own.
                return Mail::WalkStep::skipChildren;
            }
            return Mail::WalkStep::enter;
        });
        if (units.size() == before && hasTimestamp(child)) units.push_back(child);
    }
    return units;
}

bool OutlookWebContextProvider::isLabelledTimestamp(std::string_view text) {
    if (text.empty()) return false;
    const auto colon = owaFirstColon(text);
    if (!colon) return false;
    // For "Saved: 10:45" the label is "Saved", which passes. For "Mon 10:45" it is "Mon 10", whose
    // digits make it a plain time.
    const std::string_view label = Text::trimmed(text.substr(0, colon->first), Text::CharacterSet::whitespaces);
    if (Text::graphemeCount(label) < 2) return false;
    bool lettersOnly = true;
    Text::forEachGrapheme(label, [&](std::string_view g, std::size_t) {
        lettersOnly = Text::isLetter(g) || Text::isWhitespace(g);
        return lettersOnly;
    });
    return lettersOnly;
}

// One plain time is enough to rule out a draft, and an element without times is no draft either.
bool OutlookWebContextProvider::isSavedDraft(const Element& element) {
    std::size_t times = 0;
    bool allLabelled = true;
    forEachElement(element, [&](const Element& e) {
        if (e->role() != "AXStaticText") return;
        const auto value = e->stringValue();
        if (!value) return;
        const std::string_view trimmed = Text::trimmed(*value);
        if (!isTimeText(trimmed)) return;
        ++times;
        allLabelled = allLabelled && isLabelledTimestamp(trimmed);
    });
    return times > 0 && allLabelled;
}

// Turns "From: Jane Doe" into "Jane Doe". Texts with an address are refused, so senderName falls
// back to another source.
std::optional<std::string> OutlookWebContextProvider::nameAfterLabel(std::string_view text) {
    const std::string_view trimmed = Text::trimmed(text);
    const auto colon = owaFirstColon(trimmed);
    if (!colon) return std::nullopt;
    const std::string_view rest = Text::trimmed(trimmed.substr(colon->first + colon->second));
    const std::size_t count = Text::graphemeCount(rest);
    if (count < 2 || count > 80 || rest.find('<') != std::string_view::npos || rest.find('@') != std::string_view::npos) return std::nullopt;
    return std::string(rest);
}

// Collects the first usable candidate of each kind in one walk and ranks them only at the end: a
// labelled heading or pop-up wins over an image description, and that over plain text, wherever
// they stand in the tree.
std::optional<std::string> OutlookWebContextProvider::senderName(const Element& element) {
    std::optional<std::string> labelled, image, text;
    forEachElement(element, [&](const Element& e) {
        const std::string role = Mail::roleOf(e);
        if (!labelled && (role == "AXPopUpButton" || role == "AXHeading")) {
            std::optional<std::string> shown = e->axDescription();
            if (!shown) shown = e->title();
            if (!shown) shown = e->stringValue();
            const std::string value = shown.value_or("");
            if (!isTimeText(value)) labelled = nameAfterLabel(value);
        } else if (!image && role == "AXImage") {
            const std::string description = std::string(Text::trimmed(e->axDescription().value_or("")));
            if (!description.empty() && (Text::graphemeCount(description) > 60 || !isTimeText(description))) image = description;
        } else if (!text && role == "AXStaticText") {
            const auto frame = e->frame();
            // A text with an empty frame is not visible; the return skips just this element, not
            // the walk. A missing frame is accepted.
            if (frame && !(frame->size.width > 0 && frame->size.height > 0)) return;
            const std::string value = std::string(Text::trimmed(e->stringValue().value_or("")));
            if (Text::graphemeCount(value) >= 2 && !isTimeText(value)) text = value;
        }
    });
    if (labelled) return labelled;
    if (image) return image;
    return text;
}

bool OutlookWebContextProvider::namesEqual(std::string_view a, std::string_view b) { return Mail::namesEqual(a, b); }

// Joins the visible static texts of the message in document order, without timestamps and without
// the first text equal to the sender's name. A later text with that name stays, since it can
// belong to the body.
std::string OutlookWebContextProvider::extractBody(const Element& row, std::string_view sender) {
    std::vector<std::string> parts;
    bool senderSkipped = false;
    std::vector<Element> stack{row};
    while (!stack.empty()) {
        const Element element = std::move(stack.back());
        stack.pop_back();
        if (!element) continue;
        const std::string role = Mail::roleOf(element);
        if (role == "AXStaticText") {
            const auto frame = element->frame();
            if (frame && !(frame->size.width > 0 && frame->size.height > 0)) continue;
            const auto value = element->stringValue();
            if (!value) continue;
            const std::string_view text = Text::trimmed(*value);
            if (text.empty() || isTimeText(text)) continue;
            if (!senderSkipped && namesEqual(text, sender)) {
                senderSkipped = true;  // the header shows the sender's name first
                continue;
            }
            parts.emplace_back(text);
            continue;
        }
        if (owaSkipsSubtree(role)) continue;
        const auto children = element->children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return cleanBody(Text::joined(parts, " "));
}

std::string OutlookWebContextProvider::cleanBody(std::string_view text) {
    static const Regex spaces = Mail::bounded(R"(\s+)");
    static const Regex bracketedAddress = Mail::bounded(R"(\s*<[^<>]*@[^<>]*>)");
    static const Regex datePattern = Mail::bounded(
        R"((?:\d{1,2}\s+[\p{L}]{2,}\.?\s+\d{4}|[\p{L}]{2,}\.?\s+\d{1,2},?\s+\d{4}|\d{1,2}[/.-]\d{1,2}[/.-]\d{2,4}))");
    // The lead-in loop below searches for plain spaces, so other white space must be turned into
    // them first.
    std::string spaced = Text::replacingOccurrences(Text::replacingOccurrences(text, "\u00A0", " "), "\u202F", " ");
    spaced = Mail::replacingAll(spaces, spaced, " ");
    const std::string_view normalized = Text::trimmed(spaced);
    const auto address = Mail::firstMatch(bracketedAddress, normalized);
    if (!address) return std::string(normalized);
    // The address of a quoted reply's attribution line ends the message's own words.
    std::string_view kept = normalized.substr(0, address->bytes().location);
    const auto date = Mail::firstMatch(datePattern, kept);
    if (!date) return std::string(Text::trimmed(kept));
    kept = Text::trimmed(kept.substr(0, date->bytes().location));
    // The attribution's lead-in ("On Mon,") goes: at most two short words before the date.
    for (int i = 0; i < 2; ++i) {
        const auto space = kept.rfind(' ');
        if (space == std::string_view::npos) break;
        const std::string_view lastWord = kept.substr(space + 1);
        const std::string_view rest = Text::trimmed(kept.substr(0, space));
        if (Text::graphemeCount(lastWord) > 4 || rest.ends_with(',')) break;
        kept = rest;
    }
    return std::string(Text::trimmed(kept));
}

// Gives nothing for an element without a sender or with an empty body. The sender is needed first,
// as extractBody leaves the name out.
std::optional<OutlookWebContextProvider::Turn> OutlookWebContextProvider::message(const Element& element, const Identity& identity) {
    auto sender = senderName(element);
    if (!sender) return std::nullopt;
    std::string body = extractBody(element, *sender);
    if (body.empty()) return std::nullopt;
    const bool user = identity.matches(*sender);
    return Turn{user ? std::string("[USER]") : std::move(*sender), std::move(body), user};
}

// Returns an empty string when no unit gives a turn, which lets extractContext go on to quoted
// text. The identity is read from the whole window, as the account button can lie outside the
// group.
std::string OutlookWebContextProvider::readingPaneContext(const Element& group, const Element& window, const Element& focused) {
    const Identity who = identity(window);
    // A unit holds the focus exactly when it is on this path, so one search serves all units.
    // Without a focused element the path is empty and no unit is skipped for it.
    const auto chain = ancestors(focused, group);
    std::vector<ChatTranscript::Turn> turns;
    for (const auto& unit : messageUnits(group)) {
        // The message that holds the focus is the reply being written.
        if (std::ranges::any_of(chain, [&](const Element& e) { return e->isSameElement(*unit); })) continue;
        if (isSavedDraft(unit)) continue;
        auto turn = message(unit, who);
        if (!turn) continue;
        turns.push_back(turn->fromUser ? ChatTranscript::Turn::user(std::move(turn->body)) : ChatTranscript::Turn{turn->sender, std::move(turn->body)});
    }
    if (turns.empty()) return {};
    owaLog().debug("extractContext: reading pane → %{public}ld turns", turns.size());
    return ChatTranscript::render(turns);
}

// Rebuilds lines from positions, because the header parser works on label lines: "From:" and
// "Jane" in two elements at one height become "From: Jane".
std::string OutlookWebContextProvider::allText(const Element& element, int maxDepth) {
    struct Item {
        double y;
        std::string text;
    };
    std::vector<Item> items;
    Mail::walk(
        element,
        [&](const Element& e, int) {
            if (e->role() == "AXStaticText")
                if (auto value = e->stringValue()) {
                    const std::string_view trimmed = Text::trimmed(*value);
                    if (!trimmed.empty()) {
                        const auto frame = e->frame();
                        items.push_back(Item{frame ? frame->minY() : owaNoFrame, std::string(trimmed)});
                    }
                }
            return Mail::WalkStep::enter;
        },
        maxDepth);
    std::ranges::stable_sort(items, {}, &Item::y);
    std::string out;
    std::optional<double> lineY;
    for (const auto& item : items) {
        // Measured from the first text of the line, not from the previous one: heights 100, 102
        // and 104 give two lines, the second starting at 104.
        if (lineY && std::abs(item.y - *lineY) <= 2) {
            out += ' ';
        } else {
            if (lineY) out += '\n';
            lineY = item.y;
        }
        out += item.text;
    }
    return out;
}

// Descends while the text is too long for a quote. Up to 4000 characters are returned at once; a
// longer subtree gives way to the first child that yields a quote, and is itself returned, up to
// 8000, if none does. A 20000-character window holding a 6000-character quote whose children have
// no complete header gives the 6000.
std::optional<std::string> OutlookWebContextProvider::smallestQuotedSubtreeText(const Element& element, int depth) {
    if (depth > 39 || !element) return std::nullopt;
    std::string text = allText(element, owaQuoteDepth);
    if (OutlookContextProvider::blockHeaders(text).empty()) return std::nullopt;
    const std::size_t count = Text::graphemeCount(text);
    if (count <= 4000) return text;
    for (const auto& child : element->children())
        if (auto found = smallestQuotedSubtreeText(child, depth + 1)) return found;
    if (count <= 8000) return text;
    owaLog().debug("siblingQuoteText: smallest quoted subtree is %{public}ld chars — too big to be a quote", count);
    return std::nullopt;
}

// Tries the focused element and up to five parents, nearest first, and takes the first text with a
// header block whatever its length. Only then is the whole window searched, with the length
// limits.
std::optional<std::string> OutlookWebContextProvider::siblingQuoteText(const Element& focused, const Element& window) {
    Element current = focused;
    for (int step = 0; current && step < 6; ++step) {
        std::string text = allText(current, owaQuoteDepth);
        if (!OutlookContextProvider::blockHeaders(text).empty()) return text;
        current = current->parent();
    }
    return smallestQuotedSubtreeText(window, 0);
}

// A conversation list that yields no turns does not end the attempt; the quoted text is tried
// next.
std::string OutlookWebContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect&) const {
    if (const auto group = messagesGroup(window, focused)) {
        std::string context = readingPaneContext(group, window, focused);
        if (!context.empty()) return context;
    }
    const auto quote = siblingQuoteText(focused, window);
    if (quote && !quote->empty()) {
        // Text gathered from the page around the composer: its first header need not be the one
        // above the message being answered (a header typed into a quoted message can come first),
        // so none of them says who wrote its message.
        std::string context =
            OutlookContextProvider::format(*quote, identity(window).emailIdentity(), MailReaderSupport::HistoryStart::unknown);
        owaLog().debug("extractContext: expanded-compose quote → %{public}ld chars", Text::graphemeCount(context));
        return context;
    }
    owaLog().debug("extractContext: no messages group and no quoted siblings — empty");
    return {};
}

std::string OutlookWebContextProvider::formatDocumentBody(std::string_view body, const Element& window, const Element& focused) const {
    // A body that is already a transcript passes through, so a second pass leaves it unchanged.
    if (body.starts_with("SENDER|MESSAGE")) return std::string(body);
    if (!OutlookContextProvider::blockHeaders(body).empty()) {
        // The default start is the compose's own text, so here the first header may decide who
        // wrote its message, unlike in extractContext.
        std::string context = OutlookContextProvider::format(body, identity(window).emailIdentity());
        owaLog().debug("formatDocumentBody: compose body quote → %{public}ld chars", Text::graphemeCount(context));
        return context;
    }
    std::string context = extractContext(window, focused, platform::Rect{});
    owaLog().debug("formatDocumentBody: no quote in the body → %{public}ld chars beside it", Text::graphemeCount(context));
    return context;
}

// Answers false for a mail conversation and nothing when the page shows none; true is not
// returned.
std::optional<bool> OutlookWebContextProvider::isGroupChat(const Element& window, const Element& focused, const platform::Rect&) const {
    Element root = focused ? focused->window() : nullptr;
    if (!root && window) root = window->window();
    if (!root) root = window;
    if (!root) return std::nullopt;
    if (messagesGroup(root, focused)) return false;
    if (!OutlookContextProvider::blockHeaders(allText(root, owaPageTextDepth)).empty()) return false;
    return std::nullopt;
}

}  // namespace marlow::context
