/*
 * Turns the quoted thread of a Spark compose window into a transcript and decides whether a
 * proactive reply may be offered. The quote is the first text area, in tree order, that holds an
 * attribution line. It is cleaned, cut into blocks at its headers, and each block is given a
 * sender by comparing the header with the account and recipients read from the window's buttons.
 * The proactive decision uses the same quote together with the subject and the recipients. No
 * state is kept between calls, so each one walks the window again.
 */
#include "MarlowCore/context/SparkContextProvider.hpp"

#include <algorithm>

#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/context/OutlookContextProvider.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace Mail = MailReaderSupport;

namespace {

// Characters stripped from what is left of a label once its address is cut out: "Sales <address>"
// leaves "Sales <>", which trims to "Sales".
constexpr std::u32string_view sparkTokenTrim = U" \"'<>(),:\u2013\u2014\u00A0";
constexpr int sparkWalkDepth = 80;

const platform::Log& sparkLog() {
    static const platform::Log log("spark-ctx");
    return log;
}

// Takes the spaces before the offset as well, so "10:15 +0200" becomes "10:15". Four digits must
// follow the sign, with or without a colon between the pairs, so a date such as 2024-10-15 stays
// whole.
const platform::Regex& sparkTzOffsetRegex() {
    static const platform::Regex regex = Mail::bounded(R"((?<=\d)\s*[+-]\d{2}:?\d{2}\b)");
    return regex;
}

// Normalised, with numeric time-zone offsets after a digit taken out (they hide the attribution
// line's time from the header pattern).
std::string sparkCleaned(std::string_view text) {
    return Mail::replacingAll(sparkTzOffsetRegex(), Mail::normalizeWhitespace(text), "");
}

// The title and the value of an element, those present, joined with a space.
std::string sparkTitleAndValue(const Mail::Element& e) {
    std::string text = e->title().value_or("");
    if (auto value = e->stringValue()) {
        if (e->title()) text += ' ';
        text += *value;
    }
    return text;
}

// The upper-cased first prefix of a subject ("RE", "FWD"), if it has one.
std::optional<std::string> sparkPrefixToken(std::string_view subject) {
    // Accepts a counter in brackets and a full-width colon, so "Re[2]: Plan" gives "RE". Just the
    // first prefix is read: "Re: Fwd: Plan" also gives "RE" and therefore counts as a reply, not a
    // forward.
    static const platform::Regex prefix = Mail::bounded("^(\\p{L}{1,12})\\s*(?:\\[\\d+\\])?\\s*[:\uFF1A]");
    const auto match = Mail::firstMatch(prefix, Text::trimmed(subject, Text::CharacterSet::whitespaces));
    if (!match) return std::nullopt;
    // The prefix tables are compared exactly, so the token must have their form: upper case, with
    // accents composed (NFC).
    return Text::nfc(Text::trimmed(Text::uppercased(match->group(1)), Text::CharacterSet::whitespaces));
}

}  // namespace

const SparkContextProvider& SparkContextProvider::instance() {
    static const SparkContextProvider reader;
    return reader;
}

const StringSet& SparkContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"com.readdle.SparkDesktop", "com.readdle.SparkDesktop.appstore"};
    return ids;
}

const AppContextProvider::Overrides& SparkContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.placeholder.rules = profiles::PlaceholderRules{profiles::PlaceholderRule::valueMirrorsPlaceholder, profiles::PlaceholderRule::valueMirrorsDescription, profiles::PlaceholderRule::trailingNewlineChrome};
        o.proactive.requiresSettleConfirmation = false;
        o.caret.snapCaretBackFromBlockStart = true;
        o.apply.richReplaceViaHTMLClipboard = true;
        o.apply.richReplaceHTMLPreservesFontFamily = true;
        return o;
    }();
    return overrides;
}

// New entries must be upper-case, in NFC and at most 12 letters long, or the token read from a
// subject cannot equal them. The same holds for the forward prefixes. No entry stands in both
// sets.
const std::set<std::string, std::less<>>& SparkContextProvider::replyPrefixes() {
    static const std::set<std::string, std::less<>> prefixes{
        "RE",  "AW",  "ANTW", "R\u00C9P", "REP", "R\u00C9F", "REF", "RES", "SV", "VS", "ODP",
        "YN",  "YNT", "ОТВ",  "ОТВЕТ",    "回复", "回覆",     "回復", "答复", "답장", "返信",
    };
    return prefixes;
}

const std::set<std::string, std::less<>>& SparkContextProvider::forwardPrefixes() {
    static const std::set<std::string, std::less<>> prefixes{
        "FWD", "FW", "WG", "TR", "RV", "ENC", "ENCAMINHADA", "I", "INOLTRA", "VL",
        "VB",  "PD", "\u0130LT", "ILT", "ПЕРЕСЛ", "转发", "轉寄", "轉發", "전달", "転送",
    };
    return prefixes;
}

