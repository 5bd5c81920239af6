/*
 * Turns the mail thread around a composer into a speaker-labelled transcript, working on the
 * accessibility tree. The thread is located first, by climbing from the composer and then by
 * searching the window. Its children count as messages when they hold a clock time and do not hold
 * the composer. Each such row gives a sender and a body, the sender is compared with the user's
 * identity, and the results become turns that are rendered to text. The reply and suppression
 * checks use the same thread lookup and row test, so a change to either affects them too.
 */
#include "MarlowCore/context/YahooMailContextProvider.hpp"

#include <algorithm>
#include <cmath>

#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/context/GmailContextProvider.hpp"
#include "MarlowCore/context/MailReaderSupport.hpp"
#include "MarlowCore/context/WebHosts.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace Mail = MailReaderSupport;
using platform::Regex;

namespace {

// Depth limit for the two searches that start at the window: the fallback thread list and the
// account button.
constexpr int yahooWalkDepth = 120;
constexpr int yahooAncestorHops = 80;
constexpr double yahooReadButtonShare = 0.6;

const platform::Log& yahooLog() {
    static const platform::Log log("yahoo-ctx");
    return log;
}

// Matches one or two digits, a colon or dot, then two digits. The lookarounds refuse a longer
// digit run, so "9:41" and "14.05" match while "123:45" does not.
const Regex& yahooTimeRegex() {
    static const Regex regex = Mail::bounded(R"((?<!\d)\d{1,2}[:.]\d{2}(?!\d))");
    return regex;
}

bool yahooIsThreadList(const Mail::Element& e) {
    if (e->role() != "AXList" || e->subrole() != "AXContentList") return false;
    return std::ranges::any_of(e->children(), [](const Mail::Element& c) { return YahooMailContextProvider::hasTimestamp(c); });
}

// A row of the thread: timestamped, and not the composer's own.
bool yahooIsMessageRow(const Mail::Element& row, const Mail::Element& focused) {
    // The row that holds the focused element is left out, so a draft is not read back as a
    // received message.
    return YahooMailContextProvider::hasTimestamp(row) && !Mail::contains(row, focused);
}

// Roles whose whole subtree extractBody leaves out. Buttons and static text are absent because
// extractBody decides on them before it asks here.
bool yahooSkipsSubtree(std::string_view role) {
    static const std::set<std::string, std::less<>> roles{"AXCheckBox", "AXPopUpButton", "AXImage",      "AXTextArea", "AXTextField",
                                                          "AXComboBox", "AXHeading",     "AXListMarker", "AXMenuItem"};
    return roles.contains(role);
}

bool yahooIsTimeText(const Mail::Element& e) {
    if (e->role() != "AXStaticText") return false;
    const auto value = e->stringValue();
    return value && YahooMailContextProvider::isTimeLabel(*value);
}

double yahooMidY(const platform::Rect& r) { return r.minY() + r.size.height / 2; }

}  // namespace

const YahooMailContextProvider& YahooMailContextProvider::instance() {
    static const YahooMailContextProvider reader;
    return reader;
}

const StringSet& YahooMailContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::yahooMail)};
    return hosts;
}

const AppContextProvider::Overrides& YahooMailContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.placeholder.rules = profiles::PlaceholderRules{profiles::PlaceholderRule::valueMirrorsPlaceholder, profiles::PlaceholderRule::valueMirrorsDescription};
        o.proactive.requiresSettleConfirmation = false;
        o.caret.usesDiffTracker = true;
        o.caret.snapCaretBackFromBlockStart = true;
        o.caret.axCaretInRawValueSpace = true;
        o.apply.yahooWholeParagraphPlainReplace = true;
        o.apply.emptyComposerPasteAtCaret = true;
        o.rendering.correctionBarAnchorsAtCaret = true;
        o.rendering.deriveSynthLineHeightFromField = true;
        return o;
    }();
    return overrides;
}

// The text passes through unchanged because extractContext has already rendered it as a
// transcript.
std::string YahooMailContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

bool YahooMailContextProvider::isTimeLabel(std::string_view text) {
    const std::string_view trimmed = Text::trimmed(text, Text::CharacterSet::whitespaces);
    // The limit of 40 graphemes keeps a long sentence that merely mentions a time from counting as
    // a label: "Tue, Mar 4 at 9:41 AM" passes, a 60-character sentence does not.
    return Text::graphemeCount(trimmed) <= 40 && Mail::firstMatch(yahooTimeRegex(), trimmed).has_value();
}

