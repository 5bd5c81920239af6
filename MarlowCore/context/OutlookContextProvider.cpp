/*
 * Turns an Outlook body with its quoted history into a transcript of senders and messages. Both
 * format entry points lead to format and parseThread and differ only in the identity they supply:
 * one knows just the user's full name, the other reads the sending account and the recipients from
 * the compose window. parseThread cleans the text, locates the quote headers, cuts the text into
 * blocks at them, and attributes each block through its header. Header offsets refer to the
 * cleaned text, so every later step has to work on that same string.
 */
#include "MarlowCore/context/OutlookContextProvider.hpp"

#include <algorithm>
#include <map>

#include "MarlowCore/context/MailContextProvider.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace Mail = MailReaderSupport;

namespace {

constexpr std::u32string_view outlookTokenTrim = U" \"'<>(),\u00A0\u2013\u2014";
// Passed to the search in firstElement only; forEachElement hands over walkDepth alone.
constexpr std::size_t outlookMaxChildren = 200;

// A short "Sent from Outlook for Mac" style line.
bool isOutlookForMacLine(std::string_view line) {
    const std::string lowered = Text::lowercased(line);
    if (lowered.find("outlook") == std::string::npos || lowered.find("mac") == std::string::npos) return false;
    // "Sent from Outlook for Mac" has five words; a line of more than six is treated as message
    // text and kept.
    if (Text::components(line, " ", Text::EmptyPieces::omit).size() > 6) return false;
    const std::string_view trimmed = Text::trimmed(line, Text::CharacterSet::whitespaces);
    // Closing punctuation marks a written sentence, such as "Outlook on my Mac crashed.", which
    // must stay in the message.
    return !(trimmed.ends_with('.') || trimmed.ends_with('!') || trimmed.ends_with('?'));
}

// The lines of a message text (split at line feeds, empty pieces dropped), trimmed of spaces.
std::vector<std::string_view> outlookTrimmedLines(std::string_view text) {
    // The views point into the given text, which must outlive them. A line made only of blanks
    // comes back as an empty view, so callers check for that.
    std::vector<std::string_view> lines;
    for (auto piece : Text::components(text, "\n", Text::EmptyPieces::omit))
        lines.push_back(Text::trimmed(piece, Text::CharacterSet::whitespaces));
    return lines;
}

}  // namespace

const OutlookContextProvider& OutlookContextProvider::instance() {
    static const OutlookContextProvider reader;
    return reader;
}

const StringSet& OutlookContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"com.microsoft.Outlook"};
    return ids;
}

const AppContextProvider::Overrides& OutlookContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.proactive.requiresSettleConfirmation = false;
        o.apply.replaceViaSelectPaste = true;
        o.apply.selectParagraphViaOffsetRange = true;
        o.apply.selectParagraphViaLogicalLine = true;
        o.apply.richReplaceViaHTMLClipboard = true;
        o.apply.richReplaceHTMLExplicitStyles = true;
        return o;
    }();
    return overrides;
}

// Outlook is read only through the text of its editor.
std::string OutlookContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

// No window is available here, so the user can be recognised by full name only, not by an account
// address.
std::string OutlookContextProvider::formatContext(std::string_view raw) const {
    return format(raw, EmailIdentity::user(Mail::fullUserName()));
}

std::string OutlookContextProvider::formatDocumentBody(std::string_view body, const Element& window, const Element&) const {
    return format(body, composeIdentity(window));
}

// A missing or empty name leaves the list of names empty instead of adding an empty entry, and no
// address is set.
OutlookContextProvider::EmailIdentity OutlookContextProvider::EmailIdentity::user(std::optional<std::string_view> name) {
    EmailIdentity identity;
    if (name && !name->empty()) identity.names.emplace_back(*name);
    return identity;
}

bool OutlookContextProvider::EmailIdentity::matches(std::string_view name, const std::optional<std::string>& email,
                                                    const std::vector<std::string>& names, const std::optional<std::string>& accountEmail) {
    return Mail::identityMatches(name, email, names, accountEmail);
}

std::string OutlookContextProvider::normalizeWhitespace(std::string_view text) { return Mail::normalizeWhitespace(text); }

