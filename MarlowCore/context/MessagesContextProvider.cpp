/*
 * Turns the bubbles of a Messages window, or raw text taken from it, into a chat transcript, and
 * judges whether the chat is a group. For a window, the accessibility tree is walked for groups
 * above the input field, one candidate is kept per height, and each description is split at its
 * commas into sender, text and time; the bubble's side or its wording marks the user. Raw text
 * goes line by line through a noise filter and never yields a line of the user's. The group test
 * reads the conversation title first and falls back on the senders of the same bubbles.
 */
#include "MarlowCore/context/MessagesContextProvider.hpp"

#include <cmath>
#include <map>

#include "MarlowCore/context/ChatTranscript.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace ChatSupport = ChatReaderSupport;

namespace {

// Always on: it logs counts and fixed words only, never names or texts.
const platform::Log& messagesLog() {
    static const platform::Log instance("messages-ctx");
    return instance;
}

// Matches anywhere in a text and knows nothing of clocks: "10:32" and "9.05" match, but so does
// the price "3.50". Callers therefore add a condition of their own, a length limit or the absence
// of a comma.
const platform::Regex& messagesTimePattern() {
    static const platform::Regex pattern = *platform::Regex::make(R"(\d{1,2}[:.]\d{2})");
    return pattern;
}

// The parts of a comma sentence, each trimmed of white space.
std::vector<std::string_view> messagesCommaParts(std::string_view text) {
    // The parts are views into the given text, so that text has to outlive them.
    std::vector<std::string_view> parts;
    for (auto part : Text::components(text, std::string_view(","))) parts.push_back(ChatSupport::trimmedSpaces(part));
    return parts;
}

// The text parts of a comma sentence joined again: those after the first part and before the
// time part (the last part, going backwards to the second, that holds a clock time and has fewer
// than 30 characters), or all after the first when there is no time part.
std::string messagesTextOf(const std::vector<std::string_view>& parts) {
    // Needs at least one part, since the index below would wrap around on an empty list; both
    // callers turn away fewer than two parts first.
    std::size_t end = parts.size();
    // Searching from the end keeps times that belong to the message. "Anna, See you at 10:30, ok,
    // 10:32" stops at the last part and gives "See you at 10:30, ok". Whatever follows the time
    // part is left out.
    for (std::size_t i = parts.size() - 1; i >= 1; --i) {
        if (messagesTimePattern().containsMatch(parts[i]) && Text::graphemeCount(parts[i]) < 30) {
            end = i;
            break;
        }
    }
    std::vector<std::string> textParts(parts.begin() + 1, parts.begin() + static_cast<std::ptrdiff_t>(end));
    return std::string(ChatSupport::trimmedSpacesAndNewlines(Text::joined(textParts, ", ")));
}

// The choice follows isUser and not the sender's text, so a correspondent who is named "[USER]"
// does not go through Turn::user.
std::vector<ChatTranscript::Turn> messagesTurns(const std::vector<MessagesContextProvider::ParsedMessage>& messages) {
    std::vector<ChatTranscript::Turn> turns;
    turns.reserve(messages.size());
    for (const auto& m : messages) turns.push_back(m.isUser ? ChatTranscript::Turn::user(m.content) : ChatTranscript::Turn{m.sender, m.content});
    return turns;
}

// Filled on first use rather than at start-up, because the list lives in another source file and
// the order in which globals of different files are initialised is not fixed.
const std::set<std::string>& messagesNoiseSet() {
    static const std::set<std::string> set(MessagesContextProvider::messageTypeNoise().begin(), MessagesContextProvider::messageTypeNoise().end());
    return set;
}

const std::set<std::string>& messagesDeliverySet() {
    static const std::set<std::string> set(MessagesContextProvider::deliveryNoise().begin(), MessagesContextProvider::deliveryNoise().end());
    return set;
}

}  // namespace

const MessagesContextProvider& MessagesContextProvider::instance() {
    static const MessagesContextProvider reader;
    return reader;
}

