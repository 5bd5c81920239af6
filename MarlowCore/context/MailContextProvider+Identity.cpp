// Who the user is in an Apple Mail reply editor (the From account, the signed-in address, or what
// the thread's addresses leave), and whether a proactive reply may be offered there.
#include <algorithm>

#include "MarlowCore/context/MailContextProvider.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace Mail = MailReaderSupport;

namespace {

// Writes only in development environments.
const platform::Log& mailLog() {
    static const platform::Log log("mail-ctx", true);
    return log;
}

// The labels of the From pop-up in Mail's localisations.
const std::vector<std::string_view>& mailFromLabels() {
    // Entries keep their colon and any space before it, because isFromLabel compares whole titles
    // first and then tests whether a title is the beginning of an entry.
    static const std::vector<std::string_view> labels{
        "From:", "من:",  "De:",    "Od:",  "Fra:",  "Von:", "Από:",       "Lähettäjä:", "De\u00A0:", "מאת:", "प्रेषक :", "Šalje:", "Feladó:",
        "Dari:", "Da:",  "差出人:", "보낸 사람:", "Van:", "De la:", "От:", "Från:", "จาก:", "Kimden:", "Від кого:", "Từ:",
    };
    return labels;
}

// Characters cut from the ends of an account name once its address is taken out: quotes, angle
// brackets, commas, and the en and em dashes that can separate the two.
constexpr std::u32string_view mailAccountTrim = U" \"'<>,\u2013\u2014";
constexpr std::string_view mailObjectReplacement = "\uFFFC";

// The To field's values, trimmed of spaces; empty values and attachment placeholders left out.
std::vector<std::string> mailToFieldValues(const Mail::Element& root) {
    std::vector<std::string> values;
    const auto field = Mail::firstElement(root, [](const Mail::Element& e) { return e->identifier() == "Mail.toField"; });
    if (!field) return values;
    Mail::walk(field, [&](const Mail::Element& e, int) {
        if (auto value = e->stringValue()) {
            const std::string_view trimmed = Text::trimmed(*value, Text::CharacterSet::whitespaces);
            if (!trimmed.empty() && trimmed != mailObjectReplacement) values.emplace_back(trimmed);
        }
        // The walk goes on into an element even after its value was taken, so values nested below
        // it are collected too.
        return Mail::WalkStep::enter;
    });
    return values;
}

}  // namespace

// The user's address is settled in a fixed order: what composeIdentity found, then the signed-in
// address if the body contains it, then inference from the body. A later step runs only when the
// earlier ones left the email empty. Inference needs the recipients that composeIdentity stored,
// so that call has to come first.
std::string MailContextProvider::formatDocumentBody(std::string_view body, const Element& window, const Element&) const {
    MailIdentity identity = composeIdentity(window);
    if (!identity.email) {
        identity.email = signedInUserEmail(body);
        if (!identity.email) identity.email = inferUserEmail(body, identity);
    }
    return format(body, identity);
}

MailContextProvider::MailIdentity MailContextProvider::composeIdentity(const Element& window) {
    MailIdentity identity;
    // The cast makes the assignment fill just the IdentityFields part of the result.
    static_cast<Mail::IdentityFields&>(identity) = Mail::composedIdentity(fromAccount(window), recipients(window));
    return identity;
}

std::optional<MailContextProvider::Account> MailContextProvider::fromAccount(const Element& root) {
    const auto popup = Mail::firstElement(root, [](const Element& e) {
        // The identifier is enough by itself, whatever the title's language. Otherwise the element
        // must be a pop-up button with a title that isFromLabel accepts.
        if (e->identifier() == "popup_from") return true;
        if (e->role() != "AXPopUpButton") return false;
        const auto title = e->title();
        return isFromLabel(title ? std::optional<std::string_view>(*title) : std::nullopt);
    });
    // A missing pop-up, a missing value and a blank value all give nullopt, so parseAccountValue
    // is called here with non-empty text only.
    if (!popup) return std::nullopt;
    const auto value = popup->stringValue();
    if (!value) return std::nullopt;
    const std::string_view trimmed = Text::trimmed(*value, Text::CharacterSet::whitespaces);
    if (trimmed.empty()) return std::nullopt;
    return parseAccountValue(trimmed);
}

const std::vector<std::string_view>& MailContextProvider::fromLabels() { return mailFromLabels(); }

