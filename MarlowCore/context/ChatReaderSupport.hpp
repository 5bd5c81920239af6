#pragma once
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/context/WebProviderSupport.hpp"
#include "Veilo/AXSourceElement.hpp"
#include "platform/desktop/Geometry.hpp"

// Helpers shared by the desktop chat readers (Teams, Discord, Messages, Signal): the band of the
// focused field, frames that can be placed, role lists, and the flattening of raw-text messages.
namespace marlow::context::ChatReaderSupport {

using Element = veilo::AXSourceElementPtr;

// A message of a reader that tells the user's own messages itself (by side or by label): the
// sender then reads "[USER]", and somebody shown on screen as "[USER]" stays somebody else.
struct SidedMessage {
    std::string sender;
    std::string content;
    bool isUser = false;
    // Where `sender` came from; a name read out of raw or recognised text is only words.
    ChatTranscript::SenderSource senderSource = ChatTranscript::SenderSource::structure;
    bool operator==(const SidedMessage&) const = default;
};

// Whether the text is already a pipe transcript (its header line and a line feed).
bool isTranscript(std::string_view text);

// Trimmed of the white-space set without line breaks / with them.
std::string_view trimmedSpaces(std::string_view text);
std::string_view trimmedSpacesAndNewlines(std::string_view text);

// Both present and the same underlying element.
using WebProviderSupport::isSame;

// The element's frame when all its members are finite; a frame with NaN or infinity cannot be
// placed and counts as absent.
using WebProviderSupport::finiteFrame;

// Exact membership of a (present) role or subrole in a fixed list.
bool isOneOf(const std::optional<std::string>& name, std::initializer_list<std::string_view> names);

// The column of the focused field: a closed horizontal range and the field's top edge.
struct Band {
    double lower = 0;
    double upper = 0;
    double yLimit = 0;

    // The frame overlaps the range and starts above the field's top.
    bool admits(const platform::Rect& frame) const {
        return frame.minX() <= upper && lower <= frame.maxX() && frame.minY() < yLimit;
    }
    double centre() const { return (lower + upper) / 2; }
};

// Raw-text message content on one line: each line trimmed of white space, joined with a space,
// runs of spaces made one.
std::string flattened(std::string_view content);

// The lines of raw text, each trimmed of white space and line breaks, empty ones skipped, parsed
// one by one; the lines that parse, in order.
std::vector<std::string_view> trimmedLines(std::string_view text);
template <class Message, class Parse>
std::vector<Message> parsedLines(std::string_view text, Parse parse) {
    std::vector<Message> out;
    for (auto line : trimmedLines(text)) {
        if (std::optional<Message> message = parse(line)) out.push_back(std::move(*message));
    }
    return out;
}

// Raw-text messages as a transcript, each content flattened onto its line. A message the reader
// decided is the user's (`isUser`, where the record has it) is written "[USER]". Every other
// sender is typed when `names` says so or the message's own `senderSource` does.
template <class Message>
std::string renderFlattened(const std::vector<Message>& messages,
                            ChatTranscript::SenderSource names = ChatTranscript::SenderSource::structure) {
    std::vector<ChatTranscript::Turn> turns;
    turns.reserve(messages.size());
    for (const auto& m : messages) {
        bool isUser = false;
        if constexpr (requires { m.isUser; }) isUser = m.isUser;
        ChatTranscript::SenderSource source = names;
        if constexpr (requires { m.senderSource; })
            if (m.senderSource == ChatTranscript::SenderSource::text) source = m.senderSource;
        turns.push_back(isUser ? ChatTranscript::Turn::user(flattened(m.content))
                               : ChatTranscript::Turn{m.sender, flattened(m.content), ChatTranscript::Speaker::named, source});
    }
    return ChatTranscript::render(turns);
}

// The text without the given scalars, trimmed of white space.
std::string withoutScalars(std::string_view text, const std::set<char32_t>& scalars);

// A run of ASCII decimal digits as an integer; nothing for other digits or on overflow.
std::optional<std::int64_t> decimalValue(std::string_view digits);

// A text in composed form for many prefix, suffix and equality tests against table entries that
// are composed already: canonically equivalent texts match, and only at grapheme boundaries.
class CanonicalText {
public:
    explicit CanonicalText(std::string_view text);
    const std::string& text() const { return nfc_; }
    bool hasPrefix(std::string_view entry) const;
    bool hasSuffix(std::string_view entry) const;
    bool anyPrefix(const std::vector<std::string>& entries) const;
    bool anySuffix(const std::vector<std::string>& entries) const;

private:
    std::string nfc_;
};

// Table entries in composed form.
std::vector<std::string> composed(std::initializer_list<std::string_view> entries);

// The user, from a composer whose label names who the user writes to ("Message Ana"): of two or
// more senders, the only one the label does not name. None for a channel composer (a "#" in the
// label) or when that leaves no single sender.
std::optional<std::string> inferUserFromCompose(const Element& focused, const std::set<std::string>& senders);

// Stable sort by the top edge: items at the same height keep their walk order.
template <class T>
void sortByTop(std::vector<T>& items) {
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.y < b.y; });
}

}  // namespace marlow::context::ChatReaderSupport
