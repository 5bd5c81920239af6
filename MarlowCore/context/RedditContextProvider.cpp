/*
 * Turns the accessibility tree of a Reddit page into a transcript of turns and answers questions
 * about the field in focus. Entry points ask chatMain first; a room found there takes the chat
 * path, where rows become turns and the user's name is worked out by elimination. Otherwise
 * postRegion and postTitleHeading must find a post title, and the post, plus the comment article
 * around the field if it yields text, becomes the transcript. No result is kept between calls: the
 * methods walk the tree again each time, so their answers agree only while the tree stays
 * unchanged.
 */
#include "MarlowCore/context/RedditContextProvider.hpp"

#include <algorithm>
#include <cmath>

#include "MarlowCore/context/SiteReaderSupport.hpp"
#include "MarlowCore/context/WebHosts.hpp"
#include "MarlowCore/context/WebProviderSupport.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace srs = SiteReaderSupport;
namespace Text = platform::Text;

namespace reddit_detail {

using Element = veilo::AXSourceElementPtr;
namespace Text = platform::Text;
using Turn = ChatTranscript::Turn;

// Both flags can share bit 1 because they travel in separate walks: this one in postTitleHeading,
// the other in commentTurn. Using both in one walk would need distinct bits.
constexpr unsigned insideMainFlag = 1;
constexpr unsigned labelledFlag = 1;

bool containsTimeGroup(const Element& e, int maxDepth) {
    return WebProviderSupport::containsDescendant(e, maxDepth, [](const veilo::AXSourceElement& d) { return srs::hasSubrole(d, "AXTimeGroup"); });
}

bool containsVoteToggle(const Element& e, int maxDepth) {
    return WebProviderSupport::containsDescendant(e, maxDepth, [](const veilo::AXSourceElement& d) {
        // Role and subrole must both match, so a plain checkbox does not count as a vote button
        // and cannot end a post's body early.
        const std::string subrole = srs::orEmpty(d.subrole());
        return srs::hasRole(d, "AXCheckBox") && (subrole == "AXToggleButton" || subrole == "AXToggle");
    });
}

bool containsAvatarLink(const Element& e, int maxDepth) {
    return srs::anyWithin(e, maxDepth, [](const Element& d) { return WebProviderSupport::isAvatarLink(d); });
}

// The run after the first "u/" up to the next white space; none when that run is empty.
std::optional<std::string> handleAfterU(std::string_view text) {
    // "u/sam_k avatar" gives "sam_k". With "u/ sam" the run is empty at once and the result is
    // none; a later "u/" in the text is not tried.
    const auto at = text.find("u/");
    if (at == std::string_view::npos) return std::nullopt;
    std::string handle;
    for (auto c : srs::characters(text.substr(at + 2))) {
        if (srs::isSpaceCharacter(c)) break;
        handle += c;
    }
    if (handle.empty()) return std::nullopt;
    return handle;
}

std::string titleText(const Element& heading) {
    // The description is a fallback for a heading without static text. If static text exists but
    // normalises to nothing, the result is empty and postTitleHeading moves on to the next
    // heading.
    if (auto text = WebProviderSupport::firstStaticText(heading, 6)) return RedditContextProvider::normalized(*text);
    return RedditContextProvider::normalized(RedditContextProvider::stripPrefix(heading->axDescription()));
}

// Blank text becomes none, so callers may treat a returned name as non-empty.
std::optional<std::string> linkName(const Element& e, int depth) {
    auto text = WebProviderSupport::firstStaticText(e, depth);
    if (!text) return std::nullopt;
    std::string name = RedditContextProvider::normalized(*text);
    if (name.empty()) return std::nullopt;
    return name;
}

bool isClockReading(std::string_view part) {
    const auto groups = srs::split(part, ":", true);
    // Two or three groups cover "1:02" and "1:02:03", while a lone "5" is no clock. The groups are
    // not range-checked, so "99:99" passes as well.
    if (groups.size() != 2 && groups.size() != 3) return false;
    return std::ranges::all_of(groups, [](const std::string& g) { return srs::allNumbers(g); });
}

// Whether a small child of a room header shows one avatar (true), nothing (false) or is no slot.
std::optional<bool> memberSlot(const Element& child) {
    int images = 0;
    bool noSlot = false;
    srs::walkPreOrder(child, [&](const Element& e, int) {
        const std::string role = srs::orEmpty(e->role());
        // One control or piece of text disqualifies the whole child, which keeps buttons and name
        // labels in the header out of the member count.
        if (srs::isControlRole(role) || role == "AXStaticText") {
            noSlot = true;
            return srs::Walk::stop;
        }
        if (role == "AXImage") {
            ++images;
            // Whatever lies beneath an image is passed over, so an image nested in another counts
            // once. A group around one image gives true, an empty group false, and two sibling
            // images none.
            return srs::Walk::skip;
        }
        return srs::Walk::enter;
    });
    if (noSlot || images > 1) return std::nullopt;
    return images == 1;
}

}  // namespace reddit_detail

