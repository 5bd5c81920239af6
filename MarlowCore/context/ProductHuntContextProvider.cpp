/*
 * Builds a short transcript from the accessibility tree around a comment box on Product Hunt and
 * answers questions about that box. From the focused element it climbs to the comments section,
 * the main region and the comment being answered, then reads a forum question, or a product and
 * its maker's comment, followed by the answered comment. Those turns go to ChatTranscript::render
 * together with the user's name found in the page banner. The remaining overrides tell a reply
 * from a new post and recognise mention pills at the start of a draft. The reader holds no mutable
 * state, so each call walks the live tree again.
 */
#include "MarlowCore/context/ProductHuntContextProvider.hpp"

#include <algorithm>

#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/context/SiteReaderSupport.hpp"
#include "MarlowCore/context/WebHosts.hpp"
#include "MarlowCore/context/WebProviderSupport.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace srs = SiteReaderSupport;
namespace Text = platform::Text;

namespace producthunt_detail {

using Element = veilo::AXSourceElementPtr;
namespace Text = platform::Text;
using Turn = ChatTranscript::Turn;

// The whole identifier must match, so "comments" doesn't match an element called "comment-12". An
// element without an identifier gives false.
bool hasDomIdentifier(const veilo::AXSourceElement& e, std::string_view id) {
    const auto d = e.domIdentifier();
    return d && *d == id;
}

// "comment-" followed by one or more numbers.
bool isCommentIdentifier(std::string_view id) {
    // The prefix test comes first because substr(8) throws on a shorter string. "comment-12"
    // passes, while "comment-12-author-trigger" leaves "12-author-trigger" and is refused, which
    // keeps a comment's inner controls from being taken for comments.
    return id.starts_with("comment-") && srs::allNumbers(id.substr(8));
}

std::optional<std::string> phStaticText(const Element& e, int depth) { return WebProviderSupport::firstStaticText(e, depth); }

bool containsRole(const Element& e, int maxDepth, std::string_view role) {
    return WebProviderSupport::containsDescendant(e, maxDepth, [role](const veilo::AXSourceElement& d) { return srs::hasRole(d, role); });
}

// Empty parts are dropped before joining, so skipped elements leave no doubled or stray spaces in
// the result.
std::string joinNonEmpty(const std::vector<std::string>& parts) {
    std::vector<std::string> kept;
    for (const auto& p : parts)
        if (!p.empty()) kept.push_back(p);
    return Text::joined(kept, " ");
}

}  // namespace producthunt_detail

namespace phd = producthunt_detail;



const ProductHuntContextProvider& ProductHuntContextProvider::instance() {
    // A function-local static is built on first use, and C++ makes that initialisation
    // thread-safe. Callers share this one object by reference.
    static const ProductHuntContextProvider reader;
    return reader;
}

const StringSet& ProductHuntContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::productHunt)};
    return hosts;
}

const AppContextProvider::Overrides& ProductHuntContextProvider::behaviorOverrides() const {
    // The lambda runs once, on the first call, and later calls return the same object.
    static const Overrides overrides = [] {
        Overrides o;
        o.caret.axOffsetExcludesNewlines = true;
        o.apply.richParagraphViaHTMLClipboard = true;
        o.apply.copiedPlainIsHTML = true;
        return o;
    }();
    return overrides;
}

// extractContext already returns a rendered transcript, so the text passes through unchanged.
std::string ProductHuntContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

// ---- Texts

std::string ProductHuntContextProvider::normalized(std::string_view text) { return srs::normalizedSpaces(text); }

std::string ProductHuntContextProvider::cleanedProse(std::string_view text) {
    return srs::normalizedSpaces(srs::withoutScalars(srs::withPlainSpaces(text), U"\uFFFC\uFEFF"));
}

std::string ProductHuntContextProvider::cleanedBody(std::string_view text) {
    // Zero-width spaces go first, then special spaces become plain, then object-replacement
    // characters and byte-order marks are removed. Collapsing comes last because removing a
    // character can leave two spaces side by side.
    return srs::normalizedSpaces(srs::withoutScalars(srs::withPlainSpaces(srs::withoutScalars(text, U"\u200B")), U"\uFFFC\uFEFF"));
}

