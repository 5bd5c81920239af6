#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/MailReaderSupport.hpp"

namespace marlow::context {

// The context reader of Spark (direct and App Store builds). It finds the expanded quote of a reply
// in the compose window itself, parses it into a transcript, and offers a proactive reply only
// when the subject or the recipients show the draft answers the quoted thread.
class SparkContextProvider final : public AppContextProvider {
public:
    using QuoteHeader = MailReaderSupport::QuoteHeader;
    using ParsedMessage = MailReaderSupport::ParsedMessage;

    // The user's names and (lower-cased) address, and the recipients' names and smallest address.
    struct SparkIdentity : MailReaderSupport::IdentityFields {
        static SparkIdentity user(std::optional<std::string_view> name);
        static bool matches(std::string_view name, const std::optional<std::string>& email, const std::vector<std::string>& names,
                            const std::optional<std::string>& accountEmail);
    };
    using Account = MailReaderSupport::Account;
    using RecipientHandles = MailReaderSupport::RecipientHandles;

    static const SparkContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    bool formatsDocumentBody() const override { return true; }
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    // The quote found in the window, whatever the editor holds.
    std::string formatDocumentBody(std::string_view body, const Element& window, const Element& focused) const override;
    bool suppressesProactive(const Element& focused, std::optional<std::string_view> body) const override;
    std::optional<bool> hasDraftAboveHistory(std::string_view fieldText) const override;

    static const std::set<std::string, std::less<>>& replyPrefixes();
    static const std::set<std::string, std::less<>>& forwardPrefixes();

    // Whether the text holds an attribution line once time-zone offsets are taken out.
    static bool isQuote(std::string_view text);
    static std::optional<std::string> quoteText(const Element& window);
    static std::vector<Element> textAreas(const Element& window);
    static std::vector<QuoteHeader> quoteHeaders(std::string_view text);
    static std::vector<ParsedMessage> parseThread(std::string_view body, const SparkIdentity& identity);
    static std::vector<ParsedMessage> parseThread(std::string_view body, std::optional<std::string_view> userName);
    static std::optional<std::string> replySender(std::string_view text, std::optional<std::string_view> userName);
    static std::string format(std::string_view text, const SparkIdentity& identity);

    static SparkIdentity composeIdentity(const Element& window);
    static std::optional<Account> fromAccount(const Element& window);
    static std::optional<RecipientHandles> recipientHandles(const Element& window);
    static std::optional<std::string> subjectText(const Element& window);
    static bool subjectIsReply(std::string_view subject);
    static bool subjectIsForward(std::string_view subject);
    static std::set<std::string> emails(std::string_view text);
    static bool draftRepliesToHistory(const std::set<std::string>& recipientEmails, const std::vector<std::string>& recipientNames,
                                      std::string_view history);
    static std::string normalizeWhitespace(std::string_view text);
    static std::string collapse(std::string_view text);
    static std::string displayName(std::string_view name, const std::optional<std::string>& email);
    // The pre-order walk of the window, 80 levels deep.
    static void forEachElement(const Element& root, const std::function<void(const Element&)>& visit);

private:
    SparkContextProvider() : AppContextProvider("SparkContextProvider") {}
};

}  // namespace marlow::context