std::string OutlookContextProvider::displayName(std::string_view name, const std::optional<std::string>& email) {
    return Mail::displayName(name, email);
}

// Returns the label to show and whether the message is the user's. The tests run from strongest to
// weakest: equal account address, then the recipient, then the user's names. Anybody left over is
// shown by display name.
std::pair<std::string, bool> OutlookContextProvider::sender(std::string_view name, const std::optional<std::string>& email,
                                                            const EmailIdentity& identity) {
    if (email && identity.email && !email->empty() && !identity.email->empty() && Text::equalsIgnoringCase(*email, *identity.email))
        return {"[USER]", true};
    // Comes before the test of the user's own names, so a sender who matches both, for instance a
    // recipient with the same name as the user, is not labelled as the user.
    if (EmailIdentity::matches(name, email, identity.recipientNames, identity.recipientEmail)) return {displayName(name, email), false};
    if (EmailIdentity::matches(name, email, identity.names, identity.email)) return {"[USER]", true};
    return {displayName(name, email), false};
}

std::string OutlookContextProvider::cleanHistory(std::string_view text) {
    static const platform::Regex attachments = Mail::bounded(
        R"(<[^<>@\n]{1,120}\.(?:pdf|docx?|xlsx?|pptx?|jpe?g|png|gif|bmp|tiff?|heic|webp|svg|zip|rar|7z|csv|txt|rtf|key|pages|numbers|mov|mp4|m4v|m4a|mp3|wav|aac|ppt|xls|doc|eml|ics|vcf)>)",
        platform::RegexOptions::caseInsensitive);
    // A divider needs at least five underscores, equals signs or dashes on a line of its own:
    // "_____" is removed and "____" stays. The line feed is left in place.
    static const platform::Regex dividers = Mail::bounded(R"((?m)^[ \t]*[_=\p{Pd}]{5,}[ \t]*$)");
    return Mail::replacingAll(dividers, Mail::replacingAll(attachments, normalizeWhitespace(text), ""), "");
}

// Merges both header styles into one list in text order without overlaps, each entry already
// carrying its sender decision.
std::vector<OutlookContextProvider::HeaderHit> OutlookContextProvider::allHeaders(std::string_view cleanedText,
                                                                                  const EmailIdentity& identity) {
    std::vector<HeaderHit> hits;
    auto add = [&](const QuoteHeader& header) {
        auto [decided, user] = sender(header.name, header.email, identity);
        // Keeps the plain display name beside the decided sender, because parseThread falls back
        // to it for blocks whose author is left undecided.
        hits.push_back(HeaderHit{header.range.location, header.range.end(), std::move(decided), user, header.bytes,
                                 displayName(header.name, header.email)});
    };
    for (const auto& header : blockHeaders(cleanedText)) add(header);
    for (const auto& header : MailContextProvider::appleQuoteHeaders(cleanedText)) add(header);
    // Stable, so when two headers start at the same place the labelled block, added first, wins.
    std::ranges::stable_sort(hits, {}, &HeaderHit::start);
    std::vector<HeaderHit> kept;
    // A hit is kept only if it starts at or after the end of the last kept one: 0–80, 40–120 and
    // 80–150 leave 0–80 and 80–150. Otherwise one header could be split as two messages.
    for (auto& hit : hits)
        if (kept.empty() || hit.start >= kept.back().end) kept.push_back(std::move(hit));
    return kept;
}

// Finds lines that occur at least three times over all the blocks together, such as a repeated
// footer. Repeats within a single block count too.
std::set<std::string, std::less<>> OutlookContextProvider::boilerplateLines(const std::vector<std::string_view>& texts) {
    std::map<std::string_view, int> counts;
    for (auto text : texts)
        for (auto line : outlookTrimmedLines(text))
            if (!line.empty()) ++counts[line];
    std::set<std::string, std::less<>> lines;
    for (const auto& [line, count] : counts)
        if (count >= 3) lines.emplace(line);
    return lines;
}

// Removes nested quote marks from the front. A blank goes only when a ">" follows it, so "> > Hi"
// ends as " Hi" and ordinary indentation is left alone.
std::string OutlookContextProvider::stripQuoteMarkers(std::string_view line) {
    while (!line.empty()) {
        if (line.front() == '>') line.remove_prefix(1);
        else if ((line.front() == ' ' || line.front() == '\t') && line.size() > 1 && line[1] == '>') line.remove_prefix(1);
        else break;
    }
    return std::string(line);
}

