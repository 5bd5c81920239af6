// WhatsApp's raw window text (each bubble's description written out as lines, mixed with chat
// chrome and quoted messages) read into messages.
#include <algorithm>

#include "MarlowCore/context/WhatsAppContextProvider.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace ChatSupport = ChatReaderSupport;

namespace {

// Looks at the first word alone: "Sam: ok, fine" passes, "Sam Lee: ok" does not, because its first
// word is "Sam". parseText uses it to discard lines gathered before a message opens.
bool whatsAppFirstWordEndsWithColon(std::string_view line) {
    const auto words = Text::components(line, " ");
    return !words.empty() && words.front().ends_with(":");
}

}  // namespace

bool WhatsAppContextProvider::isGroupNoise(std::string_view line) {
    const ChatSupport::CanonicalText text(line);
    return text.anyPrefix(membersLabels()) || text.anyPrefix(replyingToLabels()) || text.anyPrefix(quotedMessageLabels()) ||
           text.hasPrefix("Messages in chat with") || text.hasPrefix("Use WhatsApp on your phone");
}

// One sign is enough, since parseText uses this to end a skipped quote and a missed start would
// drop the line.
bool WhatsAppContextProvider::isLikelyMessageStart(std::string_view line) {
    return lineHasTimestampField(line) || ChatSupport::CanonicalText(line).anyPrefix(userLabels()) || line.starts_with("message,") ||
           matchesLocale(line, messageFromPatterns()).has_value() || mediaTypes().containsMatch(line);
}

// Splits at commas and finds the time from the right: "message, Hi, there, 10:42, Sent to Sam"
// gives the label "message", the text "Hi, there" and the mark "Sent to Sam", given that "10:42"
// is a time field. Line breaks become spaces first, so a wrapped message comes out as one line.
std::optional<WhatsAppContextProvider::ParsedMessage> WhatsAppContextProvider::buildTextMessage(std::string_view block) {
    std::vector<std::string> lines;
    for (auto line : Text::splitLines(block)) lines.emplace_back(ChatSupport::trimmedSpaces(line));
    const std::string joined = Text::joined(lines, " ");

    std::vector<std::string> parts;
    for (auto part : Text::components(joined, ",")) parts.emplace_back(ChatSupport::trimmedSpaces(part));
    if (parts.size() < 2) return std::nullopt;
    const std::string& label = parts.front();

    std::optional<std::size_t> timeAt;
    // Searching from the end keeps a time written inside the message as text when the bubble's own
    // time follows it. Stopping at 1 leaves the label out and keeps the unsigned index from
    // passing below zero.
    for (std::size_t i = parts.size() - 1; i >= 1; --i) {
        if (fieldIsTimestamp(parts[i])) {
            timeAt = i;
            break;
        }
    }
    std::vector<std::string> textParts;
    std::vector<std::string> marks;
    std::string text;
    if (timeAt) {
        // Date pieces just before the time are dropped with it: in "message, Hi, 5 March, 10:42"
        // end goes from 3 to 2 if "5 March" counts as a date fragment. The bound of 2 keeps the
        // first text field even if it looks like a date.
        std::size_t end = *timeAt;
        while (end > 2 && fieldIsDateFragment(parts[end - 1])) --end;
        textParts.assign(parts.begin() + 1, parts.begin() + static_cast<std::ptrdiff_t>(end));
        text = Text::joined(textParts, ", ");
        for (std::size_t i = *timeAt; i < parts.size(); ++i)
            if (!fieldIsTimestamp(parts[i])) marks.push_back(parts[i]);
    } else {
        textParts.assign(parts.begin() + 1, parts.end());
        text = Text::joined(textParts, ", ");
        // Without a whole time field, a partial one can still end the text.
        if (const auto cut = partialTimestamp().firstMatch(text)) text.resize(cut->bytes().location);
    }
    // Raw text has no description fields: its label and marks are only words, which anyone can type
    // ("Your message, …", "…, Sent to Sam", a short opening). They may name someone, never the user;
    // a label that reads as the user's own names nobody, so that no line calls itself the user's.
    Speaker sender = identifySender(label, marks);
    if (sender.isUser) sender = {ChatSupport::CanonicalText(label).anyPrefix(userLabels()) ? std::string("Unknown") : label, false};
    const auto typed = [&](std::string content) {
        return ParsedMessage{std::move(sender.name), std::move(content), false, ChatTranscript::SenderSource::text};
    };
    const std::string_view trimmed = ChatSupport::trimmedSpacesAndNewlines(text);
    if (!trimmed.empty()) return typed(std::string(trimmed));
    // A bubble without text still counts when its label names media: "Photo, 10:42" becomes
    // "[Photo]" if the table matches "Photo".
    if (mediaTypes().containsMatch(label)) return typed("[" + label + "]");
    return std::nullopt;
}

std::vector<WhatsAppContextProvider::ParsedMessage> WhatsAppContextProvider::parseText(std::string_view text) {
    std::vector<ParsedMessage> messages;
    std::vector<std::string_view> block;
    bool skipping = false;
    const auto readBlock = [&] {
        std::vector<std::string> lines(block.begin(), block.end());
        if (auto message = buildTextMessage(Text::joined(lines, "\n"))) messages.push_back(std::move(*message));
        block.clear();
    };
    for (auto raw : Text::splitLines(text)) {
        const std::string_view line = ChatSupport::trimmedSpacesAndNewlines(raw);
        if (line.empty()) continue;
        if (isGroupNoise(line)) {
            if (ChatSupport::CanonicalText(line).anyPrefix(quotedMessageLabels())) skipping = true;
            continue;
        }
        // Lines after a quoted-message label belong to the quote until a message opens again.
        if (skipping && !isLikelyMessageStart(line)) continue;
        block.push_back(line);
        // A line with a comma restarts the block when the lines before it have no comma or open
        // with a word ending in a colon. After "Sam" and "Sam: ok, fine", the line "message, Hi"
        // stands alone in the block. A following "there, 10:42" is joined to it, because "message,
        // Hi" has a comma and no colon.
        if (line.find(',') != std::string_view::npos && block.size() > 1 &&
            std::all_of(block.begin(), block.end() - 1, [](std::string_view earlier) {
                return earlier.find(',') == std::string_view::npos || whatsAppFirstWordEndsWithColon(earlier);
            })) {
            block.assign(1, line);
        }
        if (lineHasTimestampField(line)) readBlock();
        skipping = false;
    }
    if (!block.empty()) readBlock();
    return messages;
}

std::string WhatsAppContextProvider::formatContext(std::string_view raw) const {
    if (ChatSupport::isTranscript(raw)) return std::string(raw);
    const auto messages = parseText(raw);
    // Text in which no message is found is passed on unchanged rather than lost.
    if (messages.empty()) return std::string(raw);
    return ChatSupport::renderFlattened(messages, ChatTranscript::SenderSource::text);
}

}  // namespace marlow::context
