#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"

namespace platform {
class Regex;
}

namespace marlow::context {

// The context reader of the Slack desktop application (and, through SlackWebContextProvider, of
// Slack in a browser): the message groups above the compose field, read from their titles or
// their children, with the user's own lines marked by the display name found in the window, and
// the group answer from the sidebar row tied to the composer or the header's member count.
class SlackContextProvider final : public AppContextProvider {
public:
    static const SlackContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    bool selfSufficientColumnExtraction() const override { return true; }
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;

    // One message read from a group title.
    struct ParsedMessage {
        std::string sender;
        std::string content;
        bool operator==(const ParsedMessage&) const = default;
    };

    // The sender before the first ": " and the text before the title's own time (a time that a
    // word such as " at " introduces belongs to the text); "[USER]" for the sender when it equals
    // `userName`.
    static std::optional<ParsedMessage> parseMessageTitle(std::string_view title, std::optional<std::string_view> userName);
    // "Look at this. Image: No alt text" -> "Look at this [image]".
    static std::string cleanImagePlaceholder(std::string_view content);

    // ---- The user, the sidebar and the conversation kind.
    // The open conversation's identifier: the sidebar row whose name the composer's description
    // names (the longest such names; all must agree on the kind).
    static std::optional<std::string> openConversationID(const Element& window, const Element& focused);
    static std::optional<bool> conversationIsGroup(const Element& window, const Element& focused);
    static bool isGroupOrChannel(std::optional<std::string_view> memberButtonLabel);
    static std::optional<std::int64_t> memberCount(std::string_view label);
    static std::optional<std::string> userNameFromSelfLabel(std::string_view description);
    static std::optional<std::string> extractUserNameFromRowDesc(std::string_view description);
    static std::string rowName(const Element& row);
    // "C", "D" or "G" first, more than 8 characters, every one upper-case or a number.
    static bool isConversationIdentifier(std::string_view domIdentifier);

    // The reader's steps, each usable alone.
    struct GroupRecord {
        double y = 0;
        std::optional<std::string> title;
        Element element;
    };
    static void scanForUserRow(const Element& element, std::optional<std::string>& result, int depth);
    static std::optional<std::string> inferUserFromCompose(const Element& focused, const std::set<std::string>& senders);
    static void collectConversationRows(const Element& element, int depth,
                                        const std::function<void(const std::string& id, const std::string& name)>& report);
    static void collectMessageGroups(const Element& element, std::vector<GroupRecord>& out, double lower, double upper, double yLimit,
                                     const platform::Rect& composer, const Element& skip, int depth);
    static std::vector<platform::Rect> timestampLinkFrames(const Element& element, int depth);
    static std::optional<std::string> authorButtonTitle(const Element& element);
    static std::optional<std::pair<std::optional<std::string>, std::string>> extractFromChildren(const Element& group);
    static bool isAttachmentBlock(const Element& element);

    // ---- The tables, as listed.
    static const std::vector<std::string>& contentNoise();
    static const std::vector<std::string>& actionButtons();
    static const std::vector<std::string>& timeContextSuffixes();
    static const std::vector<std::string>& selfLabelPrefixes();
    static const std::vector<std::string>& selfWords();
    static const std::string& memberWordPattern();
    static const platform::Regex& titleTimeRegex();
    static const platform::Regex& clockTimeRegex();
    static const platform::Regex& fileExtensionRegex();
    static const platform::Regex& fileNameRegex();
    static const platform::Regex& memberCountRegex();

private:
    SlackContextProvider() : AppContextProvider("SlackContextProvider") {}
};

}  // namespace marlow::context
