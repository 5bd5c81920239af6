#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/ChatReaderSupport.hpp"

namespace platform {
class Regex;
}

namespace marlow::context {

// The context reader of WhatsApp desktop and its business edition: every bubble is one static
// text whose description holds a label, the text, the time and marks; the reader gathers those
// above the compose field, splits them into sender and text with WhatsApp's own words in about
// thirty languages, reads WhatsApp's raw window text the same way, and names the message a reply
// preview quotes (from the tree, or from the pixels of the preview band).
class WhatsAppContextProvider final : public AppContextProvider {
public:
    static const WhatsAppContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    // Reads the chat from the screen as well as from the tree.
    bool readsTreeOnly() const override { return false; }
    const Overrides& behaviorOverrides() const override;
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string appendReplyTarget(std::string_view context, const Element& window, const Element& focused,
                                  const platform::Rect& inputFrame) const override;
    bool isComposingReply(const Element& focused) const override;

    // A message: `isUser` when a label rule found the user (the sender then reads "[USER]"); a
    // name shown on screen as "[USER]" stays somebody else's.
    using ParsedMessage = ChatReaderSupport::SidedMessage;
    // Who sent a message: a display name, or the user (named "[USER]").
    struct Speaker {
        std::string name;
        bool isUser = false;
        bool operator==(const Speaker&) const = default;
    };
    enum class ChatKind { group, oneToOne, unknown };
    struct BubbleCandidate {
        double y = 0;
        std::string desc;
    };
    using Patterns = std::vector<std::pair<std::string, std::string>>;

    // ---- The reader.
    static void collectDescriptions(const Element& element, std::vector<BubbleCandidate>& out, const platform::Rect& inputFrame,
                                    const Element& skip, int depth);
    static ChatKind messageChatKind(std::string_view description);

    // ---- One bubble description.
    static std::optional<ParsedMessage> parseDescription(std::string_view description);
    static Speaker identifySender(std::string_view prefix, const std::vector<std::string>& metadata);
    static bool fieldIsTimestamp(std::string_view field);
    static bool fieldIsDateFragment(std::string_view field);
    static bool lineHasTimestampField(std::string_view line);
    // What a (prefix, suffix) pattern leaves of the text, trimmed; the first pattern that applies.
    static std::optional<std::string> matchesLocale(std::string_view text, const Patterns& patterns);
    static std::string stripTrailingStatusLabels(std::string_view text);
    static std::optional<std::string> matchReceivedName(std::string_view text);
    static std::optional<std::string> extractNameFromField(std::string_view field);
    // Case-insensitive containment in the user's locale (a Turkish "İ" is an upper-case "i").
    static bool containsIgnoringCaseInUserLocale(std::string_view text, std::string_view needle);

    // ---- Raw window text. Its senders are typed: a name the words give, else the label as shown;
    // no message of it is the user's.
    static std::vector<ParsedMessage> parseText(std::string_view text);
    static bool isGroupNoise(std::string_view line);
    static bool isLikelyMessageStart(std::string_view line);
    static std::optional<ParsedMessage> buildTextMessage(std::string_view block);

    // ---- The reply preview.
    static std::optional<platform::Rect> replyPreviewDismissFrame(const Element& focused, const platform::Rect& inputFrame);
    static std::optional<platform::Rect> replyPreviewBand(const Element& focused, const platform::Rect& inputFrame);
    static std::optional<std::string> axReplyPreviewText(const Element& focused, const platform::Rect& inputFrame);
    // The band of a live window read from its pixels; nothing for a recorded window, without a
    // window number or without a capture (the missing permission is reported to its hook).
    static std::optional<std::string> ocrReplyPreview(const Element& window, const platform::Rect& band);
    // Appends "REPLY_TARGET|" and the message that the reply preview quotes: the first transcript
    // message whose opening (its first 16 characters, at least 12) occurs in the preview, ignoring
    // case. Anything that is not a transcript, a preview shorter than 12 characters or no match leaves
    // the transcript unchanged.
    static std::string liftReplyTarget(const std::string& transcript, std::string_view replyPreviewText);

    // ---- The tables, as listed (composed form).
    static const std::vector<std::string>& userLabels();
    static const std::vector<std::string>& deliveryLabels();
    static const std::vector<std::string>& editedLabels();
    static const std::vector<std::string>& trailingStatusLabels();
    static const std::set<char32_t>& bidiMarks();
    static const std::vector<std::string>& mediaTypeWords();
    // The media words escaped, longest first (a stable sort by characters), joined with "|".
    static const std::string& mediaTypeAlternation();
    static const platform::Regex& mediaTypes();
    static const Patterns& messageFromPatterns();
    static const Patterns& receivedFromPatterns();
    static const Patterns& sentToPatterns();
    static const std::vector<std::string>& membersLabels();
    static const std::vector<std::string>& replyingToLabels();
    static const std::vector<std::string>& quotedMessageLabels();
    static const platform::Regex& partialTimestamp();
    static const platform::Regex& clockTime();
    static const platform::Regex& bareClockTime();
    static const platform::Regex& timestampFiller();
    static const platform::Regex& dateFragmentLettersFirst();
    static const platform::Regex& dateFragmentDigitsFirst();

private:
    WhatsAppContextProvider() : AppContextProvider("WhatsAppContextProvider") {}
};

}  // namespace marlow::context
