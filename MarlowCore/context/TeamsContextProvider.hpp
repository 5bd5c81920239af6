/*
 * Exposes one shared reader whose overrides are the entry points and whose static steps do the
 * work. In chat mode an ExtractedMsg becomes a ChatRow once its position is known; in thread mode
 * a ParsedMessage becomes a ThreadPost in the same way. The class adds no data members, so results
 * travel through return values and reference parameters.
 */
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/ChatReaderSupport.hpp"

namespace marlow::context {

// The context reader of Microsoft Teams: the chat posts above the compose field, or the posts of
// the channel reply chain the field belongs to.
class TeamsContextProvider final : public AppContextProvider {
public:
    static const TeamsContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;

    // Used for thread posts and for lines of raw text alike. Both parsers return it only with
    // sender and content filled.
    struct ParsedMessage {
        std::string sender;
        std::string content;
        bool operator==(const ParsedMessage&) const = default;
    };
    struct ExtractedMsg {
        std::string sender;
        std::string content;
        bool isSent = false;
        bool operator==(const ExtractedMsg&) const = default;
    };
    // y is the top edge of the post's frame and the key for sorting; rows are created only from
    // finite frames.
    struct ChatRow {
        double y = 0;
        std::string sender;
        std::string content;
        bool isSent = false;
    };
    // Has no isSent, unlike ChatRow, so the user's name must be found by scanForUserRow.
    struct ThreadPost {
        double y = 0;
        std::string sender;
        std::string content;
    };

    // The reader's steps, each usable alone. Walks take the level of the element they look at
    // (0 where the walk starts).
    static Element enclosingReplyChain(const Element& focused);
    static bool containsMessageBody(const Element& element, int level);
    static std::string extractThreadContext(const Element& chain, const Element& focused, const Element& window);
    // Adds to rows without clearing them, and leaves the sorting to the caller.
    static void collectMessages(const Element& element, std::vector<ChatRow>& rows, const ChatReaderSupport::Band& band,
                                const Element& skip, int level);
    static std::optional<ExtractedMsg> extractFromAppGroup(const Element& post);
    static std::optional<std::string> firstStaticText(const Element& element, int level);
    static void collectPostBodies(const Element& element, std::vector<ThreadPost>& posts, const Element& skip, int level);
    static std::optional<ParsedMessage> parsePostMessageBody(const Element& post);
    static bool containsToolbar(const Element& element, int level);
    static void collectStaticTexts(const Element& element, std::vector<std::string>& texts, int level);
    static void scanForUserRow(const Element& element, std::optional<std::string>& result, int level);
    static std::optional<std::string> extractUserNameFromRow(std::string_view title);
    // The found flag also stops the walk, so it has to start as false.
    static void scanForParticipantCount(const Element& element, double maxY, bool& found, int level);
    static std::vector<ParsedMessage> parseText(std::string_view text);
    // Handed to the line splitter by parseText as a callback, so a change of signature affects
    // that call too.
    static std::optional<ParsedMessage> parseHeading(std::string_view line);

    // The localized word lists, in table order.
    static const std::vector<std::string>& byPatterns();
    static const std::vector<std::string>& youSuffixes();
    static const std::vector<std::string>& chatPrefixes();

private:
    // Private, so that other code obtains the reader through instance().
    TeamsContextProvider() : AppContextProvider("TeamsContextProvider") {}
};

}  // namespace marlow::context