// Shortens a body by truncating it as part of a "sender|body" line and then taking the sender off
// again. The limit therefore counts the name and the bar on top of maxChars: for "Ann" and 300 it
// is 3 + 300 + 1 = 304 characters.
std::string ProductHuntContextProvider::condensed(std::string_view sender, std::string_view body, std::size_t maxChars) {
    const std::string line = std::string(sender) + "|" + std::string(body);
    const auto limit = static_cast<std::ptrdiff_t>(srs::characterCount(sender) + maxChars + 1);
    const std::string cut = ChatTranscript::truncateTurn(line, limit);
    const auto bar = cut.find('|');
    // Without a bar there is no way to tell where the body begins, so the body is returned whole.
    if (bar == std::string::npos) return std::string(body);
    return cut.substr(bar + 1);
}

// Gives drafts a form that can be compared with pill texts: special spaces become plain ones and
// leading spaces go. Trailing spaces stay, so draftIsAutoMention trims them itself.
std::string ProductHuntContextProvider::normalizeMention(std::string_view draft) {
    const std::string plain = srs::withPlainSpaces(draft);
    std::string_view rest = plain;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return std::string(rest);
}

// Returns the "@name" of an element, trying its description before its title. A lone "@" is too
// short, and text with a space inside, such as "@ann said", is refused; a refused description
// still leaves the title to be tried.
std::optional<std::string> ProductHuntContextProvider::mentionText(const Element& element) {
    for (const auto& candidate : {element->axDescription(), element->title()}) {
        if (!candidate) continue;
        const std::string_view text = srs::trimmedAll(*candidate);
        if (srs::characterCount(text) <= 1 || !text.starts_with("@")) continue;
        const auto chars = srs::characters(text);
        if (std::ranges::any_of(chars, [](std::string_view c) { return srs::isSpaceCharacter(c); })) continue;
        return std::string(text);
    }
    return std::nullopt;
}

// ---- Regions

AppContextProvider::Element ProductHuntContextProvider::commentsSection(const Element& focused) {
    // Looks up at most 60 levels. A null result means the focus is outside the comments, and both
    // extractContext and isCommentComposer depend on that.
    return WebProviderSupport::nearestAncestor(focused, 60, [](const veilo::AXSourceElement& e) { return phd::hasDomIdentifier(e, "comments"); });
}

AppContextProvider::Element ProductHuntContextProvider::productRegion(const Element& focused, const Element& window) {
    auto main = WebProviderSupport::nearestAncestor(focused, 60, [](const veilo::AXSourceElement& e) { return srs::hasSubrole(e, "AXLandmarkMain"); });
    // Pages without a main landmark above the focus are read from the window itself, so the result
    // can be null only when the window is.
    return main ? main : window;
}

AppContextProvider::Element ProductHuntContextProvider::enclosingComment(const Element& focused) {
    // The nearest match wins, so a box inside nested comments belongs to the innermost one. Null
    // means the box isn't inside a comment, which the callers read as a new post.
    return WebProviderSupport::nearestAncestor(focused, 40, [](const veilo::AXSourceElement& e) {
        const auto id = e.domIdentifier();
        return id && phd::isCommentIdentifier(*id);
    });
}

// Finds which direct child of the region holds the element, searching 20 levels below each child.
// forumThreadBlock uses the index to look at what comes before the comments.
std::optional<std::size_t> ProductHuntContextProvider::regionChildIndex(const Element& element, const Element& region) {
    if (!region) return std::nullopt;
    const auto children = region->children();
    for (std::size_t i = 0; i < children.size(); ++i)
        if (srs::anyWithin(children[i], 20, [&](const Element& e) { return srs::isSame(e, element); })) return i;
    return std::nullopt;
}

// ---- Product page

std::string ProductHuntContextProvider::headingText(const Element& heading) {
    std::string title = normalized(srs::orEmpty(heading->title()));
    if (!title.empty()) return title;
    return normalized(phd::phStaticText(heading, 3).value_or(""));
}

std::vector<std::string> ProductHuntContextProvider::productHeadings(const Element& region) {
    std::vector<std::string> headings;
    // This check also covers productTurn: a null region yields no headings, so productTurn returns
    // before productDescription dereferences the region.
    if (!region) return headings;
    for (const auto& child : region->children())
        if (srs::hasRole(*child, "AXHeading"))
            if (std::string text = headingText(child); !text.empty()) headings.push_back(std::move(text));
    return headings;
}