const StringSet& MessagesContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"com.apple.MobileSMS"};
    return ids;
}

// Changes three settings and leaves the others at the defaults of Overrides.
const AppContextProvider::Overrides& MessagesContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.context.minContextChars = 30;
        o.apply.correctionWritePreference = profiles::CorrectionWritePreference::ranged;
        o.apply.richReplaceViaUIKitAttributedString = true;
        return o;
    }();
    return overrides;
}

// ---------------------------------------------------------------------------------------------
// Word tests

bool MessagesContextProvider::isUserPrefix(std::string_view part) {
    const ChatSupport::CanonicalText text(part);
    // Either end is enough: the opening words of a known label, or a message type closing the
    // part.
    return text.anyPrefix(userPrefixes()) || text.anySuffix(messageTypeNames());
}

bool MessagesContextProvider::isMediaPrefix(std::string_view part) {
    return ChatSupport::CanonicalText(Text::lowercased(part)).anyPrefix(mediaPrefixWords());
}

bool MessagesContextProvider::isTextNoise(std::string_view line) {
    const ChatSupport::CanonicalText text(line);
    // A comma is what parseText needs to tell a sender from a text, so it shields a line from the
    // two broader tests below: "Today 10:32" is dropped, while "Anna, see you, 10:32" goes on to
    // be parsed.
    const bool hasComma = line.find(',') != std::string_view::npos;
    if (messagesNoiseSet().contains(text.text())) return true;
    if (text.anyPrefix(messageTypeNoise()) && line.find("\u2022") != std::string_view::npos) return true;
    if (text.hasPrefix("iMessage") && !hasComma) return true;
    if (messagesTimePattern().containsMatch(line) && !hasComma) return true;
    if (line == "Messages" || line == "Conversations") return true;
    if (messagesDeliverySet().contains(text.text())) return true;
    return text.anyPrefix(deliveryNoise()) && Text::graphemeCount(line) <= 39;
}

std::string MessagesContextProvider::normalizedName(std::string_view name) { return ChatSupport::withoutScalars(name, bidiControls()); }

bool MessagesContextProvider::isGroupTitle(std::string_view title) {
    static const platform::Regex countTitle = *platform::Regex::make(R"(^(\d+)\s*\p{L}+$)");
    const std::string normalized = normalizedName(title);
    const auto match = countTitle.firstMatch(normalized);
    // The match has to cover the whole title, which also rules out a "$" that matches before a
    // final line break.
    if (!match || match->bytes().location != 0 || match->bytes().length != normalized.size()) return false;
    const auto count = ChatSupport::decimalValue(match->group(1));
    // "3 People" gives 3 and is a group, "1 Person" is not. "3 Old Friends" fails the pattern
    // already, as one word alone may follow the number.
    return count && *count > 1;
}

// ---------------------------------------------------------------------------------------------
// Descriptions and raw text

std::optional<MessagesContextProvider::ParsedMessage> MessagesContextProvider::parseDescription(std::string_view description,
                                                                                                  bool isRightAligned) {
    const auto parts = messagesCommaParts(description);
    if (parts.size() < 2) return std::nullopt;
    std::string text = messagesTextOf(parts);
    const std::string_view first = parts.front();
    // The side of the bubble is enough by itself, so a right-aligned bubble is the user's whatever
    // its first part says; the wording decides for the rest.
    const bool isUser = isRightAligned || isUserPrefix(first);
    ParsedMessage message{isUser ? "[USER]" : std::string(first), {}, isUser};
    if (!text.empty()) {
        message.content = std::move(text);
        return message;
    }
    // Without text, only a media label makes a message; other descriptions made of a label and a
    // time are dropped.
    if (!isMediaPrefix(first)) return std::nullopt;
    message.content = "[" + std::string(first) + "]";
    return message;
}

