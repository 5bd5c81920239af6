/*
 * Reads a Gmail conversation from the accessibility tree and decides whether a draft belongs to
 * it. Nearly everything rests on one test: a message row is a child of a content list that holds a
 * clock time somewhere inside. messagesList finds the list, message turns a row into sender and
 * body, and extractContext renders the rows as a transcript to which appendReplyTarget can add the
 * message being answered. suppressesProactive compares the senders in the thread with the texts
 * around the composer. Rows are read afresh on each call; only patterns and fixed settings are
 * kept in statics.
 */
#include "MarlowCore/context/GmailContextProvider.hpp"

#include <algorithm>
#include <map>

#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/context/MailReaderSupport.hpp"
#include "MarlowCore/context/TranscriptSanitizer.hpp"
#include "MarlowCore/context/WebHosts.hpp"
#include "MarlowCore/context/WebProviderSupport.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace Mail = MailReaderSupport;
using platform::Regex;

namespace {

constexpr int gmailWalkDepth = 120;
constexpr int gmailListHops = 80;
constexpr int gmailLandmarkHops = 40;
constexpr int gmailSenderDepth = 16;
constexpr std::size_t gmailReplyTargetCharacters = 240;

const platform::Log& gmailLog() {
    static const platform::Log log("gmail-ctx");
    return log;
}

// Other lists can carry the same role and subrole, such as a bulleted list inside a message, so a
// child with a time label is required as well.
bool gmailIsThreadList(const Mail::Element& e) {
    if (e->role() != "AXList" || e->subrole() != "AXContentList") return false;
    return std::ranges::any_of(e->children(), [](const Mail::Element& child) { return GmailContextProvider::hasTimestamp(child); });
}

// Marks the area around a composer: composeRecipients reads inside it, while extractBody stays out
// of it so that a nested reply is not taken for message text.
bool gmailIsLandmark(const Mail::Element& e) {
    const auto subrole = e->subrole();
    return subrole == "AXLandmarkForm" || subrole == "AXLandmarkRegion";
}

// Roles whose subtree is never part of a message body.
bool gmailSkipsSubtree(std::string_view role) {
    // The transparent comparator lets a string_view be looked up without building a string.
    static const std::set<std::string, std::less<>> roles{"AXButton",  "AXCheckBox", "AXPopUpButton", "AXMenuButton", "AXImage",
                                                          "AXTextArea", "AXHeading",  "AXListMarker",  "AXMenuItem"};
    return roles.contains(role);
}

std::string_view gmailBlankTrimmed(std::string_view text) { return Text::trimmed(text, Text::CharacterSet::whitespaces); }

}  // namespace

const GmailContextProvider& GmailContextProvider::instance() {
    static const GmailContextProvider reader;
    return reader;
}

const StringSet& GmailContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::gmail)};
    return hosts;
}

const AppContextProvider::Overrides& GmailContextProvider::behaviorOverrides() const {
    // Built once on first use; settings not named here keep their defaults.
    static const Overrides overrides = [] {
        Overrides o;
        o.proactive.requiresSettleConfirmation = false;
        o.textExtraction.stripsInlineHostSuggestion = true;
        o.caret.tolerateLagTail = true;
        o.draftReconcile.normalizeForTypedAhead = true;
        o.apply.richParagraphViaHTMLClipboard = true;
        o.apply.emptyComposerPasteAtCaret = true;
        return o;
    }();
    return overrides;
}

std::string GmailContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

// Accepts short texts with a time such as 9:41 or 14.05. The look-arounds reject longer digit
// runs, so 1.999 is no match. The limit of 60 characters keeps a long sentence that mentions a
// time from being dropped as a label.
bool GmailContextProvider::isTimeLabel(std::string_view text) {
    static const Regex time = Mail::bounded(R"((?<!\d)\d{1,2}[:.]\d{2}(?!\d))");
    return Text::graphemeCount(text) <= 60 && Mail::firstMatch(time, text).has_value();
}