// Returns nothing on purpose of the flow: the thread is delivered by formatDocumentBody, which
// looks the quote up in the window.
std::string SparkContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

// There is no window here, so the identity holds the user's full name at most, with no address and
// no recipients to compare against.
std::string SparkContextProvider::formatContext(std::string_view raw) const {
    return format(raw, SparkIdentity::user(Mail::fullUserName()));
}

// The body passed in is ignored and the quote is read from the window instead. Without a quote the
// result is empty.
std::string SparkContextProvider::formatDocumentBody(std::string_view, const Element& window, const Element&) const {
    const auto quote = quoteText(window);
    if (!quote) return {};
    return format(*quote, composeIdentity(window));
}

// A field that is empty after trimming counts as having no draft. The answer is definite either
// way.
std::optional<bool> SparkContextProvider::hasDraftAboveHistory(std::string_view fieldText) const {
    return !Text::trimmed(fieldText).empty();
}

// A missing or empty name leaves the list empty, so no blank name is ever offered for matching.
SparkContextProvider::SparkIdentity SparkContextProvider::SparkIdentity::user(std::optional<std::string_view> name) {
    SparkIdentity identity;
    if (name && !name->empty()) identity.names.emplace_back(*name);
    return identity;
}

bool SparkContextProvider::SparkIdentity::matches(std::string_view name, const std::optional<std::string>& email,
                                                  const std::vector<std::string>& names, const std::optional<std::string>& accountEmail) {
    return Mail::identityMatches(name, email, names, accountEmail);
}

std::string SparkContextProvider::normalizeWhitespace(std::string_view text) { return Mail::normalizeWhitespace(text); }
std::string SparkContextProvider::collapse(std::string_view text) { return Mail::collapse(text); }
std::string SparkContextProvider::displayName(std::string_view name, const std::optional<std::string>& email) {
    return Mail::displayName(name, email);
}
std::set<std::string> SparkContextProvider::emails(std::string_view text) { return Mail::emails(text); }
bool SparkContextProvider::draftRepliesToHistory(const std::set<std::string>& recipientEmails, const std::vector<std::string>& recipientNames,
                                                 std::string_view history) {
    return Mail::draftRepliesToHistory(recipientEmails, recipientNames, history);
}

void SparkContextProvider::forEachElement(const Element& root, const std::function<void(const Element&)>& visit) {
    Mail::walk(
        root,
        [&](const Element& e, int) {
            visit(e);
            return Mail::WalkStep::enter;
        },
        sparkWalkDepth);
}

// Attribution lines alone make a text a quote. The block headers that quoteHeaders also reads
// split a thread but do not qualify a text area here.
bool SparkContextProvider::isQuote(std::string_view text) {
    return !text.empty() && !MailContextProvider::appleQuoteHeaders(sparkCleaned(text)).empty();
}

// The areas come in pre-order, and both quoteText and subjectText rely on that order because each
// takes the first match.
std::vector<SparkContextProvider::Element> SparkContextProvider::textAreas(const Element& window) {
    std::vector<Element> areas;
    forEachElement(window, [&](const Element& e) {
        if (e->role() == "AXTextArea") areas.push_back(e);
    });
    return areas;
}

// Returns the value as the window holds it. Cleaning is left to parseThread, whose byte ranges
// refer to its own cleaned copy.
std::optional<std::string> SparkContextProvider::quoteText(const Element& window) {
    for (const auto& area : textAreas(window))
        if (auto value = area->stringValue(); value && isQuote(*value)) return value;
    return std::nullopt;
}

std::optional<std::string> SparkContextProvider::subjectText(const Element& window) {
    for (const auto& area : textAreas(window)) {
        const auto value = area->stringValue();
        if (!value) continue;
        const std::string_view trimmed = Text::trimmed(*value, Text::CharacterSet::whitespaces);
        // Blank areas, the quote and anything with a line break inside are passed over, so the
        // first single-line text is taken as the subject.
        if (trimmed.empty() || isQuote(trimmed) || trimmed.find('\n') != std::string_view::npos) continue;
        return std::string(trimmed);
    }
    return std::nullopt;
}

bool SparkContextProvider::subjectIsReply(std::string_view subject) {
    const auto token = sparkPrefixToken(subject);
    return token && replyPrefixes().contains(*token);
}

bool SparkContextProvider::subjectIsForward(std::string_view subject) {
    const auto token = sparkPrefixToken(subject);
    return token && forwardPrefixes().contains(*token);
}

