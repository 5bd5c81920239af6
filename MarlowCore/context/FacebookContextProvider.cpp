/*
 * Turns what surrounds the focused field on Facebook or Messenger into sender and text turns, read
 * from the accessibility tree. extractContext asks in a fixed order: is there a chat log near the
 * field, does the field answer a comment, does it sit in a post dialog. The group, reply, comment
 * surface and mention questions use the same searches, so their answers agree with the context.
 * The log and comment searches keep their result on the focused element, so a later call in the
 * read need not walk the tree again. Chat senders come from row labels and bubble positions, post
 * and comment authors from links, images and headings.
 */
#include "MarlowCore/context/FacebookContextProvider.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "MarlowCore/context/SiteReaderSupport.hpp"
#include "MarlowCore/context/WebHosts.hpp"
#include "MarlowCore/context/WebProviderSupport.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace srs = SiteReaderSupport;
namespace Text = platform::Text;

namespace facebook_detail {

using Element = veilo::AXSourceElementPtr;
namespace Text = platform::Text;
using Turn = ChatTranscript::Turn;

std::string joinedWithSpaces(const std::vector<std::string>& parts) { return Text::joined(parts, " "); }

bool isMessageLog(const veilo::AXSourceElement& e) {
    return srs::hasRole(e, "AXGroup") && e.subrole() == std::optional<std::string>("AXApplicationLog");
}

platform::Rect unionOf(const platform::Rect& a, const platform::Rect& b) {
    const double minX = std::min(a.minX(), b.minX()), minY = std::min(a.minY(), b.minY());
    const double maxX = std::max(a.maxX(), b.maxX()), maxY = std::max(a.maxY(), b.maxY());
    return platform::Rect::make(minX, minY, maxX - minX, maxY - minY);
}

// A heading's title attribute, else its first static text, trimmed.
std::string headingTitle(const Element& heading) {
    // Any non-empty title ends the lookup here, even one that trims down to an empty string;
    // callers drop empty titles themselves.
    if (auto title = heading->title(); title && !title->empty()) return std::string(srs::trimmedAll(*title));
    if (auto text = WebProviderSupport::firstStaticText(heading, 6)) return *text;
    return {};
}

std::optional<std::string> linkText(const Element& link) { return WebProviderSupport::firstStaticText(link, 6); }

// Elements whose whole subtree commentBody passes over. Headings are among them, since a comment's
// text is taken from static texts and links.
bool isSkippedCommentRole(std::string_view role) {
    return role == "AXButton" || role == "AXCheckBox" || role == "AXPopUpButton" || role == "AXTextArea" || role == "AXImage" ||
           role == "AXHeading";
}

// The same idea for postBody, but without headings: that walk handles them beforehand, because
// they open and close the post's text.
bool isSkippedPostRole(std::string_view role) {
    return role == "AXButton" || role == "AXCheckBox" || role == "AXPopUpButton" || role == "AXTextArea" || role == "AXImage" ||
           role == "AXSlider";
}

// Resolves a row's token against the chat partner: the sender and whether the token was kept.
std::pair<std::string, bool> resolvedToken(const std::string& token, std::optional<std::string_view> partner) {
    if (token.empty()) return {"Unknown", false};
    if (!partner || partner->empty()) return {token, true};
    const std::string t = Text::lowercased(token), p = Text::lowercased(*partner);
    // The match ignores case and works in both directions. With partner "Ana Pop", the token "Ana"
    // gives {"Ana Pop", false}, while "You" matches nothing and gives {"You", true}. The flag
    // matters in messageTurns when the log has no frame.
    if (t == p || p.starts_with(t) || t.starts_with(p) || p.find(t) != std::string::npos) return {std::string(*partner), false};
    return {token, true};
}

// The draft with no-break spaces as spaces and leading U+0020 dropped.
std::string_view withoutLeadingSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

// What a search from the focused element found (or that it found nothing), kept on the element
// for the other calls of the same read where it can be: several of them look for the same thing
// over the whole dialog.
struct FoundElement {
    // Weak, so the kept result does not hold a dead part of the page in memory. The flag separates
    // "searched, nothing there", which is a valid answer, from "found but gone since", which makes
    // keptSearch search again.
    std::weak_ptr<const veilo::AXSourceElement> element;
    bool found = false;
};

// The key is the address of a static in the calling function, so two searches on one focused
// element use separate slots. Without a focused element or a slot the search simply runs and its
// result is not kept.
template <class Search>
Element keptSearch(const Element& focused, const void* key, Search search) {
    if (!focused) return search();
    if (auto* const slot = focused->derived(key); slot && *slot) {
        // The slot is untyped, so this cast holds only while nothing but a FoundElement is stored
        // under a key passed to keptSearch.
        const auto& kept = *static_cast<const FoundElement*>(slot->get());
        if (!kept.found) return nullptr;
        if (auto element = kept.element.lock()) return element;
    }
    Element result = search();
    // Looked up again: the search may have kept other things on the element meanwhile.
    if (auto* const slot = focused->derived(key)) *slot = std::make_shared<FoundElement>(FoundElement{result, result != nullptr});
    return result;
}

}  // namespace facebook_detail

