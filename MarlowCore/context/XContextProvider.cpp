/*
 * Reads what a reply on X is about from the page's accessibility tree, either a direct-message
 * chat or a single post. chatPane makes the choice: if it finds a pane, transcript, roomHeader and
 * chatTurns work out the message column, the other person and the side of each bubble from frames.
 * Otherwise postBeingAnswered picks the article before the focused field, and postTurn reduces it
 * to author and body. The context, group and comment-surface answers test for the chat pane first,
 * so they agree on which case applies.
 */
#include "MarlowCore/context/XContextProvider.hpp"

#include <algorithm>
#include <variant>

#include "MarlowCore/context/SiteReaderSupport.hpp"
#include "MarlowCore/context/WebHosts.hpp"
#include "MarlowCore/context/WebProviderSupport.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace srs = SiteReaderSupport;
namespace Text = platform::Text;

namespace x_detail {

using Element = veilo::AXSourceElementPtr;
namespace Text = platform::Text;
using Turn = ChatTranscript::Turn;

// Invisible direction marks, removed before comparing, since one in front of "@sam" would hide the
// "@" from starts_with.
constexpr std::u32string_view bidiMarks = U"\u200E\u200F\u061C\u2066\u2067\u2068\u2069";

bool matchesAuthor(std::string_view text, const XContextProvider::Author& author) {
    return (author.name && text == *author.name) || (author.handle && text == *author.handle);
}

bool isAnyOf(const Element& e, const std::vector<Element>& elements) {
    return std::ranges::any_of(elements, [&](const Element& other) { return srs::isSame(e, other); });
}

struct SenderEvent {
    std::string name;
};
using TranscriptEvent = std::variant<SenderEvent, Element>;

// Where incoming bubbles begin: edge is their outermost x on the incoming side, and inset is how
// far that lies from the column's edge, which also serves as the tolerance for sender labels.
struct InboundLead {
    double edge;
    double inset;
};

// Lists sender labels and bubbles in tree order, so that a label applies to the bubbles after it.
// A bubble is not entered, which keeps its text from being taken for a sender. Without a lead
// there are no sender events.
std::vector<TranscriptEvent> transcriptEvents(const Element& column, const std::vector<Element>& bubbles,
                                              const std::optional<InboundLead>& lead, bool mirrored) {
    std::vector<TranscriptEvent> events;
    srs::walkPreOrder(column, [&](const Element& e, int depth) {
        if (srs::hasSubrole(*e, "AXLandmarkForm") || srs::hasSubrole(*e, "AXSectionHeader")) return srs::Walk::skip;
        // Matches the reach of bubbles(), which goes down to depth 23 from the same column.
        if (depth >= 24) return srs::Walk::skip;
        if (isAnyOf(e, bubbles)) {
            events.emplace_back(e);
            return srs::Walk::skip;
        }
        if (lead && srs::hasRole(*e, "AXStaticText")) {
            const auto value = e->stringValue();
            const auto frame = srs::finiteFrame(e);
            if (value && frame) {
                const double edge = mirrored ? frame->maxX() : frame->minX();
                // With a column starting at 300 and incoming bubbles at 316, the inset is 16 and a
                // label may start from 300 to 332. An inset of 0 asks for exact alignment.
                if (std::abs(edge - lead->edge) <= lead->inset) {
                    std::string name = XContextProvider::xNormalized(*value);
                    if (!name.empty() && !XContextProvider::isChatChrome(name)) events.emplace_back(SenderEvent{std::move(name)});
                    return srs::Walk::skip;
                }
            }
        }
        return srs::Walk::enter;
    });
    return events;
}

}  // namespace x_detail

namespace xd = x_detail;



const XContextProvider& XContextProvider::instance() {
    static const XContextProvider reader;
    return reader;
}

const StringSet& XContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::x)};
    return hosts;
}

const AppContextProvider::Overrides& XContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.placeholder.rules = profiles::PlaceholderRules{profiles::PlaceholderRule::valueMirrorsPlaceholder, profiles::PlaceholderRule::valueMirrorsDescription};
        o.context.minContextChars = 30;
        o.caret.axOffsetExcludesNewlines = true;
        o.apply.emptyComposerPasteAtCaret = true;
        return o;
    }();
    return overrides;
}

std::string XContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

// ---- Texts

std::string XContextProvider::xNormalized(std::string_view text) { return srs::normalizedSpaces(srs::withoutScalars(text, xd::bidiMarks)); }

