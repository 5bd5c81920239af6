// The reply chain of an Apple Mail editor: the quoted history split at its headers into messages,
// oldest first, with the user's own messages marked.
#include "MarlowCore/context/MailContextProvider.hpp"

#include <algorithm>
#include <mutex>

#include "MarlowCore/context/OutlookContextProvider.hpp"

namespace marlow::context {

namespace Text = platform::Text;

namespace {
// Guards gSignedInEmail, which the getter and setter below touch only while holding it.
std::mutex gMutex;
std::optional<std::string> gSignedInEmail;

// The first lines of a forwarded message, as the localisations of Mail write them.
const std::vector<std::string_view>& mailForwardMarkers() {
    // Kept with line breaks and no-break spaces; forwardMarkerLines() trims and folds these, so
    // comparisons must use its list and not this one.
    static const std::vector<std::string_view> markers{
        "بداية الرسالة المحولة:\n\n",
        "Inici del missatge reenviat:\n\n",
        "Začátek přeposílané zprávy:\n\n",
        "Start på videresendt besked:\n\n",
        "Anfang der weitergeleiteten Nachricht:\n\n",
        "Αρχή προωθημένου μηνύματος:\n\n",
        "Begin forwarded message:\n\n",
        "Inicio del mensaje reenviado:\n\n",
        "Välitetty viesti alkaa:\n\n",
        "Début du message réexpédié\u00A0:\n\n",
        "Début du message transféré\u00A0:\n\n",
        "התחלת ההודעה המועברת:\n\n",
        "फ़ॉरवर्ड किया हुआ संदेश शुरू :\n\n",
        "Započni proslijeđenu poruku:\n\n",
        "Továbbított levél kezdete:\n\n",
        "Awal pesan yang diteruskan:\n\n",
        "Inizio messaggio inoltrato:\n\n",
        "転送されたメッセージ:\n\n",
        "전달된 메시지 시작:\n\n",
        "Begin doorgestuurd bericht:\n\n",
        "Videresendt melding:\n\n",
        "Początek przekazywanej wiadomości:\n\n",
        "Início da mensagem encaminhada:\n\n",
        "Início da mensagem reencaminhada:\n\n",
        "Începeți mesajul redirecționat:\n\n",
        "Начало переадресованного письма:\n\n",
        "Začiatok preposlanej správy:\n\n",
        "Začetek posredovanega sporočila:\n\n",
        "Vidarebefordrat mejl:\n\n",
        "จุดเริ่มต้นข้อความที่ส่งต่อ:\n\n",
        "İleti başlangıcı:\n\n",
        "Початок листа, що пересилається:\n\n",
        "Bắt đầu thư đã chuyển tiếp:\n\n",
        "下面是被转发的邮件\uFF1A\n\n",
        "開始轉寄郵件\uFF1A\n\n",
    };
    return markers;
}

// The sender decision for a quoted header: the user by address, an addressee of the reply (never
// the user), the user by name, or the display name.
MailReaderSupport::ParsedMessage mailSender(std::string_view name, const std::optional<std::string>& email,
                                            const MailContextProvider::MailIdentity& identity) {
    // When the header gives no address but its name is one, that name serves as the address in the
    // tests below.
    const auto candidate = MailContextProvider::matchableEmail(name, email);
    const std::string shown = MailContextProvider::displayName(name, candidate);
    // An address match settles the matter first, even if the same person is also among the
    // addressees. The content stays empty here and is filled in by parseReplyChain().
    if (identity.matchesUserByEmail(candidate)) return MailReaderSupport::message(shown, true, {});
    // Must come before the name test, because names also match as whole words inside one another.
    // With a user known as "Anna" and an addressee "Anna Lind", a header from "Anna Lind" fits
    // both, and this order gives it to the addressee.
    if (MailContextProvider::MailIdentity::matches(name, candidate, identity.recipientNames, identity.recipientEmail))
        return MailReaderSupport::message(shown, false, {});
    // The address has already failed above, so here the names decide.
    const bool user = MailContextProvider::MailIdentity::matches(name, candidate, identity.names, identity.email);
    return MailReaderSupport::message(shown, user, {});
}

// Where the earliest forward marker line starts a line (bytes), if one does. Only line starts
// can hold a marker, so each line's opening is compared with each marker, without regard to case.
std::optional<std::size_t> mailForwardCutOff(std::string_view body) {
    const auto& markers = MailContextProvider::forwardMarkerLines();
    std::vector<std::size_t> lengths;
    // Measured once, in graphemes and in marker order, so that lengths[i] belongs to markers[i].
    for (const auto& marker : markers) lengths.push_back(Text::graphemeCount(marker));
    // The bound includes body.size(), so an empty body, or the empty line after a final line feed,
    // still gets its pass; the break below then ends the loop.
    for (std::size_t start = 0; start <= body.size();) {
        const std::size_t end = std::min(body.find('\n', start), body.size());
        const std::string_view line = body.substr(start, end - start);
        for (std::size_t i = 0; i < markers.size(); ++i) {
            // The text needs no more characters than the marker to match it.
            const std::string_view opening = Text::prefixGraphemes(line, lengths[i] + 4);
            // Lines are tried from the top, so the first hit is the earliest one whichever marker
            // it fits.
            if (Text::matchPrefix(opening, markers[i], Text::CompareOptions::caseInsensitive)) return start;
        }
        if (end >= body.size()) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> MailContextProvider::signedInEmail() {
    std::lock_guard lock(gMutex);
    // The copy is made while the lock is held, so a later set cannot change what the caller got.
    return gSignedInEmail;
}

void MailContextProvider::setSignedInEmail(std::optional<std::string> email) {
    std::lock_guard lock(gMutex);
    gSignedInEmail = std::move(email);
}

// The address and the recipient fields stay unset, which leaves mailSender() only the names to
// recognise the user by.
MailContextProvider::MailIdentity MailContextProvider::MailIdentity::user(std::optional<std::string_view> name) {
    MailIdentity identity;
    if (name && !name->empty()) identity.names.emplace_back(*name);
    return identity;
}

bool MailContextProvider::MailIdentity::matchesUserByEmail(const std::optional<std::string>& address) const {
    // Two absent or two empty addresses do not count as equal; otherwise a header without an
    // address would pass for the user whenever the account is unknown.
    return address && email && !address->empty() && !email->empty() && Text::equalsIgnoringCase(*address, *email);
}

bool MailContextProvider::MailIdentity::matches(std::string_view name, const std::optional<std::string>& email,
                                                const std::vector<std::string>& names, const std::optional<std::string>& accountEmail) {
    return MailReaderSupport::identityMatches(name, email, names, accountEmail);
}

std::string MailContextProvider::normalizeWhitespace(std::string_view text) { return MailReaderSupport::normalizeWhitespace(text); }

std::string MailContextProvider::collapse(std::string_view text) { return MailReaderSupport::collapse(text); }

std::string MailContextProvider::displayName(std::string_view name, const std::optional<std::string>& email) {
    return MailReaderSupport::displayName(name, email);
}

std::optional<std::string> MailContextProvider::matchableEmail(std::string_view name, const std::optional<std::string>& email) {
    if (email && !email->empty()) return email;
    const std::string_view trimmed = Text::trimmed(name, Text::CharacterSet::whitespaces);
    const std::string lowered = Text::lowercased(trimmed);
    // emails() returns lowercased addresses, hence the lowered key. The whole trimmed name has to
    // be an address: one that merely contains an address finds no entry. The result keeps its
    // original case.
    if (MailReaderSupport::emails(trimmed).contains(lowered)) return std::string(trimmed);
    return std::nullopt;
}

const std::vector<std::string>& MailContextProvider::forwardMarkerLines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        for (auto marker : mailForwardMarkers()) {
            const std::string normalized = normalizeWhitespace(marker);
            // A view into normalized, so that string must stay alive until emplace_back has made
            // its own copy.
            const std::string_view line = Text::trimmed(normalized);
            if (!line.empty() && std::ranges::find(out, line) == out.end()) out.emplace_back(line);
        }
        return out;
    }();
    return lines;
}

// Gathers both kinds of header, orders them, drops overlaps and lets quotedBlocks() divide the
// body at the rest. The body must already be normalised, as parseThread() and format() see to,
// because the marker lines are compared in that form. Without headers the result is empty.
std::vector<MailContextProvider::ParsedMessage> MailContextProvider::parseReplyChain(std::string_view body, const MailIdentity& identity) {
    std::vector<QuoteHeader> hits = appleQuoteHeaders(body);
    // The cut applies to block headers only: from the marker on they no longer divide the text,
    // while attributions still do.
    const auto cut = mailForwardCutOff(body);
    for (auto& block : OutlookContextProvider::blockHeaders(body))
        if (!cut || block.bytes.location < *cut) hits.push_back(std::move(block));
    // Stable, so that at one location the attribution, added first, stays ahead of a block header
    // and wins the overlap pass below.
    std::ranges::stable_sort(hits, {}, [](const QuoteHeader& h) { return h.bytes.location; });

    std::vector<QuoteHeader> kept;
    // Keeps a header only if it starts at or after the end of the last one kept. Of ranges 10 to
    // 60, 40 to 90 and 60 to 80, the second is dropped and the third stays.
    for (auto& hit : hits)
        if (kept.empty() || hit.bytes.location >= kept.back().bytes.end()) kept.push_back(std::move(hit));

    std::vector<platform::Text::ByteRange> ranges;
    // Same order as kept, so a block's header index can be used on kept directly.
    for (const auto& hit : kept) ranges.push_back(hit.bytes);
    std::vector<ParsedMessage> messages;
    for (auto& block : MailReaderSupport::quotedBlocks(body, ranges)) {
        // Puts the message on one line; a block of nothing but spaces and line ends becomes empty
        // and is left out.
        std::string content = collapse(block.text);
        if (content.empty()) continue;
        if (!block.header) {
            // Text quoted without a header of its own has no known writer: it is shown as
            // "Unknown" and left undecided.
            messages.push_back(MailReaderSupport::undecided(displayName("", std::nullopt), std::move(content)));
            continue;
        }
        const QuoteHeader& hit = kept[*block.header];
        // Only a decided block is tested against the identity; the others carry the quoted name
        // without a claim about whether it is the user.
        ParsedMessage message = block.decided
                                    ? mailSender(hit.name, hit.email, identity)
                                    : MailReaderSupport::undecided(displayName(hit.name, matchableEmail(hit.name, hit.email)), {});
        message.content = std::move(content);
        messages.push_back(std::move(message));
    }
    // Blocks arrive from the top of the text down, so three blocks A, B, C leave as C, B, A.
    std::ranges::reverse(messages);
    return messages;
}

std::vector<MailContextProvider::ParsedMessage> MailContextProvider::parseThread(std::string_view body,
                                                                                 std::optional<std::string_view> userName) {
    return parseReplyChain(normalizeWhitespace(body), MailIdentity::user(userName));
}

std::optional<std::string> MailContextProvider::replySender(std::string_view text, std::optional<std::string_view> userName) {
    const std::string normalized = normalizeWhitespace(text);
    // One attribution is enough, so the search stops after it; block headers are not looked for
    // here.
    const auto headers = appleQuoteHeaders(normalized, 1);
    if (headers.empty()) return std::nullopt;
    // Gives "[USER]" when the name matches the user, otherwise the display name.
    return mailSender(headers.front().name, headers.front().email, MailIdentity::user(userName)).sender;
}

std::string MailContextProvider::format(std::string_view text, const MailIdentity& identity) {
    // Text that is already a transcript passes through unchanged, so formatting a result again
    // does not parse its rows as mail.
    if (text.starts_with("SENDER|MESSAGE\n")) return std::string(text);
    return MailReaderSupport::transcript(parseReplyChain(normalizeWhitespace(text), identity));
}

}  // namespace marlow::context