namespace fbd = facebook_detail;



const FacebookContextProvider& FacebookContextProvider::instance() {
    static const FacebookContextProvider reader;
    return reader;
}

const StringSet& FacebookContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::facebook), std::string(WebHosts::messenger)};
    return hosts;
}

const AppContextProvider::Overrides& FacebookContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.apply.protectMentionRunsFromPaste = true;
        return o;
    }();
    return overrides;
}

// extractContext already returns a rendered transcript, so it passes through unchanged.
std::string FacebookContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

// ---- Texts

std::string FacebookContextProvider::cleanedText(std::string_view text) {
    // The order matters, innermost first: taking out an embedded-object mark that stands between
    // two spaces leaves a double space, which the later collapse turns into one.
    return std::string(srs::trimmedHorizontal(srs::collapsedWhitespace(srs::withoutScalars(srs::withPlainSpaces(text), U"\uFFFC\uFEFF"))));
}

std::string FacebookContextProvider::nameForm(std::string_view text) {
    return cleanedText(Text::replacingOccurrences(text, "\uFEFF", " "));
}

// Expects trimmed text and compares it exactly, case included, with Romanian and English labels.
// Other wording is treated as ordinary text.
bool FacebookContextProvider::isBadgeLabel(std::string_view trimmed) {
    static constexpr std::string_view badges[] = {
        "Cont confirmat", "Verified account", "Autor",  "Author", "Comentariu fixat", "Pinned comment",
        "Administrator",  "Admin",            "Distribuit pentru: Public", "Distribuit pentru: Grup privat",
    };
    return std::ranges::find(badges, trimmed) != std::end(badges);
}

// One leading plus is dropped first, so "+12" is judged as "12".
bool FacebookContextProvider::isCountToken(std::string_view text) {
    if (text.starts_with("+")) text.remove_prefix(1);
    return srs::isCountToken(text);
}

// The unit left after the number must be one to four letters; a longer word in that place makes
// the text ordinary content.
bool FacebookContextProvider::isRelativeTimestamp(std::string_view text) {
    const auto unit = srs::relativeTimeUnit(text);
    if (!unit) return false;
    const std::size_t count = srs::characterCount(*unit);
    return count >= 1 && count <= 4 && srs::allLetters(*unit);
}

// Filters interface residue out of names and bodies. Empty and one-character texts count as noise,
// so a one-letter reply is dropped from a comment or post body as well.
bool FacebookContextProvider::isNoise(std::string_view text) {
    const std::string_view t = srs::trimmedAll(text);
    if (srs::characterCount(t) <= 1) return true;
    if (isCountToken(t) || isRelativeTimestamp(t)) return true;
    // Clock times and media lengths: "12:45" splits into two numeric parts and "1:02:33" into
    // three, so both are noise, while "Room:5" stays.
    const auto parts = srs::split(t, ":", true);
    if (parts.size() == 2 || parts.size() == 3)
        return std::ranges::all_of(parts, [](const std::string& p) { return srs::allNumbers(p); });
    return false;
}

// Finds a name as the common beginning of two texts. "Ana Pop is with Dan" and "Ana Pop, profile
// photo" share seven characters and then go on with a space and a comma, so the result is "Ana
// Pop". The result must have at least three characters.
std::optional<std::string> FacebookContextProvider::sharedName(std::string_view first, std::string_view second) {
    const std::string a = nameForm(first), b = nameForm(second);
    const auto ca = srs::characters(a), cb = srs::characters(b);
    // Counts characters and bytes side by side: n indexes the character lists, bytes cuts the
    // UTF-8 string without splitting a character.
    std::size_t n = 0, bytes = 0;
    while (n < ca.size() && n < cb.size() && ca[n] == cb[n]) bytes += ca[n++].size();
    // Both texts must end or break exactly where they part. Otherwise "Ana Pop" and "Ana Popescu"
    // would wrongly share "Ana Pop"; here the second goes on with "e" and the match is refused.
    auto breaksHere = [n](const std::vector<std::string_view>& chars) {
        return n == chars.size() || chars[n] == " " || chars[n] == ",";
    };
    const std::string_view candidate = srs::trimmedHorizontal(std::string_view(a).substr(0, bytes));
    if (srs::characterCount(candidate) >= 3 && breaksHere(ca) && breaksHere(cb)) return std::string(candidate);
    return std::nullopt;
}