// A clock has two or three groups of digits, one or two digits in the first and two in the others:
// "9:05" and "10.42.30" pass, "9:5" does not. Empty groups are dropped, so the token's ends are
// tested separately; that refuses ":10:42".
bool XContextProvider::isClockToken(std::string_view token) {
    if (token.empty()) return false;
    std::vector<std::string> groups;
    std::string group;
    for (auto c : srs::characters(token)) {
        if (c == ":" || c == ".") {
            if (!group.empty()) groups.push_back(std::move(group));
            group.clear();
        } else {
            group += c;
        }
    }
    if (!group.empty()) groups.push_back(std::move(group));
    if (groups.size() != 2 && groups.size() != 3) return false;
    if (!srs::isNumberCharacter(token) || !srs::isNumberCharacter(Text::suffixGraphemes(token, 1))) return false;
    if (srs::characterCount(groups.front()) > 2) return false;
    for (std::size_t i = 1; i < groups.size(); ++i)
        if (srs::characterCount(groups[i]) != 2) return false;
    return std::ranges::all_of(groups, [](const std::string& g) { return srs::allNumbers(g); });
}

// Decides by the first word after an optional morning or afternoon word, so "10:42 PM" counts, and
// so does a longer text that opens with a clock.
bool XContextProvider::isAbsoluteTimestamp(std::string_view text) {
    const std::string bare = srs::withoutScalars(text, xd::bidiMarks);
    std::string_view rest = Text::trimmedStart(bare);
    // These words may stand before the clock with or without a space: "午後3:05" leaves "3:05".
    for (std::string_view word : {"午前", "午後", "上午", "下午", "오전", "오후"}) {
        if (rest.starts_with(word)) {
            rest = Text::trimmedStart(rest.substr(word.size()));
            break;
        }
    }
    // A clock starts with a digit: most texts are told apart here, before they are cut up.
    if (!srs::isNumberCharacter(rest)) return false;
    std::size_t end = 0;
    for (auto c : srs::characters(rest)) {
        if (srs::isSpaceCharacter(c)) break;
        end += c.size();
    }
    return isClockToken(rest.substr(0, end));
}

// A bare count is not chrome here, unlike in isPostChrome, because a message can be just a number.
bool XContextProvider::isChatChrome(std::string_view text) {
    return text.empty() || text == "\u2022" || text == "\u00B7" || isAbsoluteTimestamp(text);
}

// A text without a letter or digit is refused as an author name, so a name made of symbols alone
// is passed over and postTurn can fall back to the handle.
bool XContextProvider::isAuthorChrome(std::string_view text) {
    if (text.empty() || text == "\u00B7" || text == "\u2022" || text.starts_with("@")) return true;
    for (char32_t c : Text::scalars(text))
        if (Text::isMember(Text::CharacterSet::alphanumerics, c)) return false;
    return true;
}

bool XContextProvider::isCountToken(std::string_view text) { return srs::isCountToken(text); }

bool XContextProvider::isPostChrome(std::string_view text) {
    return text.empty() || text == "\u2022" || text == "\u00B7" || isCountToken(text) || isAbsoluteTimestamp(text);
}

// ---- Posts

AppContextProvider::Element XContextProvider::enclosingDialog(const Element& element) {
    return WebProviderSupport::nearestAncestor(element, 60, [](const veilo::AXSourceElement& e) { return srs::hasSubrole(e, "AXApplicationDialog"); });
}

bool XContextProvider::isPostArticle(const Element& element) {
    if (!element || !srs::isArticle(*element)) return false;
    if (!srs::firstInPreOrder(element, [](const veilo::AXSourceElement& e) { return srs::hasRole(e, "AXLink"); })) return false;
    // An article that holds message bubbles belongs to a chat; counting it as a post would make
    // chatPane reject that chat.
    return bubbles(element, 0).empty();
}

// Takes the last article before the focused field in tree order. Articles are not entered, so a
// post quoted inside another cannot take its place, and a field inside an article is not reached
// and gives no result.
AppContextProvider::Element XContextProvider::postBeingAnswered(const Element& window, const Element& focused) {
    Element root = enclosingDialog(focused);
    // A dialog limits the search to itself, so posts on the page behind it are not picked.
    if (!root) root = window;
    Element lastArticle, result;
    srs::walkPreOrder(root, [&](const Element& e, int) {
        if (srs::isSame(e, focused)) {
            result = lastArticle;
            return srs::Walk::stop;
        }
        if (srs::isArticle(*e)) {
            lastArticle = e;
            return srs::Walk::skip;
        }
        return srs::Walk::enter;
    });
    return result;
}