namespace rdd = reddit_detail;



const RedditContextProvider& RedditContextProvider::instance() {
    // Built on first use and shared from then on; the language makes this initialisation happen
    // once even when threads race.
    static const RedditContextProvider reader;
    return reader;
}

const StringSet& RedditContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::reddit)};
    return hosts;
}

const AppContextProvider::Overrides& RedditContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.caret.axOffsetExcludesNewlines = true;
        o.apply.richParagraphViaHTMLClipboard = true;
        return o;
    }();
    return overrides;
}

// extractContext already returns a rendered transcript, so there is nothing left to format here.
std::string RedditContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

// ---- Texts

std::string RedditContextProvider::normalized(std::string_view text) { return srs::normalizedSpaces(text); }

std::string RedditContextProvider::stripPrefix(const std::optional<std::string>& text) {
    if (!text) return {};
    // Cuts at the first colon, so later ones survive: "Post: Part 2: the end" gives "Part 2: the
    // end". Text without a colon is returned whole, apart from trimming.
    const auto colon = text->find(':');
    if (colon == std::string::npos) return std::string(srs::trimmedHorizontal(*text));
    return std::string(srs::trimmedHorizontal(std::string_view(*text).substr(colon + 1)));
}

bool RedditContextProvider::isRelativeTimestamp(std::string_view text) {
    static const std::set<std::string, std::less<>> units{"s", "sec", "m", "min", "min.", "h", "hr", "hr.", "d", "w", "mo", "mth", "y", "yr"};
    const std::string t = Text::lowercased(srs::trimmedHorizontal(text));
    const auto words = Text::components(t, Text::CharacterSet::whitespacesAndNewlines, Text::EmptyPieces::omit);
    // The limits of three words and 16 characters keep ordinary sentences that mention a time from
    // being taken for a timestamp.
    if (words.empty() || words.size() > 3 || srs::characterCount(t) > 16) return false;
    const auto chars = srs::characters(t);
    // Skips any lead-in, then the digits; the first word after them must be a listed unit. "edited
    // 5m ago" leaves "m ago" and passes on "m", while "2 days ago" fails because "days" is not
    // listed.
    std::size_t i = 0;
    while (i < chars.size() && !srs::isNumberCharacter(chars[i])) ++i;
    if (i == chars.size()) return false;
    while (i < chars.size() && srs::isNumberCharacter(chars[i])) ++i;
    std::string rest;
    for (; i < chars.size(); ++i) rest += chars[i];
    const auto restWords = Text::components(srs::trimmedAll(rest), Text::CharacterSet::whitespacesAndNewlines, Text::EmptyPieces::omit);
    // A bare number such as "10" leaves no word, and the empty view is not in the set, so it is
    // not a timestamp.
    const std::string_view word = restWords.empty() ? std::string_view() : restWords.front();
    return units.contains(word);
}