// The set of lowercased letter runs of three or more characters: "Ion D. Popescu" gives {"ion",
// "popescu"}. Initials and short particles fall away, so they cannot raise a score in
// postAuthorLink.
std::set<std::string> FacebookContextProvider::nameWords(std::string_view text) {
    std::set<std::string> words;
    std::string run;
    std::size_t runLength = 0;
    auto flush = [&] {
        if (runLength >= 3) words.insert(run);
        run.clear();
        runLength = 0;
    };
    const std::string lowered = Text::lowercased(nameForm(text));
    for (auto c : srs::characters(lowered)) {
        if (srs::isLetterCharacter(c)) {
            run += c;
            ++runLength;
        } else {
            flush();
        }
    }
    // A run that reaches the end of the text has no separator after it to store it.
    flush();
    return words;
}

// ---- Messenger chat

AppContextProvider::Element FacebookContextProvider::messageLog(const Element& element, int maxDepth) {
    if (!element) return nullptr;
    if (fbd::isMessageLog(*element)) return element;
    // The element itself is tested before its children, so a depth of 0 still checks the element
    // and nothing below it.
    if (maxDepth >= 1)
        for (const auto& child : element->children())
            if (auto found = messageLog(child, maxDepth - 1)) return found;
    return nullptr;
}

AppContextProvider::Element FacebookContextProvider::enclosingMessageLog(const Element& focused) {
    static const char key = 0;
    // The compose field is usually beside the log rather than inside it, so the search climbs up
    // to twelve ancestors and looks five levels down from each.
    return fbd::keptSearch(focused, &key, [&focused]() -> Element {
        for (const auto& ancestor : srs::ancestors(focused, 12)) {
            // Stops before the web area itself is searched, so a log elsewhere on the page is not
            // taken for the field's own.
            if (srs::hasRole(*ancestor, "AXWebArea")) return nullptr;
            if (auto log = messageLog(ancestor, 5)) return log;
        }
        return nullptr;
    });
}

// Looks at direct children only and takes the first group whose description holds ": ", the mark
// parseMessage splits on.
AppContextProvider::Element FacebookContextProvider::messageLabelGroup(const Element& row) {
    if (!row) return nullptr;
    for (const auto& child : row->children()) {
        if (!srs::hasRole(*child, "AXGroup")) continue;
        if (auto description = child->axDescription(); description && description->find(": ") != std::string::npos) return child;
    }
    return nullptr;
}

// Splits a row's label at the first ": " and takes the last comma part of the head as the sender's
// token. "At 10:42, Ana: See you: 5" gives "Ana" and "See you: 5"; the colon in the time has no
// space after it. An empty body rejects the row, but an empty token is let through and becomes
// "Unknown" later.
std::optional<std::pair<std::string, std::string>> FacebookContextProvider::parseMessage(const Element& labelGroup) {
    if (!labelGroup) return std::nullopt;
    const auto description = labelGroup->axDescription();
    if (!description) return std::nullopt;
    const auto colon = description->find(": ");
    if (colon == std::string::npos) return std::nullopt;
    std::string body = cleanedText(std::string_view(*description).substr(colon + 2));
    if (body.empty()) return std::nullopt;
    const auto headParts = srs::split(std::string_view(*description).substr(0, colon), ", ", true);
    std::string token(srs::trimmedHorizontal(headParts.empty() ? std::string() : headParts.back()));
    return std::pair{std::move(token), std::move(body)};
}

// The extent of the message itself, used to tell which side of the log it leans to. Buttons and
// links are passed over with their content, since they would widen the frame beyond the bubble.
std::optional<platform::Rect> FacebookContextProvider::bubbleFrame(const Element& labelGroup) {
    std::optional<platform::Rect> textRect, imageRect;
    auto contribute = [](std::optional<platform::Rect>& into, const Element& e) {
        const auto frame = srs::finiteFrame(e);
        // Frames three units wide or less are too thin to show where the bubble is.
        if (!frame || !(frame->size.width > 3)) return;
        into = into ? fbd::unionOf(*into, *frame) : *frame;
    };
    srs::walkPreOrder(labelGroup, [&](const Element& e, int) {
        const std::string role = srs::orEmpty(e->role());
        if (role == "AXButton" || role == "AXLink" || role == "AXPopUpButton") return srs::Walk::skip;
        if (role == "AXStaticText") {
            if (srs::characterCount(srs::trimmedAll(srs::orEmpty(e->stringValue()))) >= 2) contribute(textRect, e);
            return srs::Walk::skip;
        }
        if (role == "AXImage") {
            contribute(imageRect, e);
            return srs::Walk::skip;
        }
        return srs::Walk::enter;
    });
    // Images count only when no text gave a frame, so a picture beside the text does not shift the
    // bubble's edges.
    return textRect ? textRect : imageRect;
}