// Gathers running text but leaves out links and buttons with everything below them, unlike
// collectText, which reads into them. Static text is returned before the depth test, so text at
// depth 8 still counts while containers there aren't opened.
std::string ProductHuntContextProvider::proseText(const Element& element, int depth) {
    const std::string role = srs::orEmpty(element->role());
    if (role == "AXLink" || role == "AXButton") return {};
    if (role == "AXStaticText") return srs::orEmpty(element->stringValue());
    if (depth > 7) return {};
    std::vector<std::string> parts;
    for (const auto& child : element->children()) parts.push_back(proseText(child, depth + 1));
    return phd::joinNonEmpty(parts);
}

// Takes the description from the groups just before the region's first list. It tries up to three
// preceding siblings, nearest first, and accepts the first group with at least 40 characters,
// which passes over short labels.
std::string ProductHuntContextProvider::productDescription(const Element& region) {
    const auto children = region->children();
    std::size_t list = 0;
    while (list < children.size() && !srs::hasRole(*children[list], "AXList")) ++list;
    if (list == children.size() || list == 0) return {};
    // The second bound keeps the unsigned index from wrapping: with the list at index 2, only
    // children 1 and 0 are tried.
    for (std::size_t back = 1; back <= 3 && back <= list; ++back) {
        const auto& candidate = children[list - back];
        if (!srs::hasRole(*candidate, "AXGroup")) continue;
        std::string text = cleanedProse(proseText(candidate, 0));
        if (srs::characterCount(text) >= 40) return text;
    }
    return {};
}

std::optional<ChatTranscript::Turn> ProductHuntContextProvider::productTurn(const Element& region) {
    const auto headings = productHeadings(region);
    if (headings.empty()) return std::nullopt;
    std::string body = productDescription(region);
    // With no usable description the second heading stands in for it. With a single heading the
    // turn has an empty body but still supplies the product name.
    if (body.empty() && headings.size() > 1) body = headings[1];
    return ChatTranscript::Turn{headings.front(), condensed(headings.front(), body, 300)};
}

// ---- Forum thread

AppContextProvider::Element ProductHuntContextProvider::forumThreadBlock(const Element& region, const Element& section) {
    const auto index = regionChildIndex(section, region);
    // An index of 0 means nothing precedes the comments, so there is no thread block to find.
    if (!index || *index == 0) return nullptr;
    const auto children = region->children();
    // The decrement sits in the condition, so the walk starts at the child just before the
    // comments and ends after child 0. The closest group with a heading among its direct children
    // wins.
    for (std::size_t i = *index; i-- > 0;) {
        const auto& child = children[i];
        if (!srs::hasRole(*child, "AXGroup")) continue;
        const auto grandchildren = child->children();
        if (std::ranges::any_of(grandchildren, [](const Element& g) { return srs::hasRole(*g, "AXHeading"); })) return child;
    }
    return nullptr;
}

std::string ProductHuntContextProvider::forumThreadBody(const Element& block, std::size_t headingIndex) {
    const auto children = block->children();
    std::vector<std::string> parts;
    for (std::size_t i = headingIndex + 1; i < children.size(); ++i) {
        const auto& child = children[i];
        // Time groups and groups with a button within eight levels are passed over, so dates and
        // action rows don't end up in the question.
        if (!srs::hasRole(*child, "AXGroup") || srs::hasSubrole(*child, "AXTimeGroup") || phd::containsRole(child, 8, "AXButton")) continue;
        parts.push_back(cleanedBody(collectText(child, 0)));
    }
    return phd::joinNonEmpty(parts);
}