bool YahooMailContextProvider::hasTimestamp(const Element& element) {
    return Mail::firstElement(element, yahooIsTimeText) != nullptr;
}

YahooMailContextProvider::Element YahooMailContextProvider::enclosingContentList(const Element& element) {
    return Mail::nearestAncestor(element, yahooAncestorHops, yahooIsThreadList);
}

// Finds the nearest ancestor with a message row among its direct children. With the composer
// inside the third row of a thread, climbing can stop at the parent because rows one and two
// qualify, although the third is excluded.
YahooMailContextProvider::Element YahooMailContextProvider::enclosingThreadContainer(const Element& element) {
    return Mail::nearestAncestor(element, yahooAncestorHops, [&](const Element& ancestor) {
        return std::ranges::any_of(ancestor->children(), [&](const Element& c) { return yahooIsMessageRow(c, element); });
    });
}

// Tries the closest evidence first: a content list around the element, then a container of any
// role with message rows. The window-wide search comes last since it ignores where the element is.
YahooMailContextProvider::Element YahooMailContextProvider::messagesList(const Element& element, const Element& window) {
    if (auto list = enclosingContentList(element)) return list;
    if (auto container = enclosingThreadContainer(element)) return container;
    return Mail::mostTimestampedContentList(window, yahooWalkDepth, [](const Element& c) { return hasTimestamp(c); });
}

// Takes the first image whose trimmed description has at least two graphemes; shorter ones are
// passed over and the search goes on. The name is copied out because the trimmed view points into
// a local description.
std::optional<std::string> YahooMailContextProvider::senderName(const Element& row) {
    std::optional<std::string> name;
    Mail::firstElement(row, [&](const Element& e) {
        if (e->role() != "AXImage") return false;
        const auto description = e->axDescription();
        if (!description) return false;
        const std::string_view trimmed = Text::trimmed(*description);
        if (Text::graphemeCount(trimmed) < 2) return false;
        name = std::string(trimmed);
        return true;
    });
    return name;
}

std::optional<platform::Rect> YahooMailContextProvider::headerTimestampFrame(const Element& row) {
    std::optional<platform::Rect> frame;
    Mail::firstElement(row, [&](const Element& e) {
        if (!yahooIsTimeText(e)) return false;
        frame = e->frame();
        // A time text without a frame does not end the search, so a later one that has a position
        // can still serve as the header.
        return frame.has_value();
    });
    return frame;
}

bool YahooMailContextProvider::hasTimestampSibling(const Element& element) {
    const auto parent = element->parent();
    if (!parent) return false;
    // The element itself is excluded, otherwise a time label would count as its own sibling.
    return std::ranges::any_of(parent->children(),
                               [&](const Element& sibling) { return !sibling->isSameElement(*element) && yahooIsTimeText(sibling); });
}