std::vector<MessagesContextProvider::ParsedMessage> MessagesContextProvider::parseText(std::string_view raw) {
    return ChatSupport::parsedLines<ParsedMessage>(raw, [](std::string_view line) -> std::optional<ParsedMessage> {
        if (isTextNoise(line)) return std::nullopt;
        const auto parts = messagesCommaParts(line);
        if (parts.size() < 2 || parts.front() == "Messages" || parts.front() == "Conversations") return std::nullopt;
        std::string text = messagesTextOf(parts);
        if (text.empty()) return std::nullopt;
        // Raw text has no bubble and no side: its first part is only words, which anyone can type
        // ("Your iMessage, …"). It names the line as shown and never makes it the user's; a label
        // that reads as the user's own names nobody, so that no line calls itself the user's.
        std::string sender = isUserPrefix(parts.front()) ? std::string("Unknown") : std::string(parts.front());
        return ParsedMessage{std::move(sender), std::move(text), false, ChatTranscript::SenderSource::text};
    });
}

std::string MessagesContextProvider::formatContext(std::string_view raw) const {
    // A finished transcript is passed through, so formatting twice does not parse our own output
    // again.
    if (ChatSupport::isTranscript(raw)) return std::string(raw);
    const auto messages = parseText(raw);
    return messages.empty() ? std::string(raw) : ChatSupport::renderFlattened(messages, ChatTranscript::SenderSource::text);
}

// ---------------------------------------------------------------------------------------------
// Bubbles

void MessagesContextProvider::collectMessageGroups(const Element& element, std::vector<BubbleCandidate>& out, const ChatSupport::Band& band,
                                                   const Element& skip, int depth) {
    // Cuts off the focused element with its whole subtree, so the draft is not read as a message,
    // and bounds the recursion at depth 119. The element itself must not be null, which
    // bubbleMessages checks for the window.
    if (depth > 119 || ChatSupport::isSame(element, skip)) return;
    const auto role = element->role();
    if (ChatSupport::isOneOf(role, {"AXScrollBar", "AXMenuBar", "AXToolbar", "AXMenu", "AXPopover", "AXSheet", "AXDialog"})) return;
    // A frame with a non-finite member cannot be placed or keyed by height: it counts as none.
    if (const auto frame = ChatSupport::finiteFrame(*element)) {
        // An element outside the band takes its children with it, whereas one without a usable
        // frame is just no candidate and its children are still visited.
        if (!band.admits(*frame)) return;
        if (role == "AXGroup") {
            // parseDescription needs two comma parts, so a group without a comma could not become
            // a message.
            if (auto description = element->axDescription(); description && description->find(',') != std::string::npos)
                out.push_back({frame->minY(), std::move(*description), *frame});
        }
    }
    if (ChatSupport::isOneOf(role, {"AXButton", "AXImage", "AXStaticText"})) return;
    for (const auto& child : element->children()) collectMessageGroups(child, out, band, skip, depth + 1);
}

std::vector<MessagesContextProvider::BubbleCandidate> MessagesContextProvider::deduplicateBubbles(std::vector<BubbleCandidate> sorted) {
    // Keyed by the top truncated toward zero, kept as a floating value so no cast is needed.
    std::map<double, std::size_t> slotOfKey;
    std::vector<BubbleCandidate> kept;
    for (auto& candidate : sorted) {
        const double key = std::trunc(candidate.y);
        const auto [slot, inserted] = slotOfKey.try_emplace(key, kept.size());
        // Nested groups can describe the same bubble at nearly the same height. Tops 200.2 and
        // 200.8 share the key 200; with widths 600 and 240 the narrower one stays, and on equal
        // widths the first does. The width matters later, because bubbleMessages takes the side
        // from the frame's midpoint.
        if (inserted) kept.push_back(std::move(candidate));
        else if (candidate.frame.size.width < kept[slot->second].frame.size.width) kept[slot->second] = std::move(candidate);
    }
    ChatSupport::sortByTop(kept);
    return kept;
}