// Within the first navigation landmark the last handle wins, because the walk does not stop at a
// match.
std::optional<std::string> XContextProvider::findUserHandle(const Element& window) {
    const auto landmark = srs::firstInPreOrder(window, [](const veilo::AXSourceElement& e) { return srs::hasSubrole(e, "AXLandmarkNavigation"); });
    if (!landmark) return std::nullopt;
    std::optional<std::string> handle;
    srs::walkPreOrder(landmark, [&](const Element& e, int) {
        if (srs::hasRole(*e, "AXStaticText")) {
            std::string text = xNormalized(srs::orEmpty(e->stringValue()));
            if (text.starts_with("@") && srs::characterCount(text) >= 2) handle = std::move(text);
        }
        return srs::Walk::enter;
    });
    return handle;
}

// Takes the first usable text as the name and stops at the first handle, so a name that comes
// after the handle is not found. The texts "Sam", "·", "@sam" give the name "Sam" and the handle
// "@sam".
XContextProvider::Author XContextProvider::postAuthor(const Element& article) {
    Author author;
    srs::walkPreOrder(article, [&](const Element& e, int) {
        const auto role = e->role();
        if (!role) return srs::Walk::enter;
        if (srs::isControlRole(*role)) return srs::Walk::skip;
        if (*role == "AXLink") {
            const auto description = e->axDescription();
            if (!description) return srs::Walk::enter;
            if (std::string text = xNormalized(*description); text.starts_with("@")) {
                author.handle = std::move(text);
                return srs::Walk::stop;
            }
            return srs::Walk::enter;
        }
        if (*role == "AXStaticText") {
            const auto value = e->stringValue();
            if (!value) return srs::Walk::skip;
            std::string text = xNormalized(*value);
            if (text.starts_with("@") && srs::characterCount(text) >= 2) {
                author.handle = std::move(text);
                return srs::Walk::stop;
            }
            if (!author.name && !text.empty() && !isAuthorChrome(text)) author.name = std::move(text);
            return srs::Walk::skip;
        }
        return srs::Walk::enter;
    });
    return author;
}

// Prose is static text outside links, controls, images and time groups that is neither chrome nor
// the author. Finding some tells isEngagementBar and isMetadataRow that a container holds post
// text and must not be dropped.
bool XContextProvider::containsBareProse(const Element& element, const Author& author) {
    bool found = false;
    srs::walkPreOrder(element, [&](const Element& e, int) {
        const auto role = e->role();
        if (role && (*role == "AXLink" || srs::isControlRole(*role) || *role == "AXImage")) return srs::Walk::skip;
        if (role && *role == "AXStaticText") {
            const std::string text = xNormalized(srs::orEmpty(e->stringValue()));
            if (!isPostChrome(text) && !xd::matchesAuthor(text, author)) {
                found = true;
                return srs::Walk::stop;
            }
            return srs::Walk::skip;
        }
        return srs::hasSubrole(*e, "AXTimeGroup") ? srs::Walk::skip : srs::Walk::enter;
    });
    return found;
}

bool XContextProvider::isEngagementBar(const Element& element) {
    if (!element || !srs::hasRole(*element, "AXGroup")) return false;
    bool link = false;
    int controls = 0;
    srs::walkPreOrder(element, [&](const Element& e, int) {
        const auto role = e->role();
        if (role == "AXLink") {
            link = true;
            return srs::Walk::stop;
        }
        if (role == "AXButton" || role == "AXPopUpButton" || role == "AXCheckBox") ++controls;
        return srs::Walk::enter;
    });
    // Four buttons with counts beside them pass, since count tokens are chrome; three do not. The
    // link and prose tests keep a container around the post's text from passing, which would end
    // postBody too early.
    return !link && controls > 3 && !containsBareProse(element, Author{});
}

// The author is needed because the name beside the time would otherwise count as prose and the row
// would be kept. A container that also holds body text fails, so postBody goes into it instead of
// skipping it.
bool XContextProvider::isMetadataRow(const Element& element, const Author& author) {
    return WebProviderSupport::containsDescendant(element, 24, [](const veilo::AXSourceElement& e) { return srs::hasSubrole(e, "AXTimeGroup"); }) &&
           !containsBareProse(element, author);
}

