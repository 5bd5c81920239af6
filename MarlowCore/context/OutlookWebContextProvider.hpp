#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/MailReaderSupport.hpp"
#include "MarlowCore/context/OutlookContextProvider.hpp"

namespace marlow::context {

// The context reader of Outlook on the web: the conversation of the reading pane as a transcript,
// else the quoted history of the reply being written (formatted by the desktop Outlook reader);
// the user is recognised by the page's account button and address controls.
class OutlookWebContextProvider final : public AppContextProvider {
public:
    // The user's names and address, and the names and first address of the address controls.
    struct Identity : MailReaderSupport::IdentityFields {
        bool matches(std::string_view sender) const;
        OutlookContextProvider::EmailIdentity emailIdentity() const;
    };
    struct Turn {
        std::string sender;
        std::string body;
        bool fromUser = false;
        bool operator==(const Turn&) const = default;
    };
    // A button of the identity walk: its frame, its description and title, the web areas around it.
    struct Button {
        platform::Rect frame;
        std::optional<std::string> description;
        std::optional<std::string> title;
        std::vector<Element> pages;
    };
    struct WebArea {
        Element element;
        std::optional<platform::Rect> frame;
    };

    static const OutlookWebContextProvider& instance();

    const StringSet& supportedHosts() const override;
    const Overrides& behaviorOverrides() const override;
    bool selfSufficientColumnExtraction() const override { return true; }
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    std::string formatDocumentBody(std::string_view body, const Element& window, const Element& focused) const override;
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    bool isComposingReply(const Element& focused) const override;
    bool suppressesProactive(const Element& focused, std::optional<std::string_view> body) const override;
    std::optional<bool> hasDraftAboveHistory(std::string_view fieldText) const override;

    // ---- The reading pane.
    static bool isTimeText(std::string_view text);
    static Element messagesGroup(const Element& root, const Element& enclosing);
    static std::string readingPaneContext(const Element& group, const Element& window, const Element& focused);
    static std::vector<Element> messageUnits(const Element& list);
    static std::optional<Turn> message(const Element& element, const Identity& identity);
    static std::optional<std::string> senderName(const Element& element);
    static std::string extractBody(const Element& row, std::string_view sender);
    static std::string cleanBody(std::string_view text);
    static bool hasTimestamp(const Element& element);
    static bool isSavedDraft(const Element& element);
    static bool isLabelledTimestamp(std::string_view text);
    static std::optional<std::string> nameAfterLabel(std::string_view text);
    static bool namesEqual(std::string_view a, std::string_view b);
    static std::vector<Element> ancestors(const Element& target, const Element& root);
    static void forEachElement(const Element& root, const std::function<void(const Element&)>& visit);

    // ---- Quoted history beside the composer.
    static std::optional<std::string> siblingQuoteText(const Element& focused, const Element& window);
    static std::optional<std::string> smallestQuotedSubtreeText(const Element& element, int depth);
    static std::string allText(const Element& element, int maxDepth);

    // ---- The user and the proactive decision.
    static Identity identity(const Element& window);
    static std::optional<std::string> accountDisplayName(const Element& window, const std::vector<WebArea>& areas,
                                                         const std::vector<Button>& buttons);
    static std::optional<std::string> address(std::string_view text);
    static std::string displayNameStrippingAddress(std::string_view text);
    static std::optional<std::pair<std::string, std::string>> namedAddress(std::string_view text);
    static std::optional<std::string> labelledBareAddress(std::string_view text);
    static bool isAddressControl(const Element& element);
    static std::vector<std::string> threadParticipants(const Element& list);
    static std::vector<std::string> composeRecipients(const Element& root, const std::optional<platform::Rect>& below);

private:
    OutlookWebContextProvider() : AppContextProvider("OutlookWebContextProvider") {}
};

}  // namespace marlow::context