// Flattens a block to one line: quote marks are stripped first, then empty, boilerplate and
// Outlook signature lines are skipped, and the rest is joined with single spaces.
std::string OutlookContextProvider::collapse(std::string_view text, const std::set<std::string, std::less<>>& dropping) {
    std::string joined;
    for (auto line : outlookTrimmedLines(text)) {
        const std::string stripped = stripQuoteMarkers(line);
        if (stripped.empty() || dropping.contains(stripped) || isOutlookForMacLine(stripped)) continue;
        if (!joined.empty()) joined += ' ';
        joined += stripped;
    }
    return Mail::collapse(joined);
}

// Gives the messages of a thread, or an empty list when the text has no quote header at all, even
// if it has other content.
std::vector<OutlookContextProvider::ParsedMessage> OutlookContextProvider::parseThread(std::string_view body,
                                                                                       const EmailIdentity& identity,
                                                                                       Mail::HistoryStart start) {
    const std::string cleaned = cleanHistory(body);
    const std::vector<HeaderHit> hits = allHeaders(cleaned, identity);
    if (hits.empty()) return {};
    // Built in the same order as hits, because block.header below is used as an index into hits.
    std::vector<Text::ByteRange> ranges;
    for (const auto& hit : hits) ranges.push_back(hit.bytes);
    const auto blocks = Mail::quotedBlocks(cleaned, ranges, start);
    std::vector<std::string_view> texts;
    for (const auto& block : blocks) texts.push_back(block.text);
    // Needs the texts of all blocks at once, so it has to be finished before the first block is
    // collapsed.
    const auto boilerplate = boilerplateLines(texts);
    std::vector<ParsedMessage> messages;
    for (const auto& block : blocks) {
        std::string content = collapse(block.text, boilerplate);
        if (content.empty()) continue;
        // Three cases: a block without a header gets the display name for an empty name, a decided
        // block takes the sender and user flag of its header, and the remaining ones show the
        // header's name but stay undecided.
        if (!block.header) messages.push_back(Mail::undecided(displayName("", std::nullopt), std::move(content)));
        else if (block.decided) messages.push_back(ParsedMessage{hits[*block.header].sender, std::move(content), hits[*block.header].fromUser});
        else messages.push_back(Mail::undecided(hits[*block.header].shown, std::move(content)));
    }
    // Reply threads usually carry the newest message on top, so reversing the blocks puts the
    // oldest first.
    std::ranges::reverse(messages);
    return messages;
}

std::vector<OutlookContextProvider::ParsedMessage> OutlookContextProvider::parseThread(std::string_view body,
                                                                                       std::optional<std::string_view> userName) {
    return parseThread(body, EmailIdentity::user(userName));
}

// Takes the topmost header, which introduces the first quoted message in the text. The answer is
// "[USER]" when that message is the user's own, and nothing when there is no header.
std::optional<std::string> OutlookContextProvider::replySender(std::string_view text, std::optional<std::string_view> userName) {
    const auto hits = allHeaders(cleanHistory(text), EmailIdentity::user(userName));
    if (hits.empty()) return std::nullopt;
    return hits.front().sender;
}

std::string OutlookContextProvider::format(std::string_view text, const EmailIdentity& identity, Mail::HistoryStart start) {
    // A text that already begins with the transcript's heading is passed through, so it is not
    // parsed as mail a second time.
    if (text.starts_with("SENDER|MESSAGE\n")) return std::string(text);
    return Mail::transcript(parseThread(text, identity, start));
}

// Answers "enter" for each element, so the visitor cannot cut off a subtree.
void OutlookContextProvider::forEachElement(const Element& root, const std::function<void(const Element&)>& visit) {
    Mail::walk(
        root,
        [&](const Element& e, int) {
            visit(e);
            return Mail::WalkStep::enter;
        },
        walkDepth);
}

OutlookContextProvider::Element OutlookContextProvider::firstElement(const Element& root, const std::function<bool(const Element&)>& where) {
    return Mail::firstElement(root, where, walkDepth, outlookMaxChildren);
}