// Merges attribution lines and block headers into one list, ordered by position and free of
// overlaps. The ranges are byte offsets into the given text, so a caller must cut that same string
// with them.
std::vector<SparkContextProvider::QuoteHeader> SparkContextProvider::quoteHeaders(std::string_view text) {
    std::vector<QuoteHeader> headers = MailContextProvider::appleQuoteHeaders(text);
    for (auto& block : OutlookContextProvider::blockHeaders(text)) headers.push_back(std::move(block));
    // The sort is stable, so when both kinds start at the same byte the attribution line stays
    // ahead and is the one kept below.
    std::ranges::stable_sort(headers, {}, [](const QuoteHeader& h) { return h.bytes.location; });
    std::vector<QuoteHeader> kept;
    for (auto& header : headers)
        if (kept.empty() || header.bytes.location >= kept.back().bytes.end()) kept.push_back(std::move(header));
    return kept;
}

namespace {

// The sender of a quoted header: the user unless the name or address is one of the recipients'.
Mail::ParsedMessage sparkSender(std::string_view name, const std::optional<std::string>& email,
                                const SparkContextProvider::SparkIdentity& identity) {
    using Identity = SparkContextProvider::SparkIdentity;
    // The recipients are tested first, so a name that fits both sides is given to the other person
    // and not to the user.
    const bool user = !Identity::matches(name, email, identity.recipientNames, identity.recipientEmail) &&
                      Identity::matches(name, email, identity.names, identity.email);
    return Mail::message(Mail::displayName(name, email), user, {});
}

}  // namespace

// Splits the cleaned body at its headers, names a sender for each block and returns the blocks in
// reverse text order. Blocks with no content are dropped. Text that belongs to no header is kept
// with an undecided sender.
std::vector<SparkContextProvider::ParsedMessage> SparkContextProvider::parseThread(std::string_view body, const SparkIdentity& identity) {
    static const platform::Regex leadingVerb = Mail::bounded(R"(^\s*,\s*\p{L}{1,20}\s*:)");
    const std::string cleaned = sparkCleaned(body);
    const auto headers = quoteHeaders(cleaned);
    std::vector<Text::ByteRange> ranges;
    for (const auto& header : headers) ranges.push_back(header.bytes);
    std::vector<ParsedMessage> messages;
    for (const auto& block : Mail::quotedBlocks(cleaned, ranges)) {
        std::string_view stretch = block.text;
        // A header's range may end before the verb of its line, leaving ", wrote: Hello", which is
        // cut to " Hello". The cut needs a header, because text without one may begin that way by
        // itself.
        if (const auto verb = Mail::firstMatch(leadingVerb, stretch); verb && block.header) stretch.remove_prefix(verb->bytes().end());
        std::string content = collapse(stretch);
        if (content.empty()) continue;
        if (!block.header) {
            messages.push_back(Mail::undecided(displayName("", std::nullopt), std::move(content)));
            continue;
        }
        // The block's header is an index into the ranges. These were filled from the headers in
        // the same order, so it fits both lists; filtering or sorting one alone would pair text
        // with the wrong sender.
        const QuoteHeader& header = headers[*block.header];
        // An undecided block still shows the header's name, but no claim is made whether it is the
        // user's.
        ParsedMessage message = block.decided ? sparkSender(header.name, header.email, identity)
                                              : Mail::undecided(displayName(header.name, header.email), {});
        message.content = std::move(content);
        messages.push_back(std::move(message));
    }
    // Replies usually stack the newest message on top, so turning the list round puts the oldest
    // first.
    std::ranges::reverse(messages);
    return messages;
}

std::vector<SparkContextProvider::ParsedMessage> SparkContextProvider::parseThread(std::string_view body,
                                                                                   std::optional<std::string_view> userName) {
    return parseThread(body, SparkIdentity::user(userName));
}

// Looks at the topmost attribution line alone, which is the message being answered. Block headers
// are not considered, and a text without an attribution line gives nullopt.
std::optional<std::string> SparkContextProvider::replySender(std::string_view text, std::optional<std::string_view> userName) {
    const auto headers = MailContextProvider::appleQuoteHeaders(sparkCleaned(text));
    if (headers.empty()) return std::nullopt;
    return sparkSender(headers.front().name, headers.front().email, SparkIdentity::user(userName)).sender;
}

std::string SparkContextProvider::format(std::string_view text, const SparkIdentity& identity) {
    // Text that already begins with the transcript's heading is returned as it is, so formatting
    // twice does not parse a transcript as mail.
    if (text.starts_with("SENDER|MESSAGE\n")) return std::string(text);
    return Mail::transcript(parseThread(text, identity));
}

