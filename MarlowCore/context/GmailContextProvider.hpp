#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of the Gmail web client: the thread on screen (a content list of timestamped
// rows) as a transcript, the message an inline reply answers, and whether a composer is a reply
// to someone in the thread.
class GmailContextProvider final : public AppContextProvider {
public:
    // The signed-in user's names: the account name the page shows, then the system's full name.
    struct UserIdentity {
        std::vector<std::string> names;
        bool matches(std::string_view sender) const;
    };
    struct Message {
        std::string sender;
        std::string body;
        bool fromUser = false;
        bool operator==(const Message&) const = default;
    };

    static const GmailContextProvider& instance();

    const StringSet& supportedHosts() const override;
    const Overrides& behaviorOverrides() const override;
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    std::string appendReplyTarget(std::string_view context, const Element& window, const Element& focused,
                                  const platform::Rect& inputFrame) const override;
    bool isComposingReply(const Element& focused) const override;
    bool suppressesProactive(const Element& focused, std::optional<std::string_view> body) const override;
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;

    // ---- The thread.
    static bool isTimeLabel(std::string_view text);
    static bool hasTimestamp(const Element& element);
    static Element enclosingContentList(const Element& element);
    static Element messagesList(const Element& element, const Element& window);
    static Element enclosingMessageRow(const Element& element);
    static std::optional<std::string> firstStaticText(const Element& row, int maxDepth);
    static Element enclosingLandmark(const Element& element);
    static std::string extractBody(const Element& row, std::string_view sender);
    static std::string cleanBody(std::string_view text);
    static std::set<std::string> repeatedAllCapsTokens(const std::vector<std::string>& bodies, int minRepeats);
    static std::string stripping(const std::set<std::string>& tokens, std::string_view text);
    static std::optional<Message> message(const Element& row, const UserIdentity& identity);

    // ---- The user and the proactive decision.
    static UserIdentity userIdentity(const Element& window);
    static std::optional<std::string> accountLabel(const Element& element);
    static std::pair<std::string, std::optional<std::string>> parseAccountLabel(std::string_view label);
    static bool namesEqual(std::string_view a, std::string_view b);
    static std::vector<std::string> threadParticipants(const Element& window);
    static std::vector<std::string> composeRecipients(const Element& focused);
    static std::string displayNameStrippingAddress(std::string_view text);

private:
    GmailContextProvider() : AppContextProvider("GmailContextProvider") {}
};

}  // namespace marlow::context