bool GmailContextProvider::hasTimestamp(const Element& element) {
    bool found = false;
    Mail::walk(element, [&](const Element& e, int) {
        if (e->role() == "AXStaticText")
            if (auto value = e->stringValue(); value && isTimeLabel(*value)) {
                found = true;
                return Mail::WalkStep::stop;
            }
        return Mail::WalkStep::enter;
    });
    return found;
}

GmailContextProvider::Element GmailContextProvider::enclosingContentList(const Element& element) {
    return Mail::nearestAncestor(element, gmailListHops, gmailIsThreadList);
}

// The list around the element wins, so with several threads in the window the one holding the
// field is read. The window-wide search is only the fallback.
GmailContextProvider::Element GmailContextProvider::messagesList(const Element& element, const Element& window) {
    if (auto list = enclosingContentList(element)) return list;
    return Mail::mostTimestampedContentList(window, gmailWalkDepth, [](const Element& c) { return hasTimestamp(c); });
}

// Null means that the field does not sit inside a message, as with a separate new draft. The
// reply, group and suppression decisions below all depend on this result.
GmailContextProvider::Element GmailContextProvider::enclosingMessageRow(const Element& element) {
    const auto list = enclosingContentList(element);
    if (!list) return nullptr;
    for (const auto& child : list->children())
        if (hasTimestamp(child) && Mail::contains(child, element)) return child;
    return nullptr;
}

// Skips time labels so that a time standing before the name is not taken for the sender.
std::optional<std::string> GmailContextProvider::firstStaticText(const Element& row, int maxDepth) {
    return WebProviderSupport::firstStaticText(row, maxDepth, [](std::string_view text) { return !isTimeLabel(text); });
}

GmailContextProvider::Element GmailContextProvider::enclosingLandmark(const Element& element) {
    return Mail::nearestAncestor(element, gmailLandmarkHops, gmailIsLandmark);
}

// Gathers the static texts of a row in document order, leaving out the sender's name once, time
// labels, controls and nested landmarks. The sender must be the one found by firstStaticText, or
// the name stays in the body.
std::string GmailContextProvider::extractBody(const Element& row, std::string_view sender) {
    std::vector<std::string> parts;
    bool senderSeen = false;
    // An explicit stack: a row's subtree has no depth limit.
    std::vector<Element> stack{row};
    while (!stack.empty()) {
        const Element element = std::move(stack.back());
        stack.pop_back();
        if (!element) continue;
        const std::string role = Mail::roleOf(element);
        if (role == "AXSplitter") break;  // nothing after a splitter belongs to the message
        if (gmailIsLandmark(element)) continue;
        if (role == "AXStaticText") {
            const auto value = element->stringValue();
            if (!value) continue;
            const std::string_view text = Text::trimmed(*value);
            if (text.empty() || isTimeLabel(text)) continue;
            // Drops only the first text that equals the sender, so a later line consisting of the
            // same name is kept.
            if (!senderSeen && namesEqual(text, sender)) {
                senderSeen = true;
                continue;
            }
            parts.emplace_back(text);
            continue;
        }
        if (gmailSkipsSubtree(role)) continue;
        const auto children = element->children();
        // Pushed from last to first, because the stack returns the latest entry first and the
        // texts must come out in document order.
        for (std::size_t i = children.size(); i-- > 0;) {
            // A group followed by a menu (a collapsed quote or a chip with its menu) is chrome.
            if (i + 1 < children.size() && Mail::roleOf(children[i]) == "AXGroup") {
                const std::string next = Mail::roleOf(children[i + 1]);
                if (next == "AXPopUpButton" || next == "AXMenuButton") continue;
            }
            stack.push_back(children[i]);
        }
    }
    // The same name at both ends frames the message and is removed: "Me", "Hello", "Me" becomes
    // "Hello". Two equal parts alone leave an empty body, and message then drops the row.
    if (parts.size() >= 2 && namesEqual(parts.front(), parts.back())) {
        parts.pop_back();
        parts.erase(parts.begin());
    }
    return cleanBody(Text::joined(parts, " "));
}