// Looks first before the heading for a pop-up button that shows an image and no text, and reads
// its description. If none has a name, it takes the first titled pop-up button after the heading.
std::string ProductHuntContextProvider::forumThreadAuthor(const Element& block, std::size_t headingIndex) {
    const auto children = block->children();
    for (std::size_t i = 0; i < headingIndex && i < children.size(); ++i) {
        const auto& child = children[i];
        if (!srs::hasRole(*child, "AXPopUpButton") || phd::phStaticText(child, 3) || !phd::containsRole(child, 3, "AXImage")) continue;
        if (std::string name = normalized(srs::orEmpty(child->axDescription())); !name.empty()) return name;
    }
    for (std::size_t i = headingIndex + 1; i < children.size(); ++i) {
        const auto& child = children[i];
        if (!srs::hasRole(*child, "AXPopUpButton")) continue;
        if (std::string name = normalized(srs::orEmpty(child->title())); !name.empty()) return name;
    }
    return {};
}

// Needs a heading, some text and an author; if one is missing it returns nothing, and
// extractContext then goes on as it would for a product page. The heading and body share the
// 900-character budget.
std::optional<ChatTranscript::Turn> ProductHuntContextProvider::forumQuestionTurn(const Element& block) {
    const auto children = block->children();
    std::size_t heading = 0;
    while (heading < children.size() && !srs::hasRole(*children[heading], "AXHeading")) ++heading;
    if (heading == children.size()) return std::nullopt;
    const std::string text = phd::joinNonEmpty({headingText(children[heading]), forumThreadBody(block, heading)});
    if (text.empty()) return std::nullopt;
    const std::string author = forumThreadAuthor(block, heading);
    if (author.empty()) return std::nullopt;
    return ChatTranscript::Turn{author, condensed(author, text, 900)};
}

// ---- Comments

std::string ProductHuntContextProvider::collectText(const Element& element, int depth) {
    // Mentions are tested before anything else, so a pill contributes its "@name" once and its
    // inner elements aren't read as well.
    if (auto mention = mentionText(element)) return *mention;
    const std::string role = srs::orEmpty(element->role());
    if (role == "AXStaticText" || role == "AXListMarker") return srs::orEmpty(element->stringValue());
    // A pop-up button without static text would add nothing through its children's text, so its
    // title is used. If the title is empty too, the children are still searched.
    if (role == "AXPopUpButton" && !phd::phStaticText(element, 3)) {
        if (std::string title = normalized(srs::orEmpty(element->title())); !title.empty()) return title;
    }
    if (depth > 11) return {};
    std::vector<std::string> parts;
    for (const auto& child : element->children()) parts.push_back(collectText(child, depth + 1));
    return phd::joinNonEmpty(parts);
}

// The parts of a comment carry its own identifier plus a suffix, for instance
// "comment-12-author-trigger". The author control is tried in full before the avatar, whose
// description is the fallback; an empty result makes commentTurn drop the comment.
std::string ProductHuntContextProvider::commentAuthor(const Element& comment) {
    const auto id = comment->domIdentifier();
    if (!id) return {};
    const auto children = comment->children();
    for (const auto& child : children) {
        if (!phd::hasDomIdentifier(*child, *id + "-author-trigger")) continue;
        std::string name = normalized(srs::orEmpty(child->title()));
        if (name.empty()) name = normalized(phd::phStaticText(child, 4).value_or(""));
        if (!name.empty()) return name;
    }
    for (const auto& child : children) {
        if (!phd::hasDomIdentifier(*child, *id + "-avatar-trigger")) continue;
        if (std::string name = normalized(srs::orEmpty(child->axDescription())); !name.empty()) return name;
    }
    return {};
}

// Finds the body by position: the first direct button child marks the end of the text, and the
// search goes back from there to the nearest group without an identifier. With no button, it
// starts from the last child.
std::string ProductHuntContextProvider::commentBodyText(const Element& comment) {
    const auto children = comment->children();
    std::size_t button = 0;
    while (button < children.size() && !srs::hasRole(*children[button], "AXButton")) ++button;
    for (std::size_t i = button; i-- > 0;) {
        const auto& child = children[i];
        if (srs::hasRole(*child, "AXGroup") && srs::orEmpty(child->domIdentifier()).empty()) return cleanedBody(collectText(child, 0));
    }
    return {};
}

// Both an author and a body are required, so a partly loaded comment yields no turn instead of a
// nameless or blank one.
std::optional<ChatTranscript::Turn> ProductHuntContextProvider::commentTurn(const Element& comment, std::size_t maxChars) {
    std::string author = commentAuthor(comment);
    const std::string body = commentBodyText(comment);
    if (author.empty() || body.empty()) return std::nullopt;
    std::string text = condensed(author, body, maxChars);
    return ChatTranscript::Turn{std::move(author), std::move(text)};
}