// Works in two passes: the rows are collected first, because the usual left inset has to be known
// from the whole log before any row can be judged.
std::vector<ChatTranscript::Turn> FacebookContextProvider::messageTurns(const Element& log, std::optional<std::string_view> partner) {
    std::vector<Raw> rows;
    srs::walkPreOrder(log, [&](const Element& e, int) {
        if (!srs::isArticle(*e)) return srs::Walk::enter;
        const auto group = messageLabelGroup(e);
        // Rows whose label does not parse are dropped. The frame is asked for only after
        // parseMessage succeeded, so the group is not null there.
        if (auto parsed = parseMessage(group)) rows.push_back(Raw{std::move(parsed->first), std::move(parsed->second), bubbleFrame(group)});
        return srs::Walk::skip;
    });

    std::vector<ChatTranscript::Turn> turns;
    const auto logFrame = srs::finiteFrame(log);
    if (!logFrame) {
        // Without geometry only a known partner tells the user's rows: a token that is not the
        // partner's is the user's. With no partner every token stays, for the user resolver.
        const bool knownPartner = partner && !partner->empty();
        for (auto& row : rows) {
            auto [sender, kept] = fbd::resolvedToken(row.token, partner);
            if (knownPartner && kept) turns.push_back(ChatTranscript::Turn::user(std::move(row.body)));
            else turns.push_back(ChatTranscript::Turn{std::move(sender), std::move(row.body)});
        }
        return turns;
    }

    auto leftGap = [&](const platform::Rect& f) { return f.minX() - logFrame->minX(); };
    auto rightGap = [&](const platform::Rect& f) { return logFrame->maxX() - f.maxX(); };
    // Counts, rounded to whole units, how far in the rows on the left half start. Rows nearer the
    // right edge are left out, as they would not show the partner's margin.
    std::map<long long, int> insetCounts;
    for (const auto& row : rows)
        if (row.frame && leftGap(*row.frame) <= rightGap(*row.frame)) ++insetCounts[std::llround(leftGap(*row.frame))];
    // Stays 0 when no row leans left. With insets 12 seen once and 56 seen three times it becomes
    // 56.
    double dominant = 0;
    int best = 0;
    for (const auto& [inset, count] : insetCounts) {
        if (count >= best) {  // ascending keys: a later equal count is the larger inset
            best = count;
            dominant = static_cast<double>(inset);
        }
    }
    // Six percent of the log's width, but at least 12: a log 600 wide allows 36, one 150 wide
    // would give 9 and gets 12.
    const double tolerance = std::max(logFrame->size.width * 0.06, 12.0);
    for (auto& row : rows) {
        // Without a bubble position the token alone decides the sender, and the row is not
        // assigned to the user.
        if (!row.frame) {
            turns.push_back(ChatTranscript::Turn{fbd::resolvedToken(row.token, partner).first, std::move(row.body)});
            continue;
        }
        const double left = leftGap(*row.frame), right = rightGap(*row.frame);
        // The user's bubbles hug the right edge: in a log from 0 to 600, a bubble from 300 to 580
        // has gaps of 300 and 20. Equal gaps go on to the centred test below.
        if (right < left) {
            turns.push_back(ChatTranscript::Turn::user(std::move(row.body)));
            continue;
        }
        // Both conditions are needed. With a usual inset of 56 and a tolerance of 36, a line from
        // 190 to 400 in a 600 wide log has gaps of 190 and 200 and is dropped. A wide partner
        // bubble with gaps of 56 and 80 is also nearly centred, but it starts at the usual inset
        // and stays.
        if (std::abs(left - dominant) > 8 && std::abs(left - right) <= tolerance) continue;  // a centred line
        turns.push_back(ChatTranscript::Turn{fbd::resolvedToken(row.token, partner).first, std::move(row.body)});
    }
    return turns;
}

// Takes the run of capitalised words that ends the log's description: "Messages with Ana Pop" is
// read backwards past "Pop" and "Ana" and stops at "with". If the last word is not capitalised
// there is no partner.
std::optional<std::string> FacebookContextProvider::partnerName(const Element& log) {
    if (!log) return std::nullopt;
    const std::string description(srs::trimmedAll(srs::orEmpty(log->axDescription())));
    if (description.empty()) return std::nullopt;
    const auto words = srs::split(description, " ", false);
    std::size_t first = words.size();
    while (first > 0 && srs::startsWithUppercaseLetter(words[first - 1])) --first;
    if (first == words.size()) return std::nullopt;
    return Text::joined(std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(first), words.end()), " ");
}