bool RedditContextProvider::isPlayerReadout(std::string_view text) {
    // "0:00 / 1:23" splits into two clock readings and passes. Empty parts pass too, so a lone "/"
    // counts as a readout, but "1/2" does not, since neither side has a colon.
    const auto parts = srs::split(text, "/", true);
    if (parts.size() > 2) return false;
    return std::ranges::all_of(parts, [](const std::string& part) {
        const std::string_view p = srs::trimmedHorizontal(part);
        return p.empty() || rdd::isClockReading(p);
    });
}

bool RedditContextProvider::isCountToken(std::string_view text) { return srs::isCountToken(text); }

// The three chrome filters differ on purpose of place: this one drops runs that start with "r/" or
// "u/" as well as count tokens, whereas the comment and chat filters let a mention such as "u/sam"
// through.
bool RedditContextProvider::isPostChrome(std::string_view text) {
    return text.empty() || text == "\u2022" || text.starts_with("r/") || text.starts_with("u/") || isRelativeTimestamp(text) ||
           isCountToken(text) || isPlayerReadout(text);
}

bool RedditContextProvider::isCommentChrome(std::string_view text) {
    return text.empty() || text == "\u2022" || text == "\u00B7" || srs::allNumbers(text) || isRelativeTimestamp(text) || isPlayerReadout(text);
}

// Unlike the comment filter, this one has no test for plain numbers, so a chat message that reads
// "42" is kept.
bool RedditContextProvider::isChatChrome(std::string_view text) {
    return text.empty() || text == "\u2022" || text == "\u00B7" || isRelativeTimestamp(text) || isPlayerReadout(text);
}

bool RedditContextProvider::isLabelledControl(const Element& element) {
    const std::string description = normalized(srs::orEmpty(element->axDescription()));
    if (description.empty()) return false;
    const auto text = rdd::linkName(element, 6);
    // Both sides are normalised before comparing, so a difference in spacing alone does not make a
    // label. A link described by its own words is therefore content, and postBody reads its text.
    return text && *text != description;
}

// ---- Post pages

AppContextProvider::Element RedditContextProvider::postRegion(const Element& focused, const Element& window) {
    auto main = WebProviderSupport::nearestAncestor(focused, 60, [](const veilo::AXSourceElement& e) { return srs::hasSubrole(e, "AXLandmarkMain"); });
    // Falling back to the window is workable because postTitleHeading accepts a heading only from
    // a main landmark on down, whichever root it is given.
    return main ? main : window;
}

AppContextProvider::Element RedditContextProvider::enclosingCommentArticle(const Element& focused) {
    // The nearest article wins, so a field inside a nested reply belongs to that reply and not to
    // the comment above it.
    return WebProviderSupport::nearestAncestor(focused, 60, [](const veilo::AXSourceElement& e) { return srs::isArticle(e); });
}

AppContextProvider::Element RedditContextProvider::postTitleHeading(const Element& region) {
    Element found;
    srs::walkPreOrder(
        region,
        [&](const srs::WalkNode& node, unsigned& childFlags) {
            const auto& e = node.element;
            // The first article ends the search, so a heading inside a comment or any other
            // article cannot pass for the post's title. A page whose articles come before any main
            // heading has no title here, and callers then treat it as not being a post.
            if (srs::isArticle(*e)) return srs::Walk::stop;
            bool insideMain = node.flags & rdd::insideMainFlag;
            // Accepts the landmark itself as well as nodes under it, so the search works both from
            // the main region and from the window.
            if (!insideMain && !srs::hasSubrole(*e, "AXLandmarkMain")) return srs::Walk::enter;
            childFlags |= rdd::insideMainFlag;
            if (srs::hasRole(*e, "AXHeading") && !rdd::titleText(e).empty()) {
                found = e;
                return srs::Walk::stop;
            }
            return srs::Walk::enter;
        },
        0);
    return found;
}

