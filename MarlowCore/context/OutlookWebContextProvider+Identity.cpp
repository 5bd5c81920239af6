// Who the user is on an Outlook web page (the account button, the user's own address, the people
// addressed), and whether a proactive reply may be offered: only to a sender of the conversation.
#include <algorithm>
#include <set>

#include "MarlowCore/context/OutlookWebContextProvider.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace Mail = MailReaderSupport;
using platform::Regex;

namespace {

// Levels of the tree visited below the window. An element at the limit is still read itself, but
// its children are not.
constexpr int owaIdentityDepth = 120;
constexpr int owaIdentityPageTextDepth = 60;
constexpr double owaMinButtonWidth = 24;
constexpr std::u32string_view owaNameTrim = U" <>()";

const platform::Log& owaIdentityLog() {
    static const platform::Log log("outlookweb-ctx");
    return log;
}

const Regex& owaLeadingLabel() {
    static const Regex regex = Mail::bounded(R"(^\s*\p{L}+:\s*)");
    return regex;
}

// The name of a "Label: Name <address>" text: the address and the label taken off.
std::string owaNameOf(std::string_view text) {
    const std::string stripped = OutlookWebContextProvider::displayNameStrippingAddress(text);
    const std::string unlabelled = Mail::replacingAll(owaLeadingLabel(), stripped, "");
    return std::string(Mail::trimmedOf(unlabelled, owaNameTrim));
}

bool owaIsNameLike(std::string_view name) { return Text::graphemeCount(name) >= 2 && name.find('@') == std::string_view::npos; }

// The first of the texts that holds "@".
std::optional<std::string> owaFirstWithAt(std::initializer_list<std::optional<std::string>> texts) {
    for (const auto& text : texts)
        if (text && text->find('@') != std::string::npos) return text;
    return std::nullopt;
}

// Gathers in one depth-first pass what identity() needs, so the tree is read once. The vectors
// keep document order, which settles ties later on: the first of equals wins.
struct OwaIdentityWalk {
    std::vector<OutlookWebContextProvider::WebArea> areas;
    std::vector<OutlookWebContextProvider::Button> buttons;
    std::vector<std::pair<std::string, std::string>> namedAddresses;
    std::vector<std::pair<double, std::string>> labelledAddresses;
    std::vector<std::string> controlTexts;
    std::vector<Mail::Element> pages;

    void collectAddress(const Mail::Element& e) {
        const auto text = owaFirstWithAt({e->axDescription(), e->stringValue(), e->title()});
        if (!text) return;
        if (auto named = OutlookWebContextProvider::namedAddress(*text)) namedAddresses.push_back(std::move(*named));
        if (!OutlookWebContextProvider::isAddressControl(e)) return;
        if (auto bare = OutlookWebContextProvider::labelledBareAddress(*text)) {
            const auto frame = e->frame();
            // A control without a frame counts as being at height 0, so one with a frame further
            // down is preferred to it.
            labelledAddresses.emplace_back(frame ? frame->minY() : 0.0, std::move(*bare));
        } else if (OutlookWebContextProvider::address(*text)) {
            controlTexts.push_back(*text);
        }
    }

    // Bounded at 120 levels, so plain recursion.
    void visit(const Mail::Element& e, int depth) {
        const std::string role = Mail::roleOf(e);
        const bool page = role == "AXWebArea";
        if (page) {
            areas.push_back({e, e->frame()});
            // Pushed before the children are visited and popped after them, so pages holds only
            // the enclosing areas.
            pages.push_back(e);
        }
        // The copy of pages lets accountDisplayName tell whether the button lies in the main web
        // area.
        if (role == "AXButton")
            if (const auto frame = e->frame(); frame && frame->size.width >= owaMinButtonWidth)
                buttons.push_back({*frame, e->axDescription(), e->title(), pages});
        collectAddress(e);
        if (depth < owaIdentityDepth)
            for (const auto& child : e->children())
                if (child) visit(child, depth + 1);
        if (page) pages.pop_back();
    }
};

}  // namespace

bool OutlookWebContextProvider::Identity::matches(std::string_view sender) const {
    if (email && namesEqual(*email, sender)) return true;
    return std::ranges::any_of(names, [&](const std::string& name) { return namesEqual(name, sender); });
}

// EmailIdentity adds no fields to IdentityFields, so copying that part converts the whole
// identity.
OutlookContextProvider::EmailIdentity OutlookWebContextProvider::Identity::emailIdentity() const {
    OutlookContextProvider::EmailIdentity converted;
    static_cast<MailReaderSupport::IdentityFields&>(converted) = *this;
    return converted;
}

std::optional<std::string> OutlookWebContextProvider::address(std::string_view text) {
    const auto match = Mail::firstMatch(Mail::scanEmailRegex(), text);
    if (!match) return std::nullopt;
    return match->text();
}

std::string OutlookWebContextProvider::displayNameStrippingAddress(std::string_view text) {
    static const Regex trailingAddress = Mail::bounded(R"(\s*[<(][^<>()]*@[^<>()]*[>)]\s*$)");
    const std::string stripped = Mail::replacingAll(trailingAddress, text, "");
    const std::string_view trimmed = Text::trimmed(stripped, Text::CharacterSet::whitespaces);
    return trimmed.empty() ? std::string(text) : std::string(trimmed);
}

