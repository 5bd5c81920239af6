#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/MailReaderSupport.hpp"

namespace marlow::context {

// The context reader of Apple Mail. It reads no message list: it parses the quoted history below
// the reply draft into a transcript, recognising the user by the From account, the signed-in
// address or the addresses of the thread.
class MailContextProvider final : public AppContextProvider {
public:
    using QuoteHeader = MailReaderSupport::QuoteHeader;

    using ParsedMessage = MailReaderSupport::ParsedMessage;

    // The user's names and address, and the names and first address of the reply's To field.
    struct MailIdentity : MailReaderSupport::IdentityFields {
        // An identity holding only the name (none when it is absent or empty).
        static MailIdentity user(std::optional<std::string_view> name);
        // The address equals the identity's address without regard to case.
        bool matchesUserByEmail(const std::optional<std::string>& address) const;
        static bool matches(std::string_view name, const std::optional<std::string>& email, const std::vector<std::string>& names,
                            const std::optional<std::string>& accountEmail);
    };

    using Account = MailReaderSupport::Account;
    using Recipients = MailReaderSupport::Recipients;
    using RecipientHandles = MailReaderSupport::RecipientHandles;

    static const MailContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    bool formatsDocumentBody() const override { return true; }
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    std::string formatDocumentBody(std::string_view body, const Element& window, const Element& focused) const override;
    bool suppressesProactive(const Element& focused, std::optional<std::string_view> body) const override;
    std::optional<bool> hasDraftAboveHistory(std::string_view fieldText) const override;

    // The signed-in account's e-mail address, by which the mail readers recognise the user among a
    // thread's senders. Set and cleared by the account code; lock-guarded.
    static std::optional<std::string> signedInEmail();
    static void setSignedInEmail(std::optional<std::string> email);

    // ---- The reply chain.
    static std::vector<ParsedMessage> parseReplyChain(std::string_view normalizedBody, const MailIdentity& identity);
    static std::vector<ParsedMessage> parseThread(std::string_view body, std::optional<std::string_view> userName);
    // The sender of the topmost quoted header (the message being answered).
    static std::optional<std::string> replySender(std::string_view text, std::optional<std::string_view> userName);
    static std::string format(std::string_view text, const MailIdentity& identity);
    static std::string normalizeWhitespace(std::string_view text);
    static std::string collapse(std::string_view text);
    static std::optional<std::string> matchableEmail(std::string_view name, const std::optional<std::string>& email);
    static std::string displayName(std::string_view name, const std::optional<std::string>& email);
    // The forward marker lines (normalised, trimmed) that cut the history.
    static const std::vector<std::string>& forwardMarkerLines();

    // ---- Quoted attribution lines ("On <date> <time>, <name> <address> wrote:").
    static const platform::Regex& headerRegex();
    static const std::vector<std::string_view>& wroteVerbs();
    // The attributions of the text in order (the first `maxHeaders` of them).
    static std::vector<QuoteHeader> appleQuoteHeaders(std::string_view text, std::size_t maxHeaders = static_cast<std::size_t>(-1));

    // ---- The identity of a reply editor and the proactive decision.
    static MailIdentity composeIdentity(const Element& window);
    static std::optional<Account> fromAccount(const Element& root);
    static Account parseAccountValue(std::string_view value);
    // The From labels of Mail's localisations ("From:", "Von:", "De\u00A0:", ...).
    static const std::vector<std::string_view>& fromLabels();
    static bool isFromLabel(std::optional<std::string_view> title);
    static Recipients recipients(const Element& root);
    static std::optional<RecipientHandles> recipientHandles(const Element& root);
    static std::string baseMailbox(std::string_view address);
    static std::optional<std::string> signedInUserEmail(std::string_view history);
    static std::optional<std::string> inferUserEmail(std::string_view history, const MailIdentity& identity);
    static std::set<std::string> emails(std::string_view text);
    static std::string bodyText(const Element& element);
    static bool draftRepliesToHistory(const std::set<std::string>& recipientEmails, const std::vector<std::string>& recipientNames,
                                      std::string_view history);

private:
    MailContextProvider() : AppContextProvider("MailContextProvider") {}
};

}  // namespace marlow::context