std::vector<std::string> XContextProvider::postBody(const Element& article, const Author& author) {
    std::vector<std::string> texts;
    srs::walkPreOrder(article, [&](const Element& e, int depth) {
        // The article itself is at depth 0 and is spared the article and metadata tests; the first
        // would otherwise skip the whole post at once.
        if (depth > 0) {
            if (srs::isArticle(*e)) return srs::Walk::skip;
            if (isEngagementBar(e)) return srs::Walk::stop;
            if (isMetadataRow(e, author)) return srs::Walk::skip;
        } else if (isEngagementBar(e)) {
            return srs::Walk::stop;
        }
        const auto role = e->role();
        if (!role) return srs::Walk::enter;
        // Links other than avatars are entered, so the words of a mention or link in the post stay
        // in the body.
        if (*role == "AXImage" || *role == "AXTextArea" || *role == "AXTextField" || srs::isControlRole(*role) ||
            (*role == "AXLink" && WebProviderSupport::isAvatarLink(e)))
            return srs::Walk::skip;
        if (*role != "AXStaticText") return srs::Walk::enter;
        const auto value = e->stringValue();
        if (!value) return srs::Walk::skip;
        std::string text = xNormalized(*value);
        if (!isPostChrome(text) && !xd::matchesAuthor(text, author)) texts.push_back(std::move(text));
        return srs::Walk::skip;
    });
    return texts;
}

std::optional<ChatTranscript::Turn> XContextProvider::postTurn(const Element& article) {
    Author author = postAuthor(article);
    // The handle stands in for a missing name; with neither, the turn gets an empty sender.
    const std::optional<std::string> sender = author.name ? author.name : author.handle;
    const std::string text = xNormalized(Text::joined(postBody(article, Author{sender, author.handle}), " "));
    if (text.empty()) return std::nullopt;
    return ChatTranscript::Turn{sender.value_or(""), text};
}

// ---- Direct messages

bool XContextProvider::isBubble(const Element& element) {
    // A bubble is a group holding both a timestamp and some other text, down to depth 5.
    // Containers around a bubble can pass as well, so the other methods go through bubbles(),
    // which keeps the innermost match.
    if (!element || !srs::hasRole(*element, "AXGroup")) return false;
    bool timeSeen = false, textSeen = false;
    srs::walkPreOrder(element, [&](const Element& e, int depth) {
        const auto role = e->role();
        if (role == "AXImage") return srs::Walk::skip;
        if (role == "AXStaticText") {
            if (auto value = e->stringValue()) {
                const std::string_view text = srs::trimmedAll(*value);
                if (isAbsoluteTimestamp(text)) timeSeen = true;
                else if (!text.empty() && !isChatChrome(text)) textSeen = true;
                if (timeSeen && textSeen) return srs::Walk::stop;
            }
        }
        return depth >= 5 ? srs::Walk::skip : srs::Walk::enter;
    });
    return timeSeen && textSeen;
}

// Searches the children first and offers the element itself only when they hold no bubble, so a
// row around a bubble is not counted a second time. Forms, section headers and lists are left out
// with their contents.
std::vector<AppContextProvider::Element> XContextProvider::bubbles(const Element& element, int depth) {
    if (!element || depth > 23 || srs::hasSubrole(*element, "AXLandmarkForm") || srs::hasSubrole(*element, "AXSectionHeader") ||
        srs::hasRole(*element, "AXList"))
        return {};
    std::vector<Element> found;
    for (const auto& child : element->children()) {
        auto inner = bubbles(child, depth + 1);
        found.insert(found.end(), inner.begin(), inner.end());
    }
    if (found.empty() && isBubble(element)) found.push_back(element);
    return found;
}

// One post article anywhere under the main landmark rules out a chat, which sends the callers to
// the post path; a page without a bubble also gives null.
AppContextProvider::Element XContextProvider::chatPane(const Element& focused) {
    const auto main = WebProviderSupport::nearestAncestor(focused, 60, [](const veilo::AXSourceElement& e) { return srs::hasSubrole(e, "AXLandmarkMain"); });
    if (!main) return nullptr;
    Element timelinePost;
    srs::walkPreOrder(main, [&](const Element& e, int) {
        if (isPostArticle(e)) {
            timelinePost = e;
            return srs::Walk::stop;
        }
        return srs::Walk::enter;
    });
    if (timelinePost) return nullptr;
    if (bubbles(main, 0).empty()) return nullptr;
    return main;
}