std::optional<std::string> RedditContextProvider::postAuthor(const Element& region) {
    const auto heading = postTitleHeading(region);
    if (!heading) return std::nullopt;
    std::optional<std::string> author;
    srs::walkPreOrder(region, [&](const Element& e, int) {
        // The author is looked for ahead of the title, and the walk ends there, so links in the
        // body or the comments cannot replace it.
        if (srs::isSame(e, heading) || srs::isArticle(*e)) return srs::Walk::stop;
        if (!srs::hasRole(*e, "AXLink")) return srs::Walk::enter;
        if (WebProviderSupport::isAvatarLink(e)) return srs::Walk::skip;
        // Each suitable link overwrites the one before, so the last one ahead of the title wins.
        // Links "Home", "r/cats" and "u/sam" in that order give "sam".
        if (auto text = rdd::linkName(e, 6); text && !text->starts_with("r/")) {
            if (text->starts_with("u/")) text->erase(0, 2);
            author = std::move(*text);
        }
        return srs::Walk::skip;
    });
    return author;
}

std::vector<std::string> RedditContextProvider::postBody(const Element& region, const Element& titleHeading) {
    std::vector<std::string> texts;
    bool afterTitle = false;
    srs::walkPreOrder(region, [&](const Element& e, int) {
        // Skipping the heading's own subtree keeps the title out of the body, since postTurn adds
        // it separately.
        if (srs::isSame(e, titleHeading)) {
            afterTitle = true;
            return srs::Walk::skip;
        }
        if (srs::isArticle(*e)) return srs::Walk::stop;
        // The end markers count only after the title. A container holding both the title and the
        // vote buttons is visited before the title, and would otherwise end the walk with no body
        // at all.
        if (afterTitle && (srs::hasSubrole(*e, "AXLandmarkRegion") || rdd::containsVoteToggle(e, 4))) return srs::Walk::stop;
        const auto role = e->role();
        if (!role) return srs::Walk::enter;
        if (srs::isControlRole(*role) || *role == "AXTextArea" || *role == "AXImage") return srs::Walk::skip;
        if (*role == "AXLink") return isLabelledControl(e) ? srs::Walk::skip : srs::Walk::enter;
        if (*role == "AXStaticText") {
            if (!afterTitle) return srs::Walk::skip;
            const auto value = e->stringValue();
            if (!value) return srs::Walk::skip;
            const std::string_view text = srs::trimmedAll(*value);
            // The filter judges each text run on its own, so a run reading "3 hr. ago" is dropped
            // while the same words inside a longer sentence stay.
            if (!isPostChrome(text)) texts.emplace_back(text);
            return srs::Walk::skip;
        }
        return srs::Walk::enter;
    });
    return texts;
}

// Title and body are joined into one message. None means no title was found, which extractContext
// answers with an empty context; a missing author does not lose the post, as "OP" stands in.
std::optional<ChatTranscript::Turn> RedditContextProvider::postTurn(const Element& region) {
    const auto heading = postTitleHeading(region);
    if (!heading) return std::nullopt;
    std::vector<std::string> parts;
    if (std::string title = rdd::titleText(heading); !title.empty()) parts.push_back(std::move(title));
    if (std::string body = normalized(Text::joined(postBody(region, heading), " ")); !body.empty()) parts.push_back(std::move(body));
    std::string text = normalized(Text::joined(parts, " "));
    if (text.empty()) return std::nullopt;
    return ChatTranscript::Turn{postAuthor(region).value_or("OP"), std::move(text)};
}

std::optional<std::string> RedditContextProvider::avatarUsername(const Element& link) {
    // Images without a description are passed over. The whole description is returned, and the
    // caller takes the handle out of it.
    const auto image = srs::firstInPreOrder(link, [](const veilo::AXSourceElement& e) {
        return srs::hasRole(e, "AXImage") && !srs::orEmpty(e.axDescription()).empty();
    });
    return image ? image->axDescription() : std::nullopt;
}