bool MailContextProvider::isFromLabel(std::optional<std::string_view> title) {
    if (!title) return false;
    std::string_view trimmed = Text::trimmed(*title, Text::CharacterSet::whitespaces);
    if (trimmed.empty()) return false;
    const auto& labels = mailFromLabels();
    if (std::ranges::any_of(labels, [&](std::string_view label) { return Text::equals(trimmed, label); })) return true;
    // Dropping the colon lets a title match a label that is spaced differently: "प्रेषक:" becomes
    // the beginning of "प्रेषक :".
    if (trimmed.ends_with(':')) trimmed.remove_suffix(1);
    // A lone ":" is empty by now, and the empty string begins every label. The limit rejects that
    // as well as single letters such as "F".
    if (Text::graphemeCount(trimmed) <= 1) return false;
    return std::ranges::any_of(labels, [&](std::string_view label) { return Text::hasPrefix(label, trimmed); });
}

MailContextProvider::Account MailContextProvider::parseAccountValue(std::string_view value) {
    static const platform::Regex bracketed = Mail::bounded(R"(<[^>]+@[^>]+>)");
    static const platform::Regex bare = Mail::bounded(R"([^\s<>]+@[^\s<>]+)");
    // The bracketed form goes first because it keeps text on both sides of the address as the
    // name. The bare form keeps only what comes before it.
    if (const auto match = Mail::firstMatch(bracketed, value)) {
        const std::string& matched = match->text();
        std::string rest = std::string(value.substr(0, match->bytes().location)) + std::string(value.substr(match->bytes().end()));
        return Account{std::string(Mail::trimmedOf(rest, mailAccountTrim)), matched.substr(1, matched.size() - 2)};
    }
    if (const auto match = Mail::firstMatch(bare, value))
        return Account{std::string(Mail::trimmedOf(value.substr(0, match->bytes().location), mailAccountTrim)), match->text()};
    // With no address found, the whole value counts as the name.
    return Account{std::string(Mail::trimmedOf(value, mailAccountTrim)), std::nullopt};
}

MailContextProvider::Recipients MailContextProvider::recipients(const Element& root) {
    Recipients result;
    for (const auto& value : mailToFieldValues(root)) {
        if (value.find('@') == std::string::npos) {
            result.names.push_back(value);
            continue;
        }
        Account parsed = parseAccountValue(value);
        if (parsed.email && !result.email) result.email = std::move(parsed.email);
        if (!parsed.name.empty()) result.names.push_back(std::move(parsed.name));
    }
    return result;
}

std::optional<MailContextProvider::RecipientHandles> MailContextProvider::recipientHandles(const Element& root) {
    // mailToFieldValues returns an empty list both for a missing field and for an empty one. This
    // check tells them apart: nullopt means no To field, and empty handles mean a field without
    // values. suppressesProactive depends on the difference.
    if (!Mail::firstElement(root, [](const Element& e) { return e->identifier() == "Mail.toField"; })) return std::nullopt;
    RecipientHandles handles;
    for (const auto& value : mailToFieldValues(root)) {
        const auto found = Mail::emails(value);
        // Unlike recipients, this keeps every address, and a value that contains one adds no name.
        if (found.empty()) handles.names.push_back(value);
        else handles.emails.insert(found.begin(), found.end());
    }
    return handles;
}

std::string MailContextProvider::baseMailbox(std::string_view address) {
    const std::string lowered = Text::lowercased(address);
    const auto at = lowered.find('@');
    if (at == std::string::npos) return lowered;
    std::string local = lowered.substr(0, at);
    if (const auto plus = local.find('+'); plus != std::string::npos) local.resize(plus);
    return local + lowered.substr(at);
}

std::set<std::string> MailContextProvider::emails(std::string_view text) { return Mail::emails(text); }

std::optional<std::string> MailContextProvider::signedInUserEmail(std::string_view history) {
    const auto signedIn = signedInEmail();
    if (!signedIn) return std::nullopt;
    const std::string lowered = Text::lowercased(*signedIn);
    if (lowered.empty()) return std::nullopt;
    const std::string base = baseMailbox(lowered);
    const std::set<std::string> addresses = Mail::emails(normalizeWhitespace(history));  // sorted ascending
    if (addresses.contains(lowered)) return lowered;
    for (const auto& address : addresses)
        if (baseMailbox(address) == base) return address;
    return std::nullopt;
}