// Climbs from the first bubble until the candidate covers all of them, going no higher than the
// pane. A single bubble is its own common ancestor, which is why transcript climbs further.
AppContextProvider::Element XContextProvider::commonAncestor(const std::vector<Element>& bubbles, const Element& pane) {
    if (bubbles.empty()) return nullptr;
    Element candidate = bubbles.front();
    while (candidate) {
        const bool coversAll = std::ranges::all_of(bubbles, [&](const Element& b) {
            return srs::isSame(b, candidate) ||
                   WebProviderSupport::nearestAncestor(b, 40, [&](const veilo::AXSourceElement& a) { return a.isSameElement(*candidate); });
        });
        if (coversAll) return candidate;
        if (srs::isSame(candidate, pane)) return pane;
        candidate = candidate->parent();
    }
    return nullptr;
}

AppContextProvider::Element XContextProvider::transcript(const Element& pane) {
    const auto paneFrame = srs::finiteFrame(pane);
    if (!paneFrame) return nullptr;
    Element current = commonAncestor(bubbles(pane, 0), pane);
    if (!current) return nullptr;
    // Climbs until the element is taller than 80% of the pane but stays below the pane itself. In
    // a pane 1000 high, heights of 300, 700 and 820 on the way up end the climb at 820. Without
    // this, a chat with one bubble would use that bubble as its column, and the side test in
    // chatTurns would see no gap on either side.
    while (true) {
        const auto frame = srs::finiteFrame(current);
        const double height = frame ? frame->size.height : 0;
        if (height > 0.8 * paneFrame->size.height) break;
        const auto parent = current->parent();
        if (!parent || srs::isSame(parent, pane)) break;
        current = parent;
    }
    return current;
}

std::optional<XContextProvider::RoomHeader> XContextProvider::roomHeader(const Element& pane, const Element& column) {
    const auto paneFrame = srs::finiteFrame(pane), columnFrame = srs::finiteFrame(column);
    if (!paneFrame || !columnFrame) return std::nullopt;
    RoomHeader header;
    srs::walkPreOrder(pane, [&](const Element& e, int) {
        const auto frame = srs::finiteFrame(e);
        if (!frame) return srs::Walk::enter;
        // With the pane's top at 80, an element passes if it starts from 78 up to but not
        // including 176. The width check keeps out content beside the message column.
        const bool inBand = frame->minY() >= paneFrame->minY() - 2 && frame->minY() < paneFrame->minY() + 96 &&
                            frame->minX() >= columnFrame->minX() - 2 && frame->maxX() <= columnFrame->maxX() + 2;
        if (!inBand) return srs::Walk::enter;
        if (srs::hasRole(*e, "AXImage")) header.avatars.push_back(*frame);
        else if (srs::hasRole(*e, "AXStaticText") && !header.name) {
            if (auto value = e->stringValue()) {
                std::string name = xNormalized(*value);
                if (!name.empty() && !isChatChrome(name)) {
                    header.name = std::move(name);
                    header.nameFrame = frame;
                }
            }
        }
        // The walk goes on after the name is found, because roomIsGroup needs the count of
        // avatars.
        return srs::Walk::enter;
    });
    if (header.avatars.empty() && !header.name) return std::nullopt;
    return header;
}

std::optional<bool> XContextProvider::roomIsGroup(const Element& pane) {
    const auto column = transcript(pane);
    if (!column) return std::nullopt;
    const auto header = roomHeader(pane, column);
    // No avatar means unknown, not one-to-one; two or more mean a group.
    if (!header || header->avatars.empty()) return std::nullopt;
    return header->avatars.size() > 1;
}

std::vector<std::string> XContextProvider::bodyText(const Element& bubble, int maxDepth) {
    std::vector<std::string> texts;
    srs::walkPreOrder(bubble, [&](const Element& e, int depth) {
        const auto role = e->role();
        if (role == "AXImage") return srs::Walk::skip;
        if (role == "AXStaticText") {
            if (auto value = e->stringValue()) {
                const std::string_view text = srs::trimmedAll(*value);
                if (!text.empty() && !isChatChrome(text)) texts.emplace_back(text);
            }
        }
        return depth >= maxDepth ? srs::Walk::skip : srs::Walk::enter;
    });
    return texts;
}

