#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/ChatReaderSupport.hpp"

namespace marlow::context {

// The context reader of Messages: the bubbles above the compose field, read from the comma
// sentences of their descriptions; the user's bubbles by their side or by a localized label.
class MessagesContextProvider final : public AppContextProvider {
public:
    static const MessagesContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;

    using ParsedMessage = ChatReaderSupport::SidedMessage;
    struct BubbleCandidate {
        double y = 0;
        std::string desc;
        platform::Rect frame;
    };

    // Raw window text, one comma sentence a line: every sender is typed (the line's first part as
    // shown), and no line is the user's.
    static std::vector<ParsedMessage> parseText(std::string_view text);
    static std::optional<ParsedMessage> parseDescription(std::string_view description, bool isRightAligned);
    static bool isGroupTitle(std::string_view title);

    // The reader's steps, each usable alone.
    static void collectMessageGroups(const Element& element, std::vector<BubbleCandidate>& out, const ChatReaderSupport::Band& band,
                                     const Element& skip, int depth);
    static std::vector<BubbleCandidate> deduplicateBubbles(std::vector<BubbleCandidate> sorted);
    static std::vector<ParsedMessage> bubbleMessages(const Element& window, const Element& focused, const platform::Rect& inputFrame);
    static void scanForConversationTitle(const Element& element, std::optional<std::string>& result, int depth);
    static std::set<std::string> inboundSenders(const Element& window, const Element& focused, const platform::Rect& inputFrame);
    static bool isUserPrefix(std::string_view part);
    static bool isMediaPrefix(std::string_view part);
    static bool isTextNoise(std::string_view line);
    // A title or sender without the bidirectional controls, trimmed of white space.
    static std::string normalizedName(std::string_view name);

    // The word tables as listed (repeats included), in composed form.
    static const std::vector<std::string>& userPrefixes();
    static const std::vector<std::string>& messageTypeNames();
    static const std::vector<std::string>& mediaPrefixWords();
    static const std::vector<std::string>& messageTypeNoise();
    static const std::vector<std::string>& deliveryNoise();
    static const std::set<char32_t>& bidiControls();

private:
    MessagesContextProvider() : AppContextProvider("MessagesContextProvider") {}
};

}  // namespace marlow::context