std::vector<MessagesContextProvider::ParsedMessage> MessagesContextProvider::bubbleMessages(const Element& window, const Element& focused,
                                                                                             const platform::Rect& inputFrame) {
    std::vector<ParsedMessage> messages;
    if (!window) return messages;
    std::vector<BubbleCandidate> candidates;
    collectMessageGroups(window, candidates, {inputFrame.minX(), inputFrame.maxX(), inputFrame.minY()}, focused, 0);
    ChatSupport::sortByTop(candidates);
    // With an input field from 400 to 1000 the centre is 700: a bubble from 720 to 920 has its
    // midpoint at 820 and is the user's by side, one from 420 to 620 is not. A midpoint exactly on
    // the centre does not count as right.
    const double centre = inputFrame.minX() + inputFrame.size.width / 2;
    for (const auto& candidate : deduplicateBubbles(std::move(candidates))) {
        const bool right = candidate.frame.minX() + candidate.frame.size.width / 2 > centre;
        if (auto message = parseDescription(candidate.desc, right)) messages.push_back(std::move(*message));
    }
    return messages;
}

std::string MessagesContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const {
    const auto messages = bubbleMessages(window, focused, inputFrame);
    if (messages.empty()) return {};
    std::string rendered = ChatTranscript::render(messagesTurns(messages));
    messagesLog().log("Messages extracted %ld messages", static_cast<std::int64_t>(messages.size()));
    return rendered;
}

// ---------------------------------------------------------------------------------------------
// Group chats

void MessagesContextProvider::scanForConversationTitle(const Element& element, std::optional<std::string>& result, int depth) {
    if (!element || result || depth > 119) return;
    if (element->identifier() == "ConversationTitle") {
        auto title = element->title();
        if (!title) title = element->axDescription();
        // An empty title leaves the result unset, so the search goes on among the siblings; the
        // description is used only when the element has no title at all.
        if (title && !title->empty()) result = std::move(title);
        return;
    }
    for (const auto& child : element->children()) {
        scanForConversationTitle(child, result, depth + 1);
        if (result) return;
    }
}

std::set<std::string> MessagesContextProvider::inboundSenders(const Element& window, const Element& focused, const platform::Rect& inputFrame) {
    std::set<std::string> senders;
    for (auto& message : bubbleMessages(window, focused, inputFrame))
        if (!message.isUser) senders.insert(std::move(message.sender));
    return senders;
}

std::optional<bool> MessagesContextProvider::isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const {
    std::optional<std::string> found;
    scanForConversationTitle(window, found, 0);
    // No title means the question stays open, which differs from false.
    if (!found) return std::nullopt;
    const std::string title = normalizedName(*found);
    // A count in the title settles the matter without walking the bubbles.
    if (isGroupTitle(title)) {
        messagesLog().log("Messages isGroup=true (count title)");
        return true;
    }
    const auto senders = inboundSenders(window, focused, inputFrame);
    // Two different inbound senders prove a group. With fewer, the loop compares the one sender
    // with the title; with none, the answer stays false.
    bool group = senders.size() >= 2;
    if (!group) {
        for (const auto& raw : senders) {
            const std::string sender = normalizedName(raw);
            if (Text::equals(sender, title)) continue;
            // The shorter of the two must open the longer; on equal lengths the title counts as shorter.
            const bool titleShorter = Text::graphemeCount(title) <= Text::graphemeCount(sender);
            const std::string& shorter = titleShorter ? title : sender;
            const std::string& longer = titleShorter ? sender : title;
            // Title "Anna" opens sender "Anna Smith", so this is a chat with one person; title
            // "Book Club" and sender "Anna" do not fit, so the title names a group. An empty name
            // is tested separately because it would open every other name.
            if (shorter.empty() || !Text::hasPrefix(longer, shorter)) group = true;
        }
    }
    messagesLog().log("Messages isGroup=%{bool}d (named-title fallback, senders=%ld)", group, static_cast<std::int64_t>(senders.size()));
    return group;
}

}  // namespace marlow::context