std::vector<ChatTranscript::Turn> XContextProvider::chatTurns(const Element& column, std::optional<std::string_view> counterparty,
                                                              bool mirrored) {
    const auto columnFrame = srs::finiteFrame(column);
    if (!columnFrame) return {};
    const auto found = bubbles(column, 0);
    auto isUsers = [&](const platform::Rect& f) {
        // The wider gap tells the side. In a column from 300 to 900, a bubble from 500 to 880 has
        // gaps of 200 and 20, so it is the user's; mirrored, it is not. Equal gaps count as
        // incoming either way.
        const double left = f.minX() - columnFrame->minX(), right = columnFrame->maxX() - f.maxX();
        return mirrored ? right > left : left > right;
    };
    std::optional<xd::InboundLead> lead;
    for (const auto& bubble : found) {
        const auto frame = srs::finiteFrame(bubble);
        if (!frame || isUsers(*frame)) continue;
        const double edge = mirrored ? frame->maxX() : frame->minX();
        if (!lead || (mirrored ? edge > lead->edge : edge < lead->edge)) lead = xd::InboundLead{edge, 0};
    }
    // Set after the loop, since the edge can still move outward while bubbles are compared.
    if (lead) lead->inset = mirrored ? columnFrame->maxX() - lead->edge : lead->edge - columnFrame->minX();

    std::vector<ChatTranscript::Turn> turns;
    // Starts as the name in the header and changes at each sender label, so bubbles without a
    // label of their own keep the last speaker.
    std::string speaker(counterparty.value_or(""));
    for (auto& event : xd::transcriptEvents(column, found, lead, mirrored)) {
        if (auto* sender = std::get_if<xd::SenderEvent>(&event)) {
            speaker = std::move(sender->name);
            continue;
        }
        const Element& bubble = std::get<Element>(event);
        const auto frame = srs::finiteFrame(bubble);
        std::string body = xNormalized(Text::joined(bodyText(bubble, 6), " "));
        if (body.empty() || !frame) continue;
        turns.push_back(isUsers(*frame) ? ChatTranscript::Turn::user(std::move(body)) : ChatTranscript::Turn{speaker, std::move(body)});
    }
    return turns;
}

std::string XContextProvider::chatContext(const Element& pane) {
    const auto column = transcript(pane);
    if (!column) return {};
    const auto header = roomHeader(pane, column);
    // Views the name inside header, which must outlive the call to chatTurns.
    std::optional<std::string_view> counterparty;
    bool mirrored = false;
    if (header) {
        if (header->name) counterparty = *header->name;
        if (!header->avatars.empty() && header->nameFrame) {
            const auto& avatar = header->avatars.front();
            // A name standing left of the first avatar marks a right-to-left layout: an avatar
            // centred at 876 with a name centred at 815 gives true. If either is missing, the
            // layout counts as left-to-right.
            mirrored = header->nameFrame->minX() + header->nameFrame->size.width / 2 < avatar.minX() + avatar.size.width / 2;
        }
    }
    return ChatTranscript::render(chatTurns(column, counterparty, mirrored));
}

// ---- The interface

std::string XContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect&) const {
    if (!focused) return {};
    if (const auto pane = chatPane(focused)) return chatContext(pane);
    const auto article = postBeingAnswered(window, focused);
    if (!article) return {};
    auto turn = postTurn(article);
    if (!turn) return {};
    const auto handle = findUserHandle(window);
    return ChatTranscript::render({*turn}, handle ? std::optional<std::string_view>(*handle) : std::nullopt);
}

bool XContextProvider::isComposingReply(const Element& focused) const { return enclosingDialog(focused) != nullptr; }

std::optional<bool> XContextProvider::isGroupChat(const Element& window, const Element& focused, const platform::Rect&) const {
    if (!focused) return std::nullopt;
    // An empty answer from roomIsGroup is passed on, so a chat without a readable header stays
    // unknown instead of being tried as a post.
    if (const auto pane = chatPane(focused)) return roomIsGroup(pane);
    if (postBeingAnswered(window, focused)) return false;
    return std::nullopt;
}

std::optional<PublicCommentSurface> XContextProvider::publicCommentSurface(const Element& window, const Element& focused,
                                                                           const platform::Rect&) const {
    // A direct message is not a public comment, so a chat pane rules the surface out before a post
    // is looked for.
    if (!focused || chatPane(focused) || !postBeingAnswered(window, focused)) return std::nullopt;
    return enclosingDialog(focused) ? PublicCommentSurface::reply : PublicCommentSurface::post;
}

}  // namespace marlow::context