std::optional<std::pair<std::string, std::string>> OutlookWebContextProvider::namedAddress(std::string_view text) {
    auto found = address(text);
    if (!found) return std::nullopt;
    std::string name = owaNameOf(text);
    if (!owaIsNameLike(name)) return std::nullopt;
    return std::pair{std::move(name), std::move(*found)};
}

std::optional<std::string> OutlookWebContextProvider::labelledBareAddress(std::string_view text) {
    const std::string_view trimmed = Text::trimmed(text);
    const auto ascii = trimmed.find(':');
    const auto wide = trimmed.find("\uFF1A");
    std::size_t after = std::string_view::npos;
    // Whichever colon comes first ends the label. The full-width one takes three bytes in UTF-8,
    // so the cut adds its size and not 1, which would split the character.
    if (ascii != std::string_view::npos && (wide == std::string_view::npos || ascii < wide)) after = ascii + 1;
    else if (wide != std::string_view::npos) after = wide + std::string_view("\uFF1A").size();
    if (after == std::string_view::npos) return std::nullopt;
    const std::string_view rest = Text::trimmed(trimmed.substr(after));
    if (rest.find('<') != std::string_view::npos || rest.find(' ') != std::string_view::npos) return std::nullopt;
    if (rest.find('@') == std::string_view::npos) return std::nullopt;
    return address(rest);
}

bool OutlookWebContextProvider::isAddressControl(const Element& element) {
    const auto role = element->role();
    return role == "AXPopUpButton" || role == "AXButton";
}

// Finds the account button by place and label: a roughly square button in the top right corner of
// the largest web area whose label also occurs in the page title. With a title like "Mail - Jane
// Doe", a button labelled "Jane Doe" passes and one labelled "Settings" does not. Without a page
// frame or a title there is no answer.
std::optional<std::string> OutlookWebContextProvider::accountDisplayName(const Element& window, const std::vector<WebArea>& areas,
                                                                         const std::vector<Button>& buttons) {
    const WebArea* main = nullptr;
    for (const auto& area : areas) {
        if (!main) {
            main = &area;
            continue;
        }
        const double best = main->frame ? main->frame->size.width * main->frame->size.height : 0;
        if (area.frame && area.frame->size.width * area.frame->size.height > best) main = &area;
    }
    std::optional<platform::Rect> page = main ? main->frame : std::nullopt;
    if (!page && window) page = window->frame();
    if (!page || !(page->size.width > 0)) return std::nullopt;

    // The window's title stands in here only when the area has none. It is listed again below
    // because an area title can be present but blank.
    auto mainTitle = main ? main->element->title() : std::nullopt;
    if (!mainTitle && window) mainTitle = window->title();
    auto mainDescription = main ? main->element->axDescription() : std::nullopt;
    if (!mainDescription && window) mainDescription = window->axDescription();
    std::optional<std::string> pageTitle;
    for (const auto& candidate : {mainTitle, mainDescription, window ? window->title() : std::nullopt})
        if (candidate && !Text::trimmed(*candidate, Text::CharacterSet::whitespaces).empty()) {
            pageTitle = candidate;
            break;
        }
    if (!pageTitle) return std::nullopt;
    const std::string locale = platform::Calendar::current().localeID();
    const std::string loweredTitle = Text::lowercased(*pageTitle, locale);

    const Button* kept = nullptr;
    std::string keptLabel;
    for (const auto& button : buttons) {
        const platform::Rect& f = button.frame;
        if (main && std::ranges::none_of(button.pages, [&](const Element& p) { return p->isSameElement(*main->element); })) continue;
        if (std::abs(f.size.width - f.size.height) > std::max(4.0, 0.2 * f.size.width)) continue;  // roughly square
        // The slack is the button's own height, and its width below: a 32 by 32 button may start
        // up to 32 under the page's top and end up to 32 short of its right edge.
        if (f.minY() > page->minY() + f.size.height) continue;                                     // at the top
        if (f.maxX() < page->maxX() - f.size.width) continue;                                      // at the right edge
        std::string label;
        for (const auto& candidate : {button.description, button.title})
            if (candidate) {
                const std::string_view trimmed = Text::trimmed(*candidate);
                if (!trimmed.empty()) {
                    label = std::string(trimmed);
                    break;
                }
            }
        if (label.empty()) continue;
        const std::size_t count = Text::graphemeCount(label);
        if (count < 2 || count > 80 || label.find('@') != std::string::npos || isTimeText(label)) continue;
        if (!Text::contains(loweredTitle, Text::lowercased(label, locale))) continue;
        if (!kept || f.minX() > kept->frame.minX()) {
            kept = &button;
            keptLabel = std::move(label);
        }
    }
    if (!kept) return std::nullopt;
    return keptLabel;
}

