// Who the user is in a Slack window, which conversations its sidebar lists, and whether the open
// conversation is a group.
#include <algorithm>
#include <limits>

#include "MarlowCore/context/ChatReaderSupport.hpp"
#include "MarlowCore/context/SlackContextProvider.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace ChatSupport = ChatReaderSupport;

namespace {

// The static is built on first use and shared by later calls. Both branches of isGroupChat log
// through it, and their lines end differently so the log shows which method decided.
const platform::Log& slackDetectionLog() {
    static const platform::Log instance("slack-ctx", true);
    return instance;
}

// Every scalar is punctuation or white space (", " between the names of a group conversation).
bool slackIsSeparatorRun(std::string_view text) {
    // An empty text would pass the loop below without a single check, so it is refused here.
    if (text.empty()) return false;
    for (char32_t c : Text::scalars(text))
        if (!Text::isMember(Text::CharacterSet::punctuation, c) && !Text::isMember(Text::CharacterSet::whitespaces, c)) return false;
    return true;
}

void slackCollectStaticText(const AppContextProvider::Element& element, int depth, std::vector<std::string>& into) {
    // Reading stops at twelve texts, which is enough for six names with a separator between each
    // pair.
    if (depth > 6 || into.size() > 11) return;
    if (element->role() == "AXStaticText") {
        if (auto value = element->stringValue(); value && !value->empty()) {
            into.push_back(std::move(*value));
            // A text that has a value ends its branch; an empty one falls through to its children.
            return;
        }
    }
    for (const auto& child : element->children()) slackCollectStaticText(child, depth + 1, into);
}

// Depth-first search for the first button whose title or description holds a member count. The
// label is handed back whole, and isGroupOrChannel parses the number again.
void slackScanForMemberButton(const AppContextProvider::Element& element, double bandMaxY, std::optional<std::string>& result, int depth) {
    if (result || depth > 119) return;
    // An element that starts below the band is dropped with its whole subtree. One without a
    // finite frame is still searched, since its children may have usable frames.
    if (const auto frame = ChatSupport::finiteFrame(*element); frame && frame->minY() > bandMaxY) return;
    if (element->role() == "AXButton") {
        for (const auto& label : {element->title(), element->axDescription()})
            if (label && SlackContextProvider::memberCount(*label)) {
                result = *label;
                return;
            }
        return;
    }
    for (const auto& child : element->children()) {
        slackScanForMemberButton(child, bandMaxY, result, depth + 1);
        if (result) return;
    }
}

}  // namespace

std::optional<std::string> SlackContextProvider::userNameFromSelfLabel(std::string_view description) {
    const ChatSupport::CanonicalText text(description);
    for (const auto& prefix : selfLabelPrefixes()) {
        if (!text.hasPrefix(prefix)) continue;
        // The name is cut from the canonical text, not from description, because the prefix was
        // matched there and byte lengths can differ between the two forms.
        const std::string_view name = ChatSupport::trimmedSpaces(std::string_view(text.text()).substr(prefix.size()));
        // The first matching prefix settles the answer: a label with nothing but spaces after it
        // gives no name, and later prefixes are not tried.
        if (name.empty()) return std::nullopt;
        return std::string(name);
    }
    return std::nullopt;
}