// Reads a leading "@" and up to four capitalised words after it: "@Ana Pop hello" gives "@Ana
// Pop". A lowercase first word means no mention.
std::optional<std::string> FacebookContextProvider::messengerMentionPrefix(std::string_view draft) {
    // Kept in a local because rest is a view into it.
    const std::string plain = srs::withPlainSpaces(draft);
    std::string_view rest = fbd::withoutLeadingSpaces(plain);
    if (!rest.starts_with("@")) return std::nullopt;
    rest.remove_prefix(1);
    std::vector<std::string> taken;
    for (auto& word : srs::split(rest, " ", false)) {
        if (taken.size() == 4 || !srs::startsWithUppercaseLetter(word)) break;
        taken.push_back(std::move(word));
    }
    if (taken.empty()) return std::nullopt;
    return "@" + Text::joined(taken, " ");
}

// ---- Comments and posts

AppContextProvider::Element FacebookContextProvider::postDialog(const Element& focused) {
    // Climbs from the field to the nearest dialog or complementary landmark and gives up at the
    // web area, so a post outside such a container yields null.
    for (const auto& ancestor : srs::ancestors(focused, 40)) {
        if (srs::hasRole(*ancestor, "AXWebArea")) return nullptr;
        const auto subrole = ancestor->subrole();
        if (srs::hasRole(*ancestor, "AXGroup") && (subrole == "AXApplicationDialog" || subrole == "AXLandmarkComplementary")) return ancestor;
    }
    return nullptr;
}

// Returns null for a field that belongs to a chat, since commentArticleSearch asks for the message
// log first; a result therefore excludes a log.
AppContextProvider::Element FacebookContextProvider::enclosingCommentArticle(const Element& focused) {
    if (!focused) return nullptr;
    static const char key = 0;
    return fbd::keptSearch(focused, &key, [&focused] { return commentArticleSearch(focused); });
}

// The reply field is tied to its comment by name, not by position: the article is the one whose
// author appears in the field's label. The caller must pass a non-null element.
AppContextProvider::Element FacebookContextProvider::commentArticleSearch(const Element& focused) {
    if (enclosingMessageLog(focused)) return nullptr;
    const auto description = focused->axDescription();
    const std::string label = cleanedText(description ? *description : srs::orEmpty(focused->placeholderValue()));
    if (label.empty()) return nullptr;
    // Searches the narrowest scope available, so that a comment under another post is not matched
    // while a dialog is open.
    Element root = postDialog(focused);
    if (!root) root = focused->window();
    if (!root) root = focused;
    Element result;
    std::size_t bestLength = 0;
    srs::walkPreOrder(root, [&](const Element& e, int) {
        if (srs::isArticle(*e)) {
            const std::string author(srs::trimmedAll(commentAuthor(e).value_or("")));
            const std::size_t length = srs::characterCount(author);
            // The longest author wins. For the label "Reply to Ana Pop", a comment by "Ana" scores
            // 3 and one by "Ana Pop" scores 7. Among equal lengths the first in tree order stays,
            // and an empty author cannot win, as its length is 0.
            if (length > bestLength && Text::contains(label, author)) {
                result = e;
                bestLength = length;
            }
        }
        // Articles are entered too, so replies nested in a comment are compared as well.
        return srs::Walk::enter;
    });
    return result;
}

// The first link whose text is neither noise nor a badge. Text outside links is not considered.
std::optional<std::string> FacebookContextProvider::commentAuthor(const Element& article) {
    std::optional<std::string> author;
    srs::walkPreOrder(article, [&](const Element& e, int depth) {
        // Nested articles are other people's replies. The depth test lets the starting article
        // itself through.
        if (depth > 0 && srs::isArticle(*e)) return srs::Walk::skip;
        if (srs::hasRole(*e, "AXLink")) {
            const std::string text(srs::trimmedAll(fbd::linkText(e).value_or("")));
            if (!text.empty() && !isNoise(text) && !isBadgeLabel(text)) {
                author = text;
                return srs::Walk::stop;
            }
        }
        return srs::Walk::enter;
    });
    return author;
}