// Accepts either of two signs: a company control whose text equals the product name, ignoring case
// and accents, or a direct static text reading exactly "Maker". Without a product name only the
// label counts.
bool ProductHuntContextProvider::isMakerComment(const Element& comment, std::optional<std::string_view> productName) {
    const auto id = comment->domIdentifier();
    if (!id) return false;
    const auto children = comment->children();
    if (productName && !productName->empty()) {
        for (const auto& child : children) {
            if (!phd::hasDomIdentifier(*child, *id + "-company-trigger")) continue;
            const std::string company = normalized(phd::phStaticText(child, 4).value_or(""));
            if (!company.empty() &&
                Text::equals(company, *productName, Text::CompareOptions::caseInsensitive | Text::CompareOptions::diacriticInsensitive))
                return true;
        }
    }
    return std::ranges::any_of(children, [](const Element& child) {
        return srs::hasRole(*child, "AXStaticText") && normalized(srs::orEmpty(child->stringValue())) == "Maker";
    });
}

AppContextProvider::Element ProductHuntContextProvider::firstMakerComment(const Element& section, std::optional<std::string_view> productName) {
    Element found;
    srs::walkPreOrder(section, [&](const Element& e, int depth) {
        const auto id = e->domIdentifier();
        if (id && phd::isCommentIdentifier(*id) && isMakerComment(e, productName)) {
            found = e;
            return srs::Walk::stop;
        }
        // Elements at depth 40 are still tested themselves, but their children aren't visited.
        return depth >= 40 ? srs::Walk::skip : srs::Walk::enter;
    });
    return found;
}

// ---- User and composer

bool ProductHuntContextProvider::isAccountMenu(const Element& element) {
    if (!srs::hasRole(*element, "AXPopUpButton")) return false;
    const auto link = srs::firstInPreOrder(element, [](const veilo::AXSourceElement& e) { return srs::hasRole(e, "AXLink"); }, 3);
    return link && phd::containsRole(link, 3, "AXImage") && !phd::phStaticText(link, 3);
}

std::optional<std::string> ProductHuntContextProvider::findUserName(const Element& window) {
    Element banner = srs::firstInPreOrder(window, [](const veilo::AXSourceElement& e) { return srs::hasSubrole(e, "AXLandmarkBanner"); }, 20);
    // Without a banner landmark the whole window is searched, to the same depth of 12.
    if (!banner) banner = window;
    Element menu;
    srs::walkPreOrder(banner, [&](const Element& e, int depth) {
        if (isAccountMenu(e)) {
            menu = e;
            return srs::Walk::stop;
        }
        return depth >= 12 ? srs::Walk::skip : srs::Walk::enter;
    });
    if (!menu) return std::nullopt;
    const auto link = srs::firstInPreOrder(menu, [](const veilo::AXSourceElement& e) { return srs::hasRole(e, "AXLink"); }, 4);
    if (link)
        if (std::string name = normalized(srs::orEmpty(link->axDescription())); !name.empty()) return name;
    // The link's description is preferred; the menu's own title is used when the link has none.
    if (std::string name = normalized(srs::orEmpty(menu->title())); !name.empty()) return name;
    return std::nullopt;
}

// A text area alone isn't enough: it must sit inside the comments section. The other composer
// overrides rely on this test, and it also rejects a null element.
bool ProductHuntContextProvider::isCommentComposer(const Element& element) {
    return element && srs::hasRole(*element, "AXTextArea") && commentsSection(element);
}

// Pills are appended in document order, which autoMentionPrefix needs because it matches them
// against the draft one after another. Only links count, and a matched link isn't entered, so it
// can't be added twice.
void ProductHuntContextProvider::collectMentionPills(const Element& element, int depth, std::vector<std::string>& into) {
    srs::walkPreOrder(element, [&](const Element& e, int level) {
        if (srs::hasRole(*e, "AXLink")) {
            if (auto mention = mentionText(e)) {
                into.push_back(std::move(*mention));
                return srs::Walk::skip;
            }
        }
        // Elements down to depth 5 are descended into: a pill can sit at depth 6, none deeper.
        return depth + level > 5 ? srs::Walk::skip : srs::Walk::enter;
    });
}