// Reads a row such as "Tovi (you), active": the text after the parenthesis starts with "you", the
// next character is ")", and the name is what stands before the parenthesis, "Tovi".
std::optional<std::string> SlackContextProvider::extractUserNameFromRowDesc(std::string_view description) {
    const auto open = description.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    const ChatSupport::CanonicalText after(Text::lowercased(description.substr(open + 1)));
    const std::string_view rest = after.text();
    bool self = false;
    for (const auto& word : selfWords()) {
        if (!after.hasPrefix(word)) continue;
        // The word must end here, or "du" would also match "(dunkel)". A failed match goes on to
        // the next word, so "tu" can't hide a longer entry.
        const std::string_view next = rest.substr(word.size());
        if (next.empty() || next.front() == ',' || next.front() == ')') {
            self = true;
            break;
        }
    }
    if (!self) return std::nullopt;
    // Cut from the original description, as the lowercased copy would lose the capitals of the
    // name.
    const std::string_view name = ChatSupport::trimmedSpaces(description.substr(0, open));
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

void SlackContextProvider::scanForUserRow(const Element& element, std::optional<std::string>& result, int depth) {
    if (!element || result || depth > 49) return;
    const auto role = element->role();
    if (const auto description = element->axDescription()) {
        if (auto name = userNameFromSelfLabel(*description)) {
            result = std::move(name);
            return;
        }
        // The labelled form above is accepted on every role; the parenthesis form counts on rows
        // alone, since ordinary text can contain "(you)" too.
        if (role == "AXRow") {
            if (auto name = extractUserNameFromRowDesc(*description)) {
                result = std::move(name);
                return;
            }
        }
    }
    // Tested after the description, so an element of these roles can still give the name itself,
    // but nothing beneath it is searched.
    if (ChatSupport::isOneOf(role, {"AXScrollBar", "AXMenuBar", "AXMenu", "AXPopover", "AXSheet", "AXDialog", "AXTextArea", "AXTextField"})) return;
    for (const auto& child : element->children()) {
        scanForUserRow(child, result, depth + 1);
        if (result) return;
    }
}

std::optional<std::string> SlackContextProvider::inferUserFromCompose(const Element& focused, const std::set<std::string>& senders) {
    return ChatSupport::inferUserFromCompose(focused, senders);
}

bool SlackContextProvider::isConversationIdentifier(std::string_view domIdentifier) {
    if (domIdentifier.empty() || !(domIdentifier.front() == 'C' || domIdentifier.front() == 'D' || domIdentifier.front() == 'G')) return false;
    const auto characters = Text::graphemes(domIdentifier);
    // At least nine characters are needed: "C01ABCDEF" passes, "C01ABCDE" does not.
    if (characters.size() <= 8) return false;
    return std::all_of(characters.begin(), characters.end(), [](std::string_view c) { return Text::isUppercase(c) || Text::isNumber(c); });
}

void SlackContextProvider::collectConversationRows(const Element& element, int depth,
                                                   const std::function<void(const std::string&, const std::string&)>& report) {
    if (!element || depth > 119) return;
    if (element->role() == "AXRow") {
        if (const auto id = element->domIdentifier(); id && isConversationIdentifier(*id)) {
            // A matched row is not searched further. Its name may be empty, so the callbacks check
            // for that.
            report(*id, rowName(element));
            return;
        }
    }
    for (const auto& child : element->children()) collectConversationRows(child, depth + 1, report);
}

// Joins the names of a group conversation and leaves out what follows them. From "Ana", ", ",
// "Ben", "3" it takes "Ana", appends ", " and "Ben", then stops, giving "Ana, Ben".
std::string SlackContextProvider::rowName(const Element& row) {
    std::vector<std::string> texts;
    slackCollectStaticText(row, 0, texts);
    if (texts.empty()) return {};
    std::string name = texts.front();
    std::size_t current = 1;
    // A separator is taken only together with the text after it, so a trailing one is never
    // appended.
    while (current + 1 < texts.size()) {
        if (texts[current].empty() || !slackIsSeparatorRun(texts[current])) break;
        name += texts[current];
        name += texts[current + 1];
        current += 2;
    }
    return name;
}

// Finds the sidebar row whose name occurs in the description of the focused element. The longest
// name wins, because a short one can be part of another: with "dev-ops" in the description, "dev"
// matches too, but 7 characters beat 3.
std::optional<std::string> SlackContextProvider::openConversationID(const Element& window, const Element& focused) {
    if (!focused) return std::nullopt;
    const auto description = focused->axDescription();
    if (!description || description->empty()) return std::nullopt;
    struct Retained {
        std::string id;
        std::size_t length;
    };
    std::vector<Retained> retained;
    collectConversationRows(window, 0, [&](const std::string& id, const std::string& name) {
        if (name.empty() || !Text::contains(*description, name)) return;
        const std::size_t length = Text::graphemeCount(name);
        if (retained.empty() || length > retained.front().length) {
            // A longer name discards all the shorter ones kept so far; equal lengths are kept side
            // by side for the check below.
            retained.assign(1, {id, length});
        } else if (length == retained.front().length) {
            retained.push_back({id, length});
        }
    });
    if (retained.empty()) return std::nullopt;
    const char kind = retained.front().id.front();
    // Tied rows are accepted only when their identifiers share the first letter. The result is
    // then merely the first of them, which is enough for conversationIsGroup, as it reads that
    // letter alone.
    if (!std::all_of(retained.begin(), retained.end(), [&](const Retained& r) { return r.id.front() == kind; })) return std::nullopt;
    return retained.front().id;
}

std::optional<bool> SlackContextProvider::conversationIsGroup(const Element& window, const Element& focused) {
    const auto id = openConversationID(window, focused);
    // No value means undecided, not "no group"; isGroupChat then falls back to the member button.
    if (!id || id->empty()) return std::nullopt;
    return !id->starts_with("D");
}

std::optional<std::int64_t> SlackContextProvider::memberCount(std::string_view label) {
    const auto match = memberCountRegex().firstMatch(label);
    if (!match) return std::nullopt;
    const std::string_view number = match->group(1);
    const std::string lowered = Text::lowercased(number);
    // A shortened count such as "1.2K" is not worked out. The largest value stands in for it,
    // since the caller only asks whether the count is above one.
    if (lowered.find('k') != std::string::npos || lowered.find('m') != std::string::npos) return std::numeric_limits<std::int64_t>::max();
    std::string digits;
    // Drops grouping marks: "1,204" becomes "1204".
    for (auto c : Text::graphemes(number))
        if (Text::isNumber(c)) digits += c;
    if (digits.empty()) return std::nullopt;
    return Text::decimalInt64(digits);
}

bool SlackContextProvider::isGroupOrChannel(std::optional<std::string_view> memberButtonLabel) {
    if (!memberButtonLabel) return false;
    const auto count = memberCount(*memberButtonLabel);
    return count && *count > 1;
}

std::optional<bool> SlackContextProvider::isGroupChat(const Element& window, const Element& focused, const platform::Rect&) const {
    if (const auto group = conversationIsGroup(window, focused)) {
        slackDetectionLog().log("Slack isGroup=%{bool}d (conversation id)", *group);
        return group;
    }
    // With no usable window frame the limit stays at the maximum and no element is cut off by
    // position. With a window top of 40, subtrees starting below 190 are skipped.
    double bandMaxY = std::numeric_limits<double>::max();
    if (window)
        if (const auto frame = ChatSupport::finiteFrame(*window)) bandMaxY = frame->minY() + 150;
    std::optional<std::string> label;
    if (window) slackScanForMemberButton(window, bandMaxY, label, 0);
    // No label counts as no group, so from here on the method always returns a value.
    const bool group = isGroupOrChannel(label);
    slackDetectionLog().log("Slack isGroup=%{bool}d (header member count)", group);
    return group;
}

}  // namespace marlow::context