// Reads the sending account from the picker. The result is nothing when the picker or its text is
// missing, and a name without an address when the text contains none.
std::optional<OutlookContextProvider::Account> OutlookContextProvider::fromAccount(const Element& window) {
    const auto picker = firstElement(window, [](const Element& e) { return e->identifier() == "accountPicker"; });
    if (!picker) return std::nullopt;
    const auto value = picker->stringValue();
    if (!value) return std::nullopt;
    const std::string_view trimmed = Text::trimmed(*value, Text::CharacterSet::whitespaces);
    if (trimmed.empty()) return std::nullopt;
    if (const auto match = Mail::firstMatch(Mail::scanEmailRegex(), trimmed)) {
        const std::string rest = std::string(trimmed.substr(0, match->bytes().location)) + std::string(trimmed.substr(match->bytes().end()));
        return Account{std::string(Mail::trimmedOf(rest, outlookTokenTrim)), match->text()};
    }
    return Account{std::string(Mail::trimmedOf(trimmed, outlookTokenTrim)), std::nullopt};
}

namespace {

// The To field's values trimmed of spaces, empty values and attachment placeholders left out; none
// when the window has no To field.
std::optional<std::vector<std::string>> outlookToFieldValues(const Mail::Element& window) {
    const auto field = OutlookContextProvider::firstElement(window, [](const Mail::Element& e) { return e->identifier() == "toTextField"; });
    if (!field) return std::nullopt;
    std::vector<std::string> values;
    OutlookContextProvider::forEachElement(field, [&](const Mail::Element& e) {
        if (auto value = e->stringValue()) {
            const std::string_view trimmed = Text::trimmed(*value, Text::CharacterSet::whitespaces);
            if (!trimmed.empty() && trimmed != "\uFFFC") values.emplace_back(trimmed);
        }
    });
    // An empty list says the field exists but holds nothing; recipientHandles keeps that apart
    // from a missing field, while recipients treats both alike.
    return values;
}

}  // namespace

OutlookContextProvider::Recipients OutlookContextProvider::recipients(const Element& window) {
    Recipients result;
    for (const auto& value : outlookToFieldValues(window).value_or(std::vector<std::string>{})) {
        if (value.find('@') == std::string::npos) {
            result.names.push_back(value);
            continue;
        }
        // Stays the whole value when it has an "@" but no recognisable address, so the text still
        // counts as a name.
        std::string rest = value;
        if (const auto match = Mail::firstMatch(Mail::scanEmailRegex(), value)) {
            if (!result.email) result.email = match->text();
            rest = value.substr(0, match->bytes().location) + value.substr(match->bytes().end());
        }
        const std::string_view name = Mail::trimmedOf(rest, outlookTokenTrim);
        if (!name.empty()) result.names.emplace_back(name);
    }
    return result;
}

OutlookContextProvider::EmailIdentity OutlookContextProvider::composeIdentity(const Element& window) {
    EmailIdentity identity;
    // Assigns only the IdentityFields base of the identity, the part that composedIdentity fills
    // from the account and the recipients.
    static_cast<Mail::IdentityFields&>(identity) = Mail::composedIdentity(fromAccount(window), recipients(window));
    return identity;
}

// Unlike recipients, this collects every address in every value, and reports a missing To field as
// no result so that suppressesProactive can tell it from an empty one.
std::optional<OutlookContextProvider::RecipientHandles> OutlookContextProvider::recipientHandles(const Element& window) {
    const auto values = outlookToFieldValues(window);
    if (!values) return std::nullopt;
    RecipientHandles handles;
    for (const auto& value : *values) {
        // Lowercased so that addresses differing only in case become one entry in the set.
        for (const auto& match : Mail::allMatches(Mail::scanEmailRegex(), value)) handles.emails.insert(Text::lowercased(match.text()));
        const std::string rest = Mail::replacingAll(Mail::scanEmailRegex(), value, "");
        const std::string_view name = Mail::trimmedOf(rest, outlookTokenTrim);
        if (!name.empty()) handles.names.emplace_back(name);
    }
    return handles;
}

}  // namespace marlow::context