// One pass in document order, with the time link as the border between header and body. With an
// avatar described "u/sam avatar", then links "sam" and "5m ago", then the text "Nice cat", the
// turn is "sam" saying "Nice cat". A comment without body text gives none.
std::optional<ChatTranscript::Turn> RedditContextProvider::commentTurn(const Element& article) {
    std::string author;
    std::optional<std::string> fallback;
    bool timeSeen = false;
    std::vector<std::string> texts;
    srs::walkPreOrder(
        article,
        [&](const srs::WalkNode& node, unsigned& childFlags) {
            const auto& e = node.element;
            const bool root = node.depth == 0;
            // Nested articles are left out so that replies do not mix into this comment. The root
            // is an article itself and has to be exempted.
            if (!root && srs::isArticle(*e)) return srs::Walk::skip;
            const auto role = e->role();
            if (role == "AXTextArea") return srs::Walk::skip;
            if (role && srs::isControlRole(*role)) {
                // Controls are dropped with their text unless an avatar link sits inside, because
                // that link may supply the fallback name.
                if (!rdd::containsAvatarLink(e, 5)) return srs::Walk::skip;
                childFlags = 0;
                return srs::Walk::enter;
            }
            if (role == "AXLink") {
                if (WebProviderSupport::isAvatarLink(e)) {
                    if (!fallback)
                        if (auto description = avatarUsername(e)) fallback = rdd::handleAfterU(*description);
                    return srs::Walk::skip;
                }
                // This test must come before the author test: with no author found yet, the time
                // link's own text would be taken as the name.
                if (rdd::containsTimeGroup(e, 4)) {
                    timeSeen = true;
                    return srs::Walk::skip;
                }
                if (author.empty()) {
                    if (auto text = WebProviderSupport::firstStaticText(e, 6)) {
                        author = *text;
                        return srs::Walk::skip;
                    }
                }
                // Before the time, further links are header parts. After it they belong to the
                // body, and clearing the flag keeps their text even under a labelled element.
                if (!timeSeen) return srs::Walk::skip;
                childFlags = 0;
                return srs::Walk::enter;
            }
            if (role == "AXImage") return srs::Walk::skip;
            if (role == "AXStaticText") {
                if ((node.flags & rdd::labelledFlag) || !timeSeen) return srs::Walk::skip;
                if (auto value = e->stringValue()) {
                    const std::string_view text = srs::trimmedAll(*value);
                    if (!isCommentChrome(text)) texts.emplace_back(text);
                }
                return srs::Walk::skip;
            }
            // The flag is set afresh at each container, so a label silences the texts directly
            // under it but not those beneath a further unlabelled group. The root's own
            // description is ignored, or it would silence the comment's direct texts.
            childFlags = !root && !srs::orEmpty(e->axDescription()).empty() ? rdd::labelledFlag : 0;
            return srs::Walk::enter;
        },
        0);
    std::string text = normalized(Text::joined(texts, " "));
    if (text.empty()) return std::nullopt;
    // The visible link text outranks the avatar's handle. With neither, the sender is left empty
    // but the text is still kept.
    return ChatTranscript::Turn{!author.empty() ? author : fallback.value_or(""), std::move(text)};
}

std::optional<std::string> RedditContextProvider::findUserName(const Element& window) {
    std::optional<std::string> name;
    srs::walkPreOrder(window, [&](const Element& e, int) {
        if (!srs::hasRole(*e, "AXPopUpButton")) return srs::Walk::enter;
        const auto description = e->axDescription();
        const auto title = e->title();
        const auto fromDescription = description ? rdd::handleAfterU(*description) : std::nullopt;
        const auto fromTitle = title ? rdd::handleAfterU(*title) : std::nullopt;
        // Pop-up buttons without a "u/" handle are passed over and the search goes on, so the
        // first one carrying a handle decides. Its description outranks its title.
        if (!fromDescription && !fromTitle) return srs::Walk::enter;
        name = fromDescription ? fromDescription : fromTitle;
        return srs::Walk::stop;
    });
    return name;
}

bool RedditContextProvider::composesOnAPost(const Element& focused, const Element& window) {
    if (chatMain(focused)) return false;
    return postTitleHeading(postRegion(focused, window)) != nullptr;
}

// ---- Chat rooms

bool RedditContextProvider::isRowShaped(const veilo::AXSourceElement& element) {
    return srs::hasRole(element, "AXGroup") && !srs::orEmpty(element.axDescription()).empty();
}