// Walks to the first pop-up button whose title or value contains "@" and stops there, so later
// ones are not looked at. The address is lower-cased for comparison and the rest of the label
// becomes the name.
std::optional<SparkContextProvider::Account> SparkContextProvider::fromAccount(const Element& window) {
    std::optional<Account> account;
    Mail::walk(
        window,
        [&](const Element& e, int) {
            if (e->role() != "AXPopUpButton") return Mail::WalkStep::enter;
            const std::string text = sparkTitleAndValue(e);
            if (text.find('@') == std::string::npos) return Mail::WalkStep::enter;
            if (const auto match = Mail::firstMatch(Mail::scanEmailRegex(), text)) {
                const std::string rest = text.substr(0, match->bytes().location) + text.substr(match->bytes().end());
                account = Account{std::string(Mail::trimmedOf(rest, sparkTokenTrim)), Text::lowercased(match->text())};
            } else {
                // An "@" without a readable address still settles the search: the whole label
                // becomes the name and the address stays empty.
                account = Account{std::string(Mail::trimmedOf(text, sparkTokenTrim)), std::nullopt};
            }
            return Mail::WalkStep::stop;
        },
        sparkWalkDepth);
    return account;
}

// Collects addresses and names from the buttons whose title or value holds an address; other
// buttons, such as plain commands, add nothing. One button may carry several addresses, but what
// remains of its label is stored as a single name.
std::optional<SparkContextProvider::RecipientHandles> SparkContextProvider::recipientHandles(const Element& window) {
    const auto from = fromAccount(window);
    RecipientHandles handles;
    forEachElement(window, [&](const Element& e) {
        if (e->role() != "AXButton") return;
        const std::string text = sparkTitleAndValue(e);
        const auto matches = Mail::allMatches(Mail::scanEmailRegex(), text);
        if (matches.empty()) return;
        for (const auto& match : matches) handles.emails.insert(Text::lowercased(match.text()));
        const std::string rest = Mail::replacingAll(Mail::scanEmailRegex(), text, "");
        const std::string_view name = Mail::trimmedOf(rest, sparkTokenTrim);
        const std::string lowered = Text::lowercased(name);
        // A label that shrinks to "To" or "Cc" is the field's caption and not a person.
        if (!name.empty() && lowered != "to" && lowered != "cc") handles.names.emplace_back(name);
    });
    // The sending account's address can appear on a button too. Left in, it would make the user
    // one of the recipients and could match the user's own lines in the quote.
    if (from && from->email) handles.emails.erase(Text::lowercased(*from->email));
    if (handles.emails.empty() && handles.names.empty()) return std::nullopt;
    return handles;
}

SparkContextProvider::SparkIdentity SparkContextProvider::composeIdentity(const Element& window) {
    // The recipients' smallest address stands for them.
    Mail::Recipients recipients;
    if (auto handles = recipientHandles(window)) {
        recipients.names = std::move(handles->names);
        // The set is sorted, so the choice does not depend on the order of the buttons.
        if (!handles->emails.empty()) recipients.email = *handles->emails.begin();
    }
    SparkIdentity identity;
    // Fills the base part of the identity. SparkIdentity adds no fields of its own, so nothing is
    // left unset.
    static_cast<Mail::IdentityFields&>(identity) = Mail::composedIdentity(fromAccount(window), std::move(recipients));
    return identity;
}

// The order of the tests decides: no window allows the offer, no quote forbids it, and a forward
// prefix forbids it even if a recipient appears in the quote. After that a matching recipient or a
// reply prefix allows it, and anything unconfirmed is suppressed.
bool SparkContextProvider::suppressesProactive(const Element& focused, std::optional<std::string_view>) const {
    const auto window = focused ? focused->window() : nullptr;
    if (!window) {
        sparkLog().debug("suppressesProactive: fire (no window)");
        return false;
    }
    const auto quote = quoteText(window);
    if (!quote) {
        sparkLog().debug("suppressesProactive: suppress (no expanded reply quote)");
        return true;
    }
    // A missing subject becomes an empty string, which has no prefix and so is neither a forward
    // nor a reply. The recipients alone can then allow the offer.
    const std::string subject = subjectText(window).value_or("");
    if (subjectIsForward(subject)) {
        sparkLog().debug("suppressesProactive: suppress (forward subject prefix)");
        return true;
    }
    // Tested before the reply prefix, so a reply whose subject carries no known prefix is still
    // recognised by its recipients.
    if (const auto handles = recipientHandles(window); handles && draftRepliesToHistory(handles->emails, handles->names, *quote)) {
        sparkLog().debug("suppressesProactive: fire (recipient in quoted thread)");
        return false;
    }
    if (subjectIsReply(subject)) {
        sparkLog().debug("suppressesProactive: fire (reply subject prefix)");
        return false;
    }
    sparkLog().debug("suppressesProactive: suppress (reply not confirmed)");
    return true;
}

}  // namespace marlow::context