std::optional<std::string> MailContextProvider::inferUserEmail(std::string_view history, const MailIdentity& identity) {
    const std::string normalized = normalizeWhitespace(history);
    std::set<std::string> addresses = Mail::emails(normalized);
    // A single address cannot be split into the user's and someone else's.
    if (addresses.size() < 2) return std::nullopt;

    std::set<std::string> others;
    if (identity.recipientEmail) {
        std::string lowered = Text::lowercased(*identity.recipientEmail);
        if (!lowered.empty()) others.insert(std::move(lowered));
    }
    // Names are matched against the quote headers only when no recipient address is known.
    if (others.empty() && !identity.recipientNames.empty()) {
        for (const auto& hit : appleQuoteHeaders(normalized)) {
            if (!hit.email) continue;
            std::string address = Text::lowercased(*hit.email);
            if (address.empty()) continue;
            const std::string name = Text::lowercased(Text::trimmed(hit.name, Text::CharacterSet::whitespaces));
            for (const auto& recipient : identity.recipientNames) {
                const std::string other = Text::lowercased(Text::trimmed(recipient, Text::CharacterSet::whitespaces));
                // Short names are skipped because the containment test below would match them by
                // chance, as "Al" does in "Alan".
                if (Text::graphemeCount(name) < 3 || Text::graphemeCount(other) < 3) continue;
                if (Text::equals(name, other) || Text::contains(name, other) || Text::contains(other, name)) {
                    others.insert(std::move(address));
                    break;
                }
            }
        }
    }
    if (others.empty()) return std::nullopt;

    for (const auto& other : others) addresses.erase(other);
    std::set<std::string> bases;
    for (const auto& address : addresses) bases.insert(baseMailbox(address));
    // What remains must be one mailbox, plus-tags aside. Zero remaining addresses also stop here,
    // which keeps the dereference of begin() below valid.
    if (bases.size() != 1) return std::nullopt;
    for (const auto& address : addresses)
        if (address == baseMailbox(address)) return address;
    return *addresses.begin();
}

std::string MailContextProvider::bodyText(const Element& element) { return Mail::joinedValues(element); }

bool MailContextProvider::draftRepliesToHistory(const std::set<std::string>& recipientEmails, const std::vector<std::string>& recipientNames,
                                                std::string_view history) {
    return Mail::draftRepliesToHistory(recipientEmails, recipientNames, history);
}

bool MailContextProvider::suppressesProactive(const Element& focused, std::optional<std::string_view> body) const {
    // A missing or empty body is replaced by the text read from the focused element.
    const std::string history = body && !body->empty() ? std::string(*body) : bodyText(focused);
    const std::set<std::string> historyEmails = Mail::emails(history);
    if (historyEmails.empty()) {
        mailLog().debug("suppressesProactive: suppress (no quoted history)");
        return true;
    }
    // A null focused element or window ends up as nullopt handles, the same as a window without a
    // To field, and the reply is then not suppressed.
    const auto window = focused ? focused->window() : nullptr;
    const auto handles = window ? recipientHandles(window) : std::nullopt;
    if (!handles) {
        mailLog().debug("suppressesProactive: fire (no To field located)");
        return false;
    }
    const bool reply = draftRepliesToHistory(handles->emails, handles->names, history);
    // Counts only: the addresses and names are third parties'.
    mailLog().debug("suppressesProactive: reply=%{bool,public}d recipientEmails=%ld recipientNames=%ld historyEmails=%ld", reply,
                    handles->emails.size(), handles->names.size(), historyEmails.size());
    return !reply;
}

// Returns nullopt when no quote header is found, otherwise whether anything but blanks precedes
// the first one. "Thanks!" above the header gives true, and a field that starts with the header
// gives false.
std::optional<bool> MailContextProvider::hasDraftAboveHistory(std::string_view fieldText) const {
    const std::string normalized = normalizeWhitespace(fieldText);
    const auto headers = appleQuoteHeaders(normalized, 1);
    if (headers.empty()) return std::nullopt;
    // The header's byte offset refers to the normalized text, so the cut must be made there and
    // not in fieldText.
    return !Text::trimmed(std::string_view(normalized).substr(0, headers.front().bytes.location)).empty();
}

}  // namespace marlow::context