// ---- The interface

std::string ProductHuntContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect&) const {
    if (!focused) return {};
    const auto section = commentsSection(focused);
    if (!section) return {};
    const auto region = productRegion(focused, window);
    const auto answered = enclosingComment(focused);
    std::vector<ChatTranscript::Turn> turns;
    bool forum = false;
    // A region with headings among its direct children is read as a product page; a forum thread
    // keeps its heading one level down, inside a block.
    if (productHeadings(region).empty()) {
        if (const auto block = forumThreadBlock(region, section)) {
            if (auto question = forumQuestionTurn(block)) {
                turns.push_back(std::move(*question));
                forum = true;
            }
        }
    }
    // Also reached when the forum question couldn't be read. On a page without direct headings
    // there is then no product turn and no product name, so a maker is found by the label alone.
    if (!forum) {
        auto product = productTurn(region);
        std::optional<std::string> productName;
        if (product) {
            productName = product->sender;
            turns.push_back(std::move(*product));
        }
        const auto maker = firstMakerComment(section, productName ? std::optional<std::string_view>(*productName) : std::nullopt);
        // When the user is answering the maker's comment, it is left out here and added below, so
        // it appears once.
        if (maker && !srs::isSame(maker, answered))
            if (auto turn = commentTurn(maker, 650)) turns.push_back(std::move(*turn));
    }
    // The answered comment goes last, as the most recent turn before the user's reply.
    if (answered)
        if (auto turn = commentTurn(answered, 650)) turns.push_back(std::move(*turn));
    const auto user = findUserName(window);
    return ChatTranscript::render(turns, user ? std::optional<std::string_view>(*user) : std::nullopt);
}

bool ProductHuntContextProvider::isComposingReply(const Element& focused) const {
    return isCommentComposer(focused) && enclosingComment(focused);
}

// A comment box gets a definite false; for other elements the empty result leaves the question
// undecided.
std::optional<bool> ProductHuntContextProvider::isGroupChat(const Element&, const Element& focused, const platform::Rect&) const {
    if (isCommentComposer(focused)) return false;
    return std::nullopt;
}

std::optional<PublicCommentSurface> ProductHuntContextProvider::publicCommentSurface(const Element&, const Element& focused,
                                                                                     const platform::Rect&) const {
    if (!isCommentComposer(focused)) return std::nullopt;
    return enclosingComment(focused) ? PublicCommentSurface::reply : PublicCommentSurface::post;
}

// Returns the part of the draft that consists of the leading mention pills. With pills "@ann" and
// "@bob", the draft "@ann @bob hi" moves the position to 4, past the space to 5, then to 9, and
// gives "@ann @bob". A pill missing from that sequence gives no prefix.
std::optional<std::string> ProductHuntContextProvider::autoMentionPrefix(std::string_view draft, const Element& focused) const {
    if (!isCommentComposer(focused)) return std::nullopt;
    std::vector<std::string> pills;
    collectMentionPills(focused, 0, pills);
    if (pills.empty()) return std::nullopt;
    const std::string text = normalizeMention(draft);
    std::size_t at = 0;
    for (const auto& pill : pills) {
        while (at < text.size() && text[at] == ' ') ++at;
        if (std::string_view(text).substr(at).starts_with(pill)) at += pill.size();
        else return std::nullopt;
    }
    // The last pill must end at a space or at the end of the draft: "@anna" starts with "@ann",
    // but the character at position 4 is "a", so it isn't a prefix.
    if (at < text.size() && text[at] != ' ') return std::nullopt;
    return text.substr(0, at);
}

// True when nothing but the pills has been written: "@ann " trims to the prefix "@ann", while
// "@ann hi" doesn't. A draft without pills has no prefix and gives false.
bool ProductHuntContextProvider::draftIsAutoMention(std::string_view draft, const Element& focused) const {
    const auto prefix = autoMentionPrefix(draft, focused);
    return prefix && srs::trimmedHorizontal(normalizeMention(draft)) == *prefix;
}

}  // namespace marlow::context