bool RedditContextProvider::hasMessageRow(const Element& element) {
    bool found = false;
    srs::walkPreOrder(element, [&](const Element& e, int) {
        // Description and nearby time are both required, since a described group alone could be
        // any labelled part of the page.
        if (isRowShaped(*e) && rdd::containsTimeGroup(e, 4)) {
            found = true;
            return srs::Walk::stop;
        }
        return srs::Walk::enter;
    });
    return found;
}

AppContextProvider::Element RedditContextProvider::chatMain(const Element& focused) {
    const auto room = WebProviderSupport::nearestAncestor(focused, 60, [](const veilo::AXSourceElement& e) { return srs::hasSubrole(e, "AXLandmarkMain"); });
    // A title rules out a chat, and at least one timed row is needed to prove one. A room without
    // such a row is therefore not recognised, and callers go on to the post checks.
    if (!room || postTitleHeading(room) || !hasMessageRow(room)) return nullptr;
    return room;
}

AppContextProvider::Element RedditContextProvider::roomHeader(const Element& room) {
    if (auto header = srs::firstInPreOrder(room, [](const veilo::AXSourceElement& e) { return srs::hasSubrole(e, "AXSectionHeader"); })) return header;
    if (!room) return nullptr;
    for (const auto& child : room->children()) {
        // Without a section header, the first direct child with both an image and a button is
        // taken. Children containing a time are excluded first, because the message list may hold
        // images and buttons too.
        if (rdd::containsTimeGroup(child, 12)) continue;
        if (WebProviderSupport::containsDescendant(child, 6, [](const veilo::AXSourceElement& e) { return srs::hasRole(e, "AXImage"); }) &&
            WebProviderSupport::containsDescendant(child, 6, [](const veilo::AXSourceElement& e) { return srs::hasRole(e, "AXButton"); }))
            return child;
    }
    return nullptr;
}

AppContextProvider::Element RedditContextProvider::senderLink(const Element& row) {
    Element found;
    srs::walkPreOrder(row, [&](const Element& e, int) {
        if (srs::hasRole(*e, "AXLink") && !WebProviderSupport::isAvatarLink(e)) {
            found = e;
            return srs::Walk::stop;
        }
        return srs::Walk::enter;
    });
    return found;
}

std::optional<std::string> RedditContextProvider::chatSender(const Element& row) {
    // In a row without a time the first link could be part of the message, so no sender is read
    // from it; chatTurns then carries the previous one forward.
    if (!rdd::containsTimeGroup(row, 4)) return std::nullopt;
    const auto link = senderLink(row);
    return link ? rdd::linkName(link, 6) : std::nullopt;
}

bool RedditContextProvider::isCentredLabel(const Element& element, const Element& row) {
    const auto f = srs::finiteFrame(element), r = srs::finiteFrame(row);
    if (!f || !r || !(f->size.width > 0) || !(r->size.width > 0)) return false;
    if (!(f->size.width < r->size.width / 2)) return false;
    const double distance = std::abs((f->minX() + f->size.width / 2) - (r->minX() + r->size.width / 2));
    // The centres may differ by 1% of the row's width, but at least by 2. In a row 600 wide
    // starting at 0, the centre is 300 and the tolerance 6: a label at 250 with width 96 has its
    // centre at 298 and is centred, while a text at 60 with width 200 has its at 160 and is not.
    return distance <= std::max(r->size.width * 0.01, 2.0);
}

std::string RedditContextProvider::chatBody(const Element& row) {
    // Uses the same time test as chatSender, so the link left out of the body is the one read as
    // the sender, and a link in an untimed row stays in the message.
    const Element link = rdd::containsTimeGroup(row, 4) ? senderLink(row) : nullptr;
    std::vector<std::string> texts;
    srs::walkPreOrder(row, [&](const Element& e, int) {
        if (srs::hasSubrole(*e, "AXTimeGroup") || WebProviderSupport::isAvatarLink(e) || srs::isSame(e, link)) return srs::Walk::skip;
        if (!srs::hasRole(*e, "AXStaticText")) return srs::Walk::enter;
        if (auto value = e->stringValue()) {
            const std::string_view text = srs::trimmedAll(*value);
            if (!text.empty() && !isChatChrome(text) && !isCentredLabel(e, row)) texts.emplace_back(text);
        }
        return srs::Walk::skip;
    });
    return normalized(Text::joined(texts, " "));
}