// Collects text only after the comment's time has been passed, which keeps the name and badges in
// front of it out. With no recognisable time the body is empty and commentTurn gives no turn.
std::string FacebookContextProvider::commentBody(const Element& article) {
    const std::string author = commentAuthor(article).value_or("");
    bool started = false;
    std::vector<std::string> parts;
    srs::walkPreOrder(article, [&](const Element& e, int depth) {
        if (depth > 0 && srs::isArticle(*e)) return srs::Walk::skip;
        const auto role = e->role();
        if (!role) return srs::Walk::enter;
        if (fbd::isSkippedCommentRole(*role)) return srs::Walk::skip;
        if (*role == "AXLink") {
            // Tested before the link's text is read, because a time split into single characters
            // would give linkText just its first piece.
            if (containsScrambledTime(e, 5)) {
                started = true;
                return srs::Walk::skip;
            }
            const auto text = fbd::linkText(e);
            if (text && isRelativeTimestamp(*text)) {
                started = true;
                return srs::Walk::skip;
            }
            if (text && *text == author) return srs::Walk::skip;
            // Links after the time belong to the body, for example a mentioned person, so their
            // text is collected; earlier ones are header.
            return started ? srs::Walk::enter : srs::Walk::skip;
        }
        if (*role == "AXStaticText") {
            const auto value = e->stringValue();
            if (!value) return srs::Walk::skip;
            const std::string text(srs::trimmedAll(*value));
            // A time in plain text opens the body just like a time link, and is itself left out.
            if (isRelativeTimestamp(text)) started = true;
            else if (started && !isNoise(text) && !isBadgeLabel(text) && text != author) parts.push_back(text);
            return srs::Walk::skip;
        }
        return srs::Walk::enter;
    });
    return cleanedText(fbd::joinedWithSpaces(parts));
}

std::optional<ChatTranscript::Turn> FacebookContextProvider::commentTurn(const Element& article) {
    std::string body = commentBody(article);
    if (body.empty()) return std::nullopt;
    return ChatTranscript::Turn{commentAuthor(article).value_or("Unknown"), std::move(body)};
}

// With stopAtArticle the walk ends at the first article instead of stepping over it, so headings
// that follow the comments are not listed either.
std::vector<std::string> FacebookContextProvider::headingTitles(const Element& root, bool stopAtArticle) {
    std::vector<std::string> titles;
    srs::walkPreOrder(root, [&](const Element& e, int) {
        if (stopAtArticle && srs::isArticle(*e)) return srs::Walk::stop;
        if (srs::hasRole(*e, "AXHeading"))
            if (std::string title = fbd::headingTitle(e); !title.empty()) titles.push_back(std::move(title));
        return srs::Walk::enter;
    });
    return titles;
}

// Confirms the author from two sources: a name that begins both an image's description and a
// heading. The first image that agrees with some heading decides, and among the headings the
// longest shared name is taken.
std::optional<std::string> FacebookContextProvider::postAuthor(const Element& container, const std::vector<std::string>& headings) {
    std::optional<std::string> author;
    srs::walkPreOrder(container, [&](const Element& e, int) {
        if (srs::isArticle(*e)) return srs::Walk::stop;
        if (srs::hasRole(*e, "AXImage")) {
            const std::string description(srs::trimmedAll(srs::orEmpty(e->axDescription())));
            if (!description.empty()) {
                std::optional<std::string> best;
                for (const auto& heading : headings) {
                    auto name = sharedName(heading, description);
                    if (name && (!best || srs::characterCount(*name) > srs::characterCount(*best))) best = std::move(name);
                }
                if (best) {
                    author = std::move(best);
                    return srs::Walk::stop;
                }
            }
        }
        return srs::Walk::enter;
    });
    return author;
}

// The fallback when no image confirms a name. It gathers words from the container's title,
// description and first heading, removes those found in later headings, and picks the link sharing
// the most words with the rest. For "Ana Pop's post" the words are ana, pop and post, so a link
// "Ana Pop" scores 2 and "Ana" scores 1.
std::optional<std::string> FacebookContextProvider::postAuthorLink(const Element& container, const std::vector<std::string>& headings) {
    std::set<std::string> own, others;
    auto addWords = [](std::set<std::string>& into, const std::optional<std::string>& text) {
        if (text) into.merge(nameWords(*text));
    };
    addWords(own, container ? container->title() : std::nullopt);
    addWords(own, container ? container->axDescription() : std::nullopt);
    if (!headings.empty()) addWords(own, headings.front());
    for (std::size_t i = 1; i < headings.size(); ++i) addWords(others, headings[i]);
    std::set<std::string> target;
    // Relies on both sets being sorted, which std::set guarantees.
    std::ranges::set_difference(own, others, std::inserter(target, target.end()));
    if (target.empty()) return std::nullopt;

    std::optional<std::string> author;
    std::size_t best = 0;
    srs::walkPreOrder(container, [&](const Element& e, int) {
        if (srs::isArticle(*e)) return srs::Walk::stop;
        if (srs::hasRole(*e, "AXLink") && !containsScrambledTime(e, 5)) {
            const std::string text(srs::trimmedAll(fbd::linkText(e).value_or("")));
            if (!text.empty() && !isNoise(text) && !isBadgeLabel(text)) {
                std::size_t score = 0;
                for (const auto& word : nameWords(text)) score += target.count(word);
                // Strictly greater, so the first of equally good links stays and a link sharing no
                // word is not chosen.
                if (score > best) {
                    best = score;
                    author = nameForm(text);
                }
            }
        }
        return srs::Walk::enter;
    });
    return author;
}

