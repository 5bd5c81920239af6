// Signal's raw window text: sender labels, timestamps and interface labels are dropped, and every
// message line becomes one transcript line with its trailing timestamp removed.
#include <algorithm>
#include <set>

#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/context/SignalContextProvider.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace ChatSupport = ChatReaderSupport;

namespace {

bool signalIsNoise(std::string_view line) {
    static const std::set<std::string, std::less<>> noise(SignalContextProvider::noisePatterns().begin(),
                                                          SignalContextProvider::noisePatterns().end());
    return noise.contains(Text::nfc(line));
}

}  // namespace

std::optional<std::string> SignalContextProvider::matchesLocale(std::string_view label,
                                                                const std::vector<std::pair<std::string, std::string>>& patterns) {
    for (const auto& [prefix, suffix] : patterns) {
        if (prefix.empty() && suffix.empty()) continue;
        std::optional<std::string_view> name;
        if (suffix.empty()) {
            if (const auto head = Text::matchPrefix(label, prefix)) name = label.substr(head->end());
        } else if (prefix.empty()) {
            if (const auto tail = Text::matchSuffix(label, suffix)) name = label.substr(0, tail->location);
        } else {
            const auto head = Text::matchPrefix(label, prefix);
            const auto tail = head ? Text::matchSuffix(label, suffix) : std::nullopt;
            // Prefix and suffix overlapping leave no room for a name: the next pair is tried.
            if (head && tail && tail->location >= head->end()) name = label.substr(head->end(), tail->location - head->end());
        }
        if (name) return std::string(ChatSupport::trimmedSpaces(*name));
    }
    return std::nullopt;
}

std::optional<std::string> SignalContextProvider::identifySender(std::string_view label) {
    if (ChatSupport::CanonicalText(label).anyPrefix(userLabels())) return std::string("[USER]");
    return matchesLocale(label, incomingPatterns());
}

std::optional<SignalContextProvider::ParsedMessage> SignalContextProvider::parseTitle(std::string_view line) {
    const std::string_view trimmed = ChatSupport::trimmedSpacesAndNewlines(line);
    if (trimmed.empty()) return std::nullopt;
    std::string_view content = trimmed;
    for (const platform::Regex* suffix : {&relativeAgeSuffix(), &dayLabelTimeRegex(), &dateSuffix(), &timeSuffix()}) {
        if (const auto match = suffix->firstMatch(trimmed)) {
            content = ChatSupport::trimmedSpaces(trimmed.substr(0, match->bytes().location));
            if (content.empty()) return std::nullopt;
            break;
        }
    }
    return ParsedMessage{"Unknown", std::string(content), false, ChatTranscript::SenderSource::text};
}

std::vector<SignalContextProvider::ParsedMessage> SignalContextProvider::parseText(std::string_view text) {
    return ChatSupport::parsedLines<ParsedMessage>(text, [](std::string_view line) -> std::optional<ParsedMessage> {
        // Sender labels carry no message, and their name does not pass to the lines that follow.
        if (signalIsNoise(line) || timestampOnly().firstMatch(line) || identifySender(line)) return std::nullopt;
        return parseTitle(line);
    });
}

std::string SignalContextProvider::formatContext(std::string_view raw) const {
    if (ChatSupport::isTranscript(raw)) return std::string(raw);
    // Only text that shows Signal's marks is read: a sender label, a timestamp line, or a line
    // ending in a timestamp.
    const auto lines = ChatSupport::trimmedLines(raw);
    const bool structured = std::any_of(lines.begin(), lines.end(), [](std::string_view line) {
        if (identifySender(line) || timestampOnly().firstMatch(line)) return true;
        const auto title = parseTitle(line);
        return title && title->content != line;
    });
    if (!structured) return std::string(raw);
    const auto messages = parseText(raw);
    return messages.empty() ? std::string(raw) : ChatSupport::renderFlattened(messages, ChatTranscript::SenderSource::text);
}

}  // namespace marlow::context