std::vector<ChatTranscript::Turn> RedditContextProvider::chatTurns(const Element& room) {
    const auto header = roomHeader(room);
    std::string lastSender;
    std::vector<ChatTranscript::Turn> turns;
    srs::walkPreOrder(room, [&](const Element& e, int) {
        if (srs::hasSubrole(*e, "AXLandmarkForm") || srs::hasSubrole(*e, "AXSectionHeader") || srs::isSame(e, header)) return srs::Walk::skip;
        if (!isRowShaped(*e)) return srs::Walk::enter;
        std::string body = chatBody(e);
        // A described group without body text may still wrap real rows, so its children are
        // searched instead of being skipped.
        if (body.empty()) return srs::Walk::enter;
        // An untimed row inherits the last known sender: "hi" from sam followed by an untimed
        // "there" gives two turns by sam. Untimed rows ahead of any named one keep an empty
        // sender.
        std::string sender = chatSender(e).value_or(lastSender);
        // Must run before the turn is built, because the sender is moved into it.
        if (!sender.empty()) lastSender = sender;
        turns.push_back(ChatTranscript::Turn{std::move(sender), std::move(body)});
        return srs::Walk::skip;
    });
    return turns;
}

int RedditContextProvider::memberSlotCount(const Element& header) {
    int best = 0;
    srs::walkPreOrder(header, [&](const Element& e, int) {
        if (srs::isControlRole(srs::orEmpty(e->role()))) return srs::Walk::skip;
        int slots = 0;
        bool avatar = false;
        for (const auto& child : e->children()) {
            const auto frame = srs::finiteFrame(child);
            // Only children from 12 to 64 in both directions can be slots, which leaves out thin
            // spacers and large blocks.
            if (!frame || frame->size.width < 12 || frame->size.width > 64 || frame->size.height < 12 || frame->size.height > 64) continue;
            if (auto slot = rdd::memberSlot(child)) {
                ++slots;
                avatar = avatar || *slot;
            }
        }
        // Empty slots count, but only beside at least one avatar, so a row of blank boxes says
        // nothing. The largest single container wins; slots are not added up across containers.
        if (avatar) best = std::max(best, slots);
        return srs::Walk::enter;
    });
    return best;
}

std::optional<bool> RedditContextProvider::roomIsGroup(const Element& room) {
    const auto header = roomHeader(room);
    if (!header) return std::nullopt;
    const int count = memberSlotCount(header);
    // Zero slots means unknown, not a private chat. One slot gives false, two or more give true.
    if (count <= 0) return std::nullopt;
    return count >= 2;
}

std::optional<std::string> RedditContextProvider::chatCounterparty(const Element& room) {
    const auto header = roomHeader(room);
    return header ? rdd::linkName(header, 8) : std::nullopt;
}

std::set<std::string> RedditContextProvider::noticeParticipantNames(const Element& room) {
    const auto header = roomHeader(room);
    std::set<std::string> names;
    srs::walkPreOrder(room, [&](const Element& e, int) {
        if (srs::hasSubrole(*e, "AXLandmarkForm") || srs::hasSubrole(*e, "AXSectionHeader") || srs::isSame(e, header)) return srs::Walk::skip;
        // Message rows are skipped so that links inside messages do not pass for participants.
        // What remains is links in notices between the rows.
        if (isRowShaped(*e) && !chatBody(e).empty()) return srs::Walk::skip;
        if (!srs::hasRole(*e, "AXLink")) return srs::Walk::enter;
        if (!WebProviderSupport::isAvatarLink(e))
            if (auto name = rdd::linkName(e, 6)) names.insert(std::move(*name));
        return srs::Walk::skip;
    });
    return names;
}