std::string GmailContextProvider::cleanBody(std::string_view text) {
    static const Regex spaces = Mail::bounded(R"(\s+)");
    // Matches from the whitespace before the bracket. A name in front of the address therefore
    // stays in the body, and a text that begins with such an address becomes empty.
    static const Regex bracketedAddress = Mail::bounded(R"(\s*<[^<>]*@[^<>]*>)");
    // No-break spaces become plain ones first, so they collapse together with other whitespace.
    const std::string spaced = Mail::replacingAll(spaces, Text::replacingOccurrences(text, "\u00A0", " "), " ");
    std::string_view trimmed = gmailBlankTrimmed(spaced);
    // Quoted history and signatures start at the first address in angle brackets.
    if (const auto cut = Mail::firstMatch(bracketedAddress, trimmed)) trimmed = gmailBlankTrimmed(trimmed.substr(0, cut->bytes().location));
    return std::string(trimmed);
}

// Finds words in capitals that recur across messages, such as a banner repeated in each one. The
// count is of messages, not of occurrences.
std::set<std::string> GmailContextProvider::repeatedAllCapsTokens(const std::vector<std::string>& bodies, int minRepeats) {
    std::map<std::string, int> counts;
    for (const auto& body : bodies) {
        // A set per body, so a word shouted five times in one message still counts once.
        std::set<std::string> tokens;
        std::string word;
        auto finish = [&] {
            // The word must have at least four characters, and lowercasing must change it; the
            // last test rules out scripts without letter case. "TEAM" qualifies, "FYI" is too
            // short.
            if (Text::graphemeCount(word) >= 4 && Text::uppercased(word) == word && Text::lowercased(word) != word) tokens.insert(word);
            word.clear();
        };
        Text::forEachGrapheme(body, [&](std::string_view grapheme, std::size_t) {
            if (Text::isLetter(grapheme)) word += grapheme;
            else finish();
            return true;
        });
        // A word at the very end has no separator after it and would be lost without this call.
        finish();
        for (const auto& token : tokens) ++counts[token];
    }
    std::set<std::string> repeated;
    for (const auto& [token, count] : counts)
        if (count >= minRepeats) repeated.insert(token);
    return repeated;
}

// Removes the given tokens as whole words only: "TEAM" goes, but "TEAMWORK" stays because a letter
// follows.
std::string GmailContextProvider::stripping(const std::set<std::string>& tokens, std::string_view text) {
    static const Regex spaces = Mail::bounded(R"(\s+)");
    std::string out(text);
    for (const auto& token : tokens)
        out = Mail::replacingAll(Mail::bounded("(?<![\\p{L}])" + Regex::escapedPattern(token) + "(?![\\p{L}])"), out, "");
    // Cutting out a word leaves the spaces on both sides of it, so runs are collapsed again.
    return std::string(gmailBlankTrimmed(Mail::replacingAll(spaces, out, " ")));
}

// Gives nothing when the row has no sender or no body. For the user's own messages the name is
// replaced by the marker, so callers should rely on fromUser rather than compare names.
std::optional<GmailContextProvider::Message> GmailContextProvider::message(const Element& row, const UserIdentity& identity) {
    auto sender = firstStaticText(row, gmailSenderDepth);
    if (!sender) return std::nullopt;
    std::string body = extractBody(row, *sender);
    if (body.empty()) return std::nullopt;
    const bool user = identity.matches(*sender);
    return Message{user ? std::string("[USER]") : std::move(*sender), std::move(body), user};
}

std::string GmailContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect&) const {
    const auto list = messagesList(focused, window);
    if (!list) return {};
    const UserIdentity identity = userIdentity(window);
    std::vector<Message> messages;
    for (const auto& row : list->children()) {
        // Children without a time are not messages and are left out of the transcript.
        if (!hasTimestamp(row)) continue;
        if (auto m = message(row, identity)) messages.push_back(std::move(*m));
    }
    if (messages.empty()) return {};
    std::vector<std::string> bodies;
    for (const auto& m : messages) bodies.push_back(m.body);
    // Needs the bodies of all messages at once, which is why rows are collected first and stripped
    // in a second pass.
    const auto tokens = repeatedAllCapsTokens(bodies, 3);
    std::vector<ChatTranscript::Turn> turns;
    for (auto& m : messages) {
        std::string body = tokens.empty() ? std::move(m.body) : stripping(tokens, m.body);
        // A message made up entirely of repeated tokens is empty after stripping and gets no turn.
        if (body.empty()) continue;
        turns.push_back(m.fromUser ? ChatTranscript::Turn::user(std::move(body)) : ChatTranscript::Turn{m.sender, std::move(body)});
    }
    return ChatTranscript::render(turns);
}

