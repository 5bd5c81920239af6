// Whether an Outlook reply answers somebody in its quoted thread (a proactive reply is offered only
// then), and whether the user has typed above the quoted history.
#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/context/OutlookContextProvider.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace Mail = MailReaderSupport;

namespace {
const platform::Log& outlookLog() {
    static const platform::Log log("outlook-ctx");
    return log;
}
}  // namespace

std::set<std::string> OutlookContextProvider::emails(std::string_view text) { return Mail::emails(text); }

bool OutlookContextProvider::draftRepliesToHistory(const std::set<std::string>& recipientEmails,
                                                   const std::vector<std::string>& recipientNames, std::string_view history) {
    return Mail::draftRepliesToHistory(recipientEmails, recipientNames, history);
}

std::string OutlookContextProvider::bodyText(const Element& element) { return Mail::joinedValues(element, walkDepth); }

// Returns true to hold the proactive reply back. A non-empty body passed by the caller is used as
// the history; otherwise the text is collected from the focused element.
bool OutlookContextProvider::suppressesProactive(const Element& focused, std::optional<std::string_view> body) const {
    const std::string history = body && !body->empty() ? std::string(*body) : bodyText(focused);
    // A text without a single mail address is taken to have no quoted thread, so there is nobody
    // to answer.
    if (emails(history).empty()) {
        outlookLog().debug("suppressesProactive: suppress (no quoted history)");
        return true;
    }
    const auto window = focused ? focused->window() : nullptr;
    const auto handles = window ? recipientHandles(window) : std::nullopt;
    // Covers both a missing window and a missing To field. A To field that is present but empty
    // still yields handles and goes on to the comparison below.
    if (!handles) {
        outlookLog().debug("suppressesProactive: fire (no To field located)");
        return false;
    }
    const bool reply = draftRepliesToHistory(handles->emails, handles->names, history);
    outlookLog().debug("suppressesProactive: reply=%{bool,public}d", reply);
    return !reply;
}

// Acts only when exactly one line is not blank: "Sent from Outlook" alone becomes empty, but with
// "Thanks" on another line the whole text is returned unchanged.
std::string OutlookContextProvider::strippedOfSignature(std::string_view text) {
    const auto lines = Text::components(text, "\n");
    std::string_view only;
    int nonEmpty = 0;
    for (auto line : lines) {
        if (Text::trimmed(line, Text::CharacterSet::whitespaces).empty()) continue;
        ++nonEmpty;
        only = line;
    }
    if (nonEmpty != 1) return std::string(text);
    if (Text::lowercased(only).find("outlook") != std::string::npos) return {};
    return std::string(text);
}

// Gives no answer when no quote header is found, false when only blanks or a lone Outlook line
// stand above the first header, and true otherwise.
std::optional<bool> OutlookContextProvider::hasDraftAboveHistory(std::string_view fieldText) const {
    const std::string normalized = normalizeWhitespace(fieldText);
    std::optional<std::size_t> block;
    // Header positions are byte offsets into the normalized text, so the cut below must be made in
    // that string and not in fieldText.
    if (const auto blocks = blockHeaders(normalized); !blocks.empty()) block = blocks.front().bytes.location;
    std::optional<std::size_t> cut = block;
    const auto apple = MailContextProvider::appleQuoteHeaders(normalized, 1);
    // The earlier of the two header styles marks where the history begins: with a block at 120 and
    // the other style at 80, the cut is at 80.
    if (!apple.empty()) cut = block ? std::min(*block, apple.front().bytes.location) : apple.front().bytes.location;
    if (!cut) return std::nullopt;
    const std::string above = strippedOfSignature(std::string_view(normalized).substr(0, *cut));
    return !Text::trimmed(above).empty();
}

}  // namespace marlow::context