// Walks the row with an explicit stack, in document order, and joins the text that survives the
// filters. Order matters because the first bracketed address ends the walk, keeping only what was
// gathered before it.
std::string YahooMailContextProvider::extractBody(const Element& row) {
    static const Regex bracketedAddress = Mail::bounded(R"(<[^<>]*@[^<>]*>)");
    // A row without a frame gets width zero. That turns off the horizontal overlap test below and
    // makes every button be skipped, since no share can be computed.
    const platform::Rect rowFrame = row->frame().value_or(platform::Rect{});
    const double rowWidth = rowFrame.size.width;
    const auto header = headerTimestampFrame(row);
    std::vector<std::string> parts;
    std::vector<Element> stack{row};
    while (!stack.empty()) {
        const Element element = std::move(stack.back());
        stack.pop_back();
        if (!element) continue;
        const std::string role = Mail::roleOf(element);
        if (role == "AXButton") {
            // A button that spans most of the row holds the message; a narrower one is chrome.
            const auto frame = element->frame();
            // In a row 600 wide, a button of 360 has a share of exactly 0.6 and is entered, while
            // one of 300 is skipped with its subtree. A button without a frame is skipped too.
            if (!(rowWidth > 0 && frame && frame->size.width / rowWidth >= yahooReadButtonShare)) continue;
        } else if (role == "AXStaticText") {
            const auto value = element->stringValue();
            if (!value) continue;
            const std::string_view text = Text::trimmed(*value);
            const auto frame = element->frame();
            if (text.empty() || !frame || frame->size.width <= 2) continue;
            // Drops text lying wholly left or right of the row. Touching edges do not count as
            // overlap: for a row starting at x 100, text ending at 100 is out.
            if (rowWidth > 0 && !(frame->maxX() > rowFrame.minX() && frame->minX() < rowFrame.maxX())) continue;
            // Must precede the time test: a line with both an address and a clock time has to end
            // the walk, not just be skipped.
            if (Mail::firstMatch(bracketedAddress, text)) break;  // a quoted header: the rest is history
            if (Mail::firstMatch(yahooTimeRegex(), text)) continue;
            if (hasTimestampSibling(element)) continue;
            // Drops text on the same line as the header's time. With a header 16 high centred at y
            // 100, text centred at 112 is dropped and text centred at 116 is kept. A header less
            // than 4 high is not used for this.
            if (header && header->size.height >= 4 && std::abs(yahooMidY(*frame) - yahooMidY(*header)) < header->size.height) continue;
            parts.emplace_back(text);
            continue;
        } else if (yahooSkipsSubtree(role)) {
            continue;
        }
        const auto children = element->children();
        // Children are pushed in reverse so that the first child is popped first.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return cleanBody(Text::joined(parts, " "));
}

std::string YahooMailContextProvider::cleanBody(std::string_view text) { return GmailContextProvider::cleanBody(text); }

// Looks for a label that starts with "To" and ends with a colon, then judges the next non-blank
// text. "To:" followed by "me" gives true.
bool YahooMailContextProvider::recipientIsSelfReferent(const Element& row) {
    bool afterTo = false;
    bool selfReferent = false;
    Mail::walk(row, [&](const Element& e, int) {
        if (e->role() != "AXStaticText") return Mail::WalkStep::enter;
        const auto value = e->stringValue();
        if (!value) return Mail::WalkStep::enter;
        const std::string_view text = Text::trimmed(*value, Text::CharacterSet::whitespaces);
        if (text.starts_with("To") && text.ends_with(':')) {
            afterTo = true;
        } else if (afterTo && !Text::trimmed(text).empty()) {
            const std::string_view shown = Text::trimmed(text, Text::CharacterSet::whitespaces);
            const std::size_t count = Text::graphemeCount(shown);
            // One to three graphemes with nothing to lowercase: "me" passes, "Bob" fails on its
            // capital and "team" on its length.
            if (count >= 1 && count <= 3 && Text::lowercased(shown) == shown) {
                selfReferent = true;
                return Mail::WalkStep::stop;
            }
            // The first non-blank text after the label settles that label; the walk then continues
            // in case another label follows.
            afterTo = false;
        }
        return Mail::WalkStep::enter;
    });
    return selfReferent;
}

// Splits into lowercase runs of letters and drops runs shorter than two graphemes. "J.
// O'Neil-Smith" gives "neil" and "smith".
std::vector<std::string> YahooMailContextProvider::tokens(std::string_view text) {
    std::vector<std::string> words;
    const std::string lowered = Text::lowercased(text);
    std::string word;
    auto finish = [&] {
        if (Text::graphemeCount(word) >= 2) words.push_back(word);
        word.clear();
    };
    Text::forEachGrapheme(lowered, [&](std::string_view grapheme, std::size_t) {
        if (Text::isLetter(grapheme)) word += grapheme;
        else finish();
        return true;
    });
    // Flushes a word that runs to the end of the text, where no separator would finish it.
    finish();
    return words;
}

// The sender matches on the whole address, or when it contains all the words of one known name in
// any order. The name "Ann Lee" matches the sender "Lee, Ann M.", but not the sender "Ann".
bool YahooMailContextProvider::UserIdentity::matches(std::string_view sender) const {
    const std::string_view trimmed = Text::trimmed(sender, Text::CharacterSet::whitespaces);
    if (email && !email->empty() && Text::equalsIgnoringCase(trimmed, *email)) return true;
    const auto senderWordList = tokens(trimmed);
    const std::set<std::string> senderWords(senderWordList.begin(), senderWordList.end());
    for (const auto& name : names) {
        const auto nameWords = tokens(name);
        // all_of is true for an empty range, so without this check a name with no usable words
        // would match every sender.
        if (nameWords.empty() || senderWords.empty()) continue;
        if (std::ranges::all_of(nameWords, [&](const std::string& w) { return senderWords.contains(w); })) return true;
    }
    return false;
}

YahooMailContextProvider::UserIdentity YahooMailContextProvider::userIdentity(const Element& window) {
    static const Regex parenthesisedAddress = Mail::bounded(R"(\([^)]*@[^)]*\.[^)]*\))");
    UserIdentity identity;
    const auto button = Mail::firstElement(
        window,
        [](const Element& e) {
            const auto role = e->role();
            if (role != "AXButton" && role != "AXPopUpButton") return false;
            return Mail::firstMatch(parenthesisedAddress, e->axDescription().value_or("")).has_value();
        },
        yahooWalkDepth);
    if (button) {
        auto [name, email] = GmailContextProvider::parseAccountLabel(button->axDescription().value_or(""));
        if (!name.empty()) identity.names.push_back(std::move(name));
        identity.email = std::move(email);
    }
    // Added whether or not the account button was found, so the user can still be recognised by
    // name.
    if (std::string fullName = Mail::fullUserName(); !fullName.empty()) identity.names.push_back(std::move(fullName));
    return identity;
}

// Works in two passes: all rows are read first, because the tokens to strip are worked out from
// all the bodies together. An empty string means that no thread or no readable message was found.
std::string YahooMailContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect&) const {
    const auto thread = messagesList(focused, window);
    if (!thread) return {};
    const UserIdentity identity = userIdentity(window);
    struct Read {
        std::string sender;
        std::string body;
        bool user;
    };
    std::vector<Read> messages;
    for (const auto& row : thread->children()) {
        if (!yahooIsMessageRow(row, focused)) continue;
        auto sender = senderName(row);
        // A row without a sender name is dropped, as is one whose body comes out empty, so each
        // stored message has both.
        if (!sender) continue;
        std::string body = extractBody(row);
        if (body.empty()) continue;
        // A message addressed to the user keeps its sender's name even when the names match.
        const bool user = identity.matches(*sender) && !recipientIsSelfReferent(row);
        messages.push_back(Read{std::move(*sender), std::move(body), user});
    }
    if (messages.empty()) return {};
    std::vector<std::string> bodies;
    for (const auto& m : messages) bodies.push_back(m.body);
    const auto capsTokens = GmailContextProvider::repeatedAllCapsTokens(bodies, 3);
    std::vector<ChatTranscript::Turn> turns;
    for (auto& m : messages) {
        std::string body = capsTokens.empty() ? std::move(m.body) : GmailContextProvider::stripping(capsTokens, m.body);
        // Stripping can leave nothing of a body, so emptiness is tested again here.
        if (body.empty()) continue;
        ChatTranscript::Turn turn = m.user ? ChatTranscript::Turn::user(std::move(body)) : ChatTranscript::Turn{m.sender, std::move(body)};
        // The comparison runs after stripping and covers neighbours only: turns A, A, B, A become
        // A, B, A.
        if (!turns.empty() && turns.back() == turn) continue;  // the same line twice in a row is written once
        turns.push_back(std::move(turn));
    }
    return ChatTranscript::render(turns);
}

// Asks for just one message row, not for a sender or body, so it can be true while extractContext
// returns an empty string.
bool YahooMailContextProvider::isComposingReply(const Element& focused) const {
    const auto window = focused ? focused->window() : nullptr;
    if (!window) return false;
    const auto thread = messagesList(focused, window);
    if (!thread) return false;
    return std::ranges::any_of(thread->children(), [&](const Element& row) { return yahooIsMessageRow(row, focused); });
}

bool YahooMailContextProvider::suppressesProactive(const Element& focused, std::optional<std::string_view> body) const {
    static const Regex forwardedSeparator = Mail::bounded("-{5,}");
    const auto window = focused ? focused->window() : nullptr;
    if (!window) return false;
    // Tested before the thread lookup, so a draft with five or more hyphens in a row is suppressed
    // even when a thread surrounds it. Four hyphens do not match.
    if (body && Mail::firstMatch(forwardedSeparator, *body)) {
        yahooLog().debug("suppressesProactive: suppress (forwarded-body separator in draft)");
        return true;
    }
    if (isComposingReply(focused)) return false;
    yahooLog().debug("suppressesProactive: suppress (no thread above composer)");
    return true;
}

}  // namespace marlow::context
