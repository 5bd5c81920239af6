#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/MailReaderSupport.hpp"

namespace marlow::context {

// The context reader of the Outlook desktop application. It parses the quoted history below the
// reply draft (blocks of labelled header lines, and attribution lines) into a transcript; the
// Outlook web reader formats quoted histories with it too.
class OutlookContextProvider final : public AppContextProvider {
public:
    using QuoteHeader = MailReaderSupport::QuoteHeader;
    using ParsedMessage = MailReaderSupport::ParsedMessage;

    // The user's names and address, and the names and first address of the draft's To field.
    struct EmailIdentity : MailReaderSupport::IdentityFields {
        static EmailIdentity user(std::optional<std::string_view> name);
        static bool matches(std::string_view name, const std::optional<std::string>& email, const std::vector<std::string>& names,
                            const std::optional<std::string>& accountEmail);
    };

    // A recognised header in a cleaned history: where it starts and ends (UTF-16 units and bytes),
    // the transcript sender it stands for where it decides, and the name it shows.
    struct HeaderHit {
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::string sender;
        bool fromUser = false;
        platform::Text::ByteRange bytes;
        std::string shown;
        bool operator==(const HeaderHit&) const = default;
    };

    using Account = MailReaderSupport::Account;
    using Recipients = MailReaderSupport::Recipients;
    using RecipientHandles = MailReaderSupport::RecipientHandles;

    static const OutlookContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    bool formatsDocumentBody() const override { return true; }
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    std::string formatDocumentBody(std::string_view body, const Element& window, const Element& focused) const override;
    bool suppressesProactive(const Element& focused, std::optional<std::string_view> body) const override;
    std::optional<bool> hasDraftAboveHistory(std::string_view fieldText) const override;

    // ---- Header blocks ("From: Jane <jane@example.com>" and one to five further label lines).
    static const platform::Regex& headerRegex();
    static const platform::Regex& blockDateTimeRegex();
    static std::vector<QuoteHeader> blockHeaders(std::string_view text);

    // ---- The quoted history.
    static std::vector<HeaderHit> allHeaders(std::string_view cleanedText, const EmailIdentity& identity);
    // `start` says whether the text is the compose's own (its first header may decide) or was
    // gathered from elsewhere on the screen (no header decides).
    static std::vector<ParsedMessage> parseThread(std::string_view body, const EmailIdentity& identity,
                                                  MailReaderSupport::HistoryStart start = MailReaderSupport::HistoryStart::compose);
    static std::vector<ParsedMessage> parseThread(std::string_view body, std::optional<std::string_view> userName);
    static std::optional<std::string> replySender(std::string_view text, std::optional<std::string_view> userName);
    static std::string format(std::string_view text, const EmailIdentity& identity,
                              MailReaderSupport::HistoryStart start = MailReaderSupport::HistoryStart::compose);
    static std::string normalizeWhitespace(std::string_view text);
    // Normalised, with attachment tokens and divider lines taken out.
    static std::string cleanHistory(std::string_view text);
    static std::string stripQuoteMarkers(std::string_view line);
    static std::string collapse(std::string_view text, const std::set<std::string, std::less<>>& dropping);
    static std::set<std::string, std::less<>> boilerplateLines(const std::vector<std::string_view>& texts);
    // The sender decision: "[USER]" (true) or a display name (false).
    static std::pair<std::string, bool> sender(std::string_view name, const std::optional<std::string>& email,
                                               const EmailIdentity& identity);
    static std::string displayName(std::string_view name, const std::optional<std::string>& email);

    // ---- The compose window.
    static EmailIdentity composeIdentity(const Element& window);
    static std::optional<Account> fromAccount(const Element& window);
    static Recipients recipients(const Element& window);
    // The walks of the compose window: 80 levels deep; the search never enters more than 200 children.
    static constexpr int walkDepth = 80;
    static void forEachElement(const Element& root, const std::function<void(const Element&)>& visit);
    static Element firstElement(const Element& root, const std::function<bool(const Element&)>& where);

    // ---- The proactive decision.
    static std::set<std::string> emails(std::string_view text);
    static std::optional<RecipientHandles> recipientHandles(const Element& window);
    static bool draftRepliesToHistory(const std::set<std::string>& recipientEmails, const std::vector<std::string>& recipientNames,
                                      std::string_view history);
    static std::string strippedOfSignature(std::string_view text);
    static std::string bodyText(const Element& element);

private:
    OutlookContextProvider() : AppContextProvider("OutlookContextProvider") {}
};

}  // namespace marlow::context