std::string GmailContextProvider::appendReplyTarget(std::string_view context, const Element& window, const Element& focused,
                                                    const platform::Rect&) const {
    // Adds the line only to a rendered transcript with this header; in this and the other early
    // exits the context goes back unchanged.
    if (!context.starts_with("SENDER|MESSAGE\n")) return std::string(context);
    const auto row = enclosingMessageRow(focused);
    if (!row) return std::string(context);
    const auto m = message(row, userIdentity(window));
    if (!m) return std::string(context);
    // The body is read from the row again, so repeated capitals removed from the transcript can
    // still appear here. It is cut to 240 characters before sanitizing, since it does not pass
    // through the transcript renderer.
    return std::string(context) + "\nREPLY_TARGET|" + TranscriptSanitizer::text(Text::prefixGraphemes(m->body, gmailReplyTargetCharacters));
}

bool GmailContextProvider::isComposingReply(const Element& focused) const { return enclosingMessageRow(focused) != nullptr; }

// Answers false inside a message row and otherwise leaves the question open; it does not answer
// true.
std::optional<bool> GmailContextProvider::isGroupChat(const Element&, const Element& focused, const platform::Rect&) const {
    if (enclosingMessageRow(focused)) return false;
    return std::nullopt;
}

bool GmailContextProvider::namesEqual(std::string_view a, std::string_view b) { return Mail::namesEqual(a, b); }

bool GmailContextProvider::UserIdentity::matches(std::string_view sender) const {
    return std::ranges::any_of(names, [&](const std::string& name) { return namesEqual(name, sender); });
}

// Recognises an account label by a parenthesised address in it. The description is tried before
// the title, and a label without an address is passed over.
std::optional<std::string> GmailContextProvider::accountLabel(const Element& element) {
    static const Regex parenthesisedAddress = Mail::bounded(R"(\([^)]*@[^)]*\.[^)]*\))");
    for (const auto& candidate : {element->axDescription(), element->title()}) {
        if (!candidate) continue;
        const std::string_view trimmed = Text::trimmed(*candidate);
        if (!trimmed.empty() && Mail::firstMatch(parenthesisedAddress, trimmed)) return std::string(trimmed);
    }
    return std::nullopt;
}

// Splits a label such as "Account: Name (address)": the part up to the first colon goes, the
// address is searched for in the rest, and the name is what remains without the parentheses.
std::pair<std::string, std::optional<std::string>> GmailContextProvider::parseAccountLabel(std::string_view label) {
    static const Regex parenthesised = Mail::bounded(R"(\s*\(.*\)\s*)");
    if (const auto colon = label.find(':'); colon != std::string_view::npos) label = label.substr(colon + 1);
    const std::string_view trimmed = gmailBlankTrimmed(label);
    std::optional<std::string> email;
    if (const auto match = Mail::firstMatch(Mail::scanEmailRegex(), trimmed)) email = match->text();
    const std::string name = Mail::replacingAll(parenthesised, trimmed, "");
    return {std::string(Mail::trimmedOf(name, U" ()<>")), email};
}

// Collects up to two names, one from the account button and one from Mail::fullUserName, since
// either may appear as the sender. With neither, matches is false for each sender and no message
// is marked as the user's.
GmailContextProvider::UserIdentity GmailContextProvider::userIdentity(const Element& window) {
    UserIdentity identity;
    const auto button = Mail::firstElement(
        window, [](const Element& e) { return e->role() == "AXButton" && accountLabel(e).has_value(); }, gmailWalkDepth);
    if (button) {
        // Dereferencing is valid because the search above accepted only buttons with an account
        // label.
        auto [name, email] = parseAccountLabel(*accountLabel(button));
        if (!name.empty()) identity.names.push_back(std::move(name));
    }
    if (std::string fullName = Mail::fullUserName(); !fullName.empty()) identity.names.push_back(std::move(fullName));
    return identity;
}