// Finds the user among the senders by striking out known others: with senders amy and sam and amy
// as counterparty, sam is the user. The header name is tried first, then names from notices, then
// the account handle.
std::optional<std::string> RedditContextProvider::chatUserName(const Element& room, const std::vector<ChatTranscript::Turn>& turns,
                                                              const Element& window) {
    std::set<std::string> senders;
    for (const auto& turn : turns)
        if (!turn.sender.empty()) senders.insert(turn.sender);
    if (senders.empty()) return std::nullopt;
    auto onlyOneOutside = [&](const std::set<std::string>& names) -> std::optional<std::string> {
        std::vector<std::string> rest;
        // set_difference needs both ranges sorted alike, which std::set provides. Exactly one name
        // must remain; none or several leaves the question open for the next source.
        std::ranges::set_difference(senders, names, std::back_inserter(rest));
        if (rest.size() == 1) return rest.front();
        return std::nullopt;
    };
    // An unknown room kind is tried as well; only a room known to be a group is barred, as its
    // header text need not name a single partner.
    if (roomIsGroup(room) != std::optional<bool>(true)) {
        if (auto counterparty = chatCounterparty(room))
            if (auto user = onlyOneOutside({*counterparty})) return user;
    }
    if (const auto participants = noticeParticipantNames(room); !participants.empty())
        if (auto user = onlyOneOutside(participants)) return user;
    if (window) {
        if (auto handle = findUserName(window)) {
            // The handle is accepted only if it matches a sender exactly, so the transcript is not
            // given a user who does not appear in it.
            if (senders.contains(*handle)) return handle;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// ---- The interface

std::string RedditContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect&) const {
    if (!focused) return {};
    if (const auto room = chatMain(focused)) {
        const auto turns = chatTurns(room);
        const auto user = chatUserName(room, turns, window);
        return ChatTranscript::render(turns, user ? std::optional<std::string_view>(*user) : std::nullopt);
    }
    const auto region = postRegion(focused, window);
    auto post = postTurn(region);
    // Without a post there is no context at all, even if an article surrounds the field.
    if (!post) return {};
    std::vector<ChatTranscript::Turn> turns{std::move(*post)};
    // The comment goes after the post, so the transcript ends with the text being answered.
    if (const auto article = enclosingCommentArticle(focused))
        if (auto comment = commentTurn(article)) turns.push_back(std::move(*comment));
    const auto user = findUserName(window);
    return ChatTranscript::render(turns, user ? std::optional<std::string_view>(*user) : std::nullopt);
}

bool RedditContextProvider::isComposingReply(const Element& focused) const { return enclosingCommentArticle(focused) != nullptr; }

std::optional<bool> RedditContextProvider::isGroupChat(const Element& window, const Element& focused, const platform::Rect&) const {
    if (!focused) return std::nullopt;
    if (const auto room = chatMain(focused)) {
        if (auto group = roomIsGroup(room)) return group;
        // With no usable slot count, being able to single out the user among the senders is taken
        // as a sign of a one-to-one chat.
        if (chatUserName(room, chatTurns(room), window)) return false;
        return std::nullopt;
    }
    if (composesOnAPost(focused, window)) return false;
    return std::nullopt;
}

std::optional<PublicCommentSurface> RedditContextProvider::publicCommentSurface(const Element& window, const Element& focused,
                                                                                const platform::Rect&) const {
    if (!focused || chatMain(focused)) return std::nullopt;
    if (!postTitleHeading(postRegion(focused, window))) return std::nullopt;
    // A field inside an article answers that comment; any other field on a titled post page
    // addresses the post itself.
    return enclosingCommentArticle(focused) ? PublicCommentSurface::reply : PublicCommentSurface::post;
}

std::optional<std::string> RedditContextProvider::signedInHandle(const Element& window, const Element& focused) const {
    // In a chat the handle is withheld unless the window also holds a post title, in which case
    // the account menu is read as on a post page.
    if (focused && chatMain(focused) && !postTitleHeading(window)) return std::nullopt;
    return findUserName(window);
}

}  // namespace marlow::context