// Works in two stages, since the names depend on the address: first the user's address is chosen,
// then the names paired with that address anywhere in the window are added.
OutlookWebContextProvider::Identity OutlookWebContextProvider::identity(const Element& window) {
    OwaIdentityWalk walk;
    if (window) walk.visit(window, 0);
    Identity who;
    const std::pair<double, std::string>* lowest = nullptr;
    // The control furthest down wins; of two at the same height the first in the document stays.
    for (const auto& labelled : walk.labelledAddresses)
        if (!lowest || labelled.first > lowest->first) lowest = &labelled;
    if (lowest) who.email = lowest->second;

    if (auto account = accountDisplayName(window, walk.areas, walk.buttons)) who.names.push_back(std::move(*account));
    if (who.email) {
        for (const auto& [name, found] : walk.namedAddresses)
            if (Text::equalsIgnoringCase(found, *who.email)) who.names.push_back(name);
        who.names.push_back(*who.email);
    }
    if (std::string fullName = Mail::fullUserName(); !fullName.empty()) who.names.push_back(std::move(fullName));

    for (const auto& text : walk.controlTexts) {
        const auto found = address(text);
        if (!found) continue;
        if (!who.recipientEmail) who.recipientEmail = found;
        std::string name = owaNameOf(text);
        if (owaIsNameLike(name)) who.recipientNames.push_back(std::move(name));
    }
    return who;
}

// Looks at the direct children that hold a time. The set drops repeated senders, so the result is
// in sorted order and not in that of the conversation.
std::vector<std::string> OutlookWebContextProvider::threadParticipants(const Element& list) {
    if (!list) return {};
    std::set<std::string> senders;
    for (const auto& child : list->children())
        if (child && hasTimestamp(child))
            if (auto sender = senderName(child)) senders.insert(std::move(*sender));
    return {senders.begin(), senders.end()};
}

// Reads the texts with @ under the conversation list and not left of it, top to bottom, and drops
// the topmost. Texts at heights 500, 530 and 560 give the last two; a single one gives none.
// Without a list frame both bounds are 0.
std::vector<std::string> OutlookWebContextProvider::composeRecipients(const Element& root, const std::optional<platform::Rect>& below) {
    const double bottom = below ? below->maxY() : 0;
    const double left = below ? below->minX() : 0;
    std::vector<std::pair<double, std::string>> records;
    forEachElement(root, [&](const Element& e) {
        if (!isAddressControl(e) && e->role() != "AXStaticText") return;
        const auto text = owaFirstWithAt({e->stringValue(), e->title(), e->axDescription()});
        if (!text) return;
        const auto frame = e->frame();
        if (frame && frame->minY() >= bottom && frame->minX() >= left) records.emplace_back(frame->minY(), *text);
    });
    std::ranges::stable_sort(records, {}, &std::pair<double, std::string>::first);
    if (records.size() < 2) return {};
    std::vector<std::string> texts;
    for (std::size_t i = 1; i < records.size(); ++i) texts.push_back(std::move(records[i].second));
    return texts;
}

bool OutlookWebContextProvider::isComposingReply(const Element& focused) const {
    const auto window = focused ? focused->window() : nullptr;
    if (!window) return false;
    if (messagesGroup(window, focused)) return true;
    return !OutlookContextProvider::blockHeaders(allText(window, owaIdentityPageTextDepth)).empty();
}

// True holds the proactive reply back. What cannot be read counts in favour of offering it; only a
// page without any thread, or recipients who all differ from the senders, suppress it.
bool OutlookWebContextProvider::suppressesProactive(const Element& focused, std::optional<std::string_view>) const {
    const auto window = focused ? focused->window() : nullptr;
    if (!window) return false;
    const auto list = messagesGroup(window, focused);
    if (!list && OutlookContextProvider::blockHeaders(allText(window, owaIdentityPageTextDepth)).empty()) {
        owaIdentityLog().debug("suppressesProactive: suppress (no thread on screen)");
        return true;
    }
    // A quoted header without a list leaves the participants empty, so the check below returns
    // false.
    const auto participants = threadParticipants(list);
    const auto recipients = composeRecipients(window, list ? list->frame() : std::nullopt);
    if (recipients.empty() || participants.empty()) {
        owaIdentityLog().debug("suppressesProactive: fire (recipient or participants unreadable)");
        return false;
    }
    for (const auto& recipient : recipients) {
        std::vector<std::string> forms{recipient, displayNameStrippingAddress(recipient)};
        if (auto found = address(recipient)) forms.push_back(std::move(*found));
        for (const auto& participant : participants)
            for (const auto& form : forms)
                if (namesEqual(form, participant)) {
                    owaIdentityLog().debug("suppressesProactive: reply=%{bool,public}d", true);
                    return false;
                }
    }
    owaIdentityLog().debug("suppressesProactive: reply=%{bool,public}d", false);
    // None of the people addressed has written in the conversation, as when a message is forwarded
    // to someone new.
    return true;
}

std::optional<bool> OutlookWebContextProvider::hasDraftAboveHistory(std::string_view fieldText) const {
    return OutlookContextProvider::instance().hasDraftAboveHistory(fieldText);
}

}  // namespace marlow::context