std::vector<std::string> GmailContextProvider::threadParticipants(const Element& window) {
    // There is no field to climb from here, so the window itself serves as the starting point.
    const auto list = messagesList(window, window);
    if (!list) return {};
    // The set lists each sender once, in sorted order. The user is not filtered out.
    std::set<std::string> senders;
    for (const auto& row : list->children())
        if (hasTimestamp(row))
            if (auto sender = firstStaticText(row, gmailSenderDepth)) senders.insert(std::move(*sender));
    return {senders.begin(), senders.end()};
}

// Returns the static texts in the landmark around the composer, not just recipients; captions can
// be among them. They are candidates to compare with the thread's senders and should not be shown
// as a recipient list.
std::vector<std::string> GmailContextProvider::composeRecipients(const Element& focused) {
    const auto landmark = enclosingLandmark(focused);
    if (!landmark) return {};
    std::vector<std::string> texts;
    Mail::walk(
        landmark,
        [&](const Element& e, int) {
            if (e->role() == "AXStaticText")
                if (auto value = e->stringValue()) {
                    const std::string_view trimmed = Text::trimmed(*value);
                    if (Text::graphemeCount(trimmed) >= 2 && !isTimeLabel(trimmed)) texts.emplace_back(trimmed);
                }
            return Mail::WalkStep::enter;
        },
        gmailWalkDepth);
    return texts;
}

std::string GmailContextProvider::displayNameStrippingAddress(std::string_view text) {
    static const Regex trailingAddress = Mail::bounded(R"(\s*[<(][^<>()]*@[^<>()]*[>)]\s*$)");
    const std::string stripped = Mail::replacingAll(trailingAddress, text, "");
    const std::string_view trimmed = gmailBlankTrimmed(stripped);
    // A text that is nothing but an address would end up empty, so it is returned unchanged.
    return trimmed.empty() ? std::string(text) : std::string(trimmed);
}

// True means hold back. The checks run from cheap to costly: position in a thread, a separator in
// the draft, then recipients against participants. Without a window, or when no recipient can be
// read, the answer is false.
bool GmailContextProvider::suppressesProactive(const Element& focused, std::optional<std::string_view> body) const {
    static const Regex forwardedSeparator = Mail::bounded("-{5,}");
    // A null field ends up in the same branch as a missing window.
    const auto window = focused ? focused->window() : nullptr;
    if (!window) return false;
    if (!enclosingMessageRow(focused)) {
        gmailLog().debug("suppressesProactive: suppress (composer not nested in a thread)");
        return true;
    }
    // Five or more hyphens in a row are taken as the start of forwarded text, even when the
    // composer sits in a thread.
    if (body && Mail::firstMatch(forwardedSeparator, *body)) {
        gmailLog().debug("suppressesProactive: suppress (forwarded-body separator in draft)");
        return true;
    }
    const auto participants = threadParticipants(window);
    const auto recipients = composeRecipients(focused);
    if (recipients.empty()) {
        gmailLog().debug("suppressesProactive: fire (no recipient readable)");
        return false;
    }
    // One match is enough: a draft addressed to a thread member and an outsider still counts as a
    // reply.
    for (const auto& recipient : recipients) {
        const std::string stripped = displayNameStrippingAddress(recipient);
        for (const auto& participant : participants) {
            // Compares the text as shown and again without a trailing address, since the composer
            // may show a name with its address while the thread shows the name alone.
            if (namesEqual(participant, recipient) || Text::equals(participant, stripped)) {
                gmailLog().debug("suppressesProactive: reply=%{bool,public}d", true);
                return false;
            }
        }
    }
    // Reached when texts were readable but none names a sender of this thread, so the draft is not
    // treated as a reply.
    gmailLog().debug("suppressesProactive: reply=%{bool,public}d", false);
    return true;
}

}  // namespace marlow::context