// Text counts once the author's heading, or the author's link when openOnActorLink is set, has
// been passed, and up to the last heading before the comments. With headings "Ana Pop", "Sale
// today" and "Comments", the first opens the body, the second is added to it and the third ends
// it.
std::string FacebookContextProvider::postBody(const Element& container, std::string_view author, bool openOnActorLink) {
    const std::string authorName = nameForm(author);
    // Signed on purpose: without headings this is -1, where an unsigned value would wrap around to
    // a huge number.
    const long long lastHeading = static_cast<long long>(headingTitles(container, true).size()) - 1;
    long long headingIndex = -1;
    bool open = false;
    std::vector<std::string> parts;
    srs::walkPreOrder(container, [&](const Element& e, int) {
        if (srs::isArticle(*e)) return srs::Walk::stop;
        const auto role = e->role();
        if (!role) return srs::Walk::enter;
        if (*role == "AXHeading") {
            ++headingIndex;
            const std::string title = fbd::headingTitle(e);
            if (!open) {
                const std::string name = nameForm(title);
                // The space after the name keeps "Ana Popescu" from opening a post by "Ana Pop",
                // while "Ana Pop is with Dan" does open it.
                open = name == authorName || name.starts_with(authorName + " ");
            } else if (headingIndex >= lastHeading) {
                return srs::Walk::stop;
            } else if (!isNoise(title)) {
                parts.push_back(title);
            }
            return srs::Walk::skip;
        }
        if (fbd::isSkippedPostRole(*role)) return srs::Walk::skip;
        if (*role == "AXLink") {
            // Used when the author was found through a link, as there may be no heading that
            // carries the name.
            if (openOnActorLink && !open) {
                if (auto text = fbd::linkText(e); text && nameForm(*text) == authorName) {
                    open = true;
                    return srs::Walk::skip;
                }
            }
            return containsScrambledTime(e, 5) || wrapsImage(e, 4) ? srs::Walk::skip : srs::Walk::enter;
        }
        if (*role == "AXStaticText") {
            if (!open) return srs::Walk::skip;
            // Text in a box at most two units wide is hidden from the reader of the page, so it is
            // left out.
            if (const auto parentFrame = srs::finiteFrame(e->parent()); parentFrame && parentFrame->size.width <= 2) return srs::Walk::skip;
            const std::string text(srs::trimmedAll(srs::orEmpty(e->stringValue())));
            if (!isNoise(text) && nameForm(text) != authorName) parts.push_back(text);
            return srs::Walk::skip;
        }
        return srs::Walk::enter;
    });
    return cleanedText(fbd::joinedWithSpaces(parts));
}

// The way the author was found decides how postBody may open, so the flag must follow the
// fallback. Without an author or a body there is no turn.
std::optional<ChatTranscript::Turn> FacebookContextProvider::postTurn(const Element& container) {
    const auto headings = headingTitles(container, true);
    bool fromLink = false;
    auto author = postAuthor(container, headings);
    if (!author) {
        author = postAuthorLink(container, headings);
        fromLink = true;
    }
    if (!author) return std::nullopt;
    std::string body = postBody(container, *author, fromLink);
    if (body.empty()) return std::nullopt;
    return ChatTranscript::Turn{std::move(*author), std::move(body)};
}

bool FacebookContextProvider::wrapsImage(const Element& element, int maxDepth) {
    if (!element) return false;
    if (srs::hasRole(*element, "AXImage")) return true;
    if (maxDepth >= 1)
        for (const auto& child : element->children())
            if (wrapsImage(child, maxDepth - 1)) return true;
    return false;
}

// At least four static texts of a single character mark a time broken into pieces: "5", "d", "a",
// "y" is enough, three pieces are not. Elements at maxDepth are still counted, but not their
// children.
bool FacebookContextProvider::containsScrambledTime(const Element& element, int maxDepth) {
    int count = 0;
    srs::walkPreOrder(element, [&](const Element& e, int depth) {
        if (srs::hasRole(*e, "AXStaticText") && srs::characterCount(srs::trimmedAll(srs::orEmpty(e->stringValue()))) == 1) ++count;
        return depth >= maxDepth ? srs::Walk::skip : srs::Walk::enter;
    });
    return count > 3;
}

// Drops turns without text before the transcript is built.
std::string FacebookContextProvider::render(const std::vector<ChatTranscript::Turn>& turns) {
    std::vector<ChatTranscript::Turn> kept;
    for (const auto& turn : turns)
        if (!turn.text.empty()) kept.push_back(turn);
    return ChatTranscript::render(kept);
}

// ---- The interface

std::string FacebookContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect&) const {
    if (!focused) return {};
    // A chat ends the reading here even when it has no usable rows, so a post elsewhere on the
    // page does not stand in for it.
    if (const auto log = enclosingMessageLog(focused)) {
        const auto partner = partnerName(log);
        return render(messageTurns(log, partner ? std::optional<std::string_view>(*partner) : std::nullopt));
    }
    if (const auto article = enclosingCommentArticle(focused)) {
        // A reply can be written outside a dialog, so the window serves as the place to look for
        // the post. The post comes first and the answered comment last.
        Element container = postDialog(focused);
        if (!container) container = window;
        std::vector<ChatTranscript::Turn> turns;
        if (auto post = postTurn(container)) turns.push_back(std::move(*post));
        if (auto comment = commentTurn(article)) turns.push_back(std::move(*comment));
        return render(turns);
    }
    // A field that answers no comment gets a context only inside a dialog or complementary
    // landmark; the window is not searched for a post here.
    if (const auto dialog = postDialog(focused)) {
        if (auto post = postTurn(dialog)) return render({*post});
    }
    return {};
}

bool FacebookContextProvider::isComposingReply(const Element& focused) const {
    return focused && !enclosingMessageLog(focused) && enclosingCommentArticle(focused);
}

std::optional<bool> FacebookContextProvider::isGroupChat(const Element&, const Element& focused, const platform::Rect&) const {
    // A chat leaves the question open, as its log alone is not used to tell a group; a comment or
    // post field answers false.
    if (!focused || enclosingMessageLog(focused)) return std::nullopt;
    if (enclosingCommentArticle(focused) || postDialog(focused)) return false;
    return std::nullopt;
}

std::optional<PublicCommentSurface> FacebookContextProvider::publicCommentSurface(const Element&, const Element& focused,
                                                                                  const platform::Rect&) const {
    if (!focused || enclosingMessageLog(focused)) return std::nullopt;
    // Asked before the dialog, because a reply field inside a post dialog meets both conditions.
    if (enclosingCommentArticle(focused)) return PublicCommentSurface::reply;
    if (postDialog(focused)) return PublicCommentSurface::post;
    return std::nullopt;
}

// True when the draft is nothing but the mention the page put there. The limits on length, words
// and punctuation come first, as they reject ordinary drafts without searching the tree.
bool FacebookContextProvider::draftIsAutoMention(std::string_view draft, const Element& focused) const {
    const std::string plain = srs::withPlainSpaces(draft);
    const std::string_view text = srs::trimmedAll(plain);
    if (text.empty() || srs::characterCount(text) > 80 || srs::split(text, " ", false).size() > 8) return false;
    if (text.find_first_of("?!\n") != std::string_view::npos) return false;
    if (!focused) return false;
    // In a chat the mention must make up the whole draft: "@Ana Pop" passes, while "@Ana Pop hi"
    // yields the prefix "@Ana Pop" and fails the comparison.
    if (enclosingMessageLog(focused)) {
        const auto prefix = messengerMentionPrefix(draft);
        return prefix && *prefix == text;
    }
    if (const auto article = enclosingCommentArticle(focused)) {
        const auto author = commentAuthor(article);
        return author && *author == text;
    }
    return false;
}

// Unlike draftIsAutoMention, this accepts text after the mention and returns just the mention
// part. Chat mentions start with "@", those in comment replies are the bare author name.
std::optional<std::string> FacebookContextProvider::autoMentionPrefix(std::string_view draft, const Element& focused) const {
    if (!focused) return std::nullopt;
    if (enclosingMessageLog(focused)) return messengerMentionPrefix(draft);
    const std::string plain = srs::withPlainSpaces(draft);
    const std::string_view rest = fbd::withoutLeadingSpaces(plain);
    if (rest.empty()) return std::nullopt;
    const auto article = enclosingCommentArticle(focused);
    const auto author = article ? commentAuthor(article) : std::nullopt;
    if (!author) return std::nullopt;
    const std::string name = srs::withPlainSpaces(*author);
    // The name must end the draft or be followed by a space: for author "Ana Pop", "Ana Pop
    // thanks" gives "Ana Pop" and "Ana Popescu" gives nothing.
    if (rest == name || rest.starts_with(name + " ")) return name;
    return std::nullopt;
}

}  // namespace marlow::context
