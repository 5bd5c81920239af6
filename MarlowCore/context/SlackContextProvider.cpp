/*
 * Turns the accessibility tree of a Slack window into a chat transcript for the composer in use.
 * extractContext drives the work: it looks for the user's name, collects the message groups in the
 * composer's column that start above it, sorts them by their top edge, and reads each one from its
 * title or, failing that, from its children. A sender carries over to following groups that show
 * none, so the sort has to come before the reading. Notices about people are dropped, and messages
 * from the user become user turns just before rendering.
 */
#include "MarlowCore/context/SlackContextProvider.hpp"

#include <algorithm>

#include "MarlowCore/context/ChatReaderSupport.hpp"
#include "MarlowCore/context/ChatTranscript.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace ChatSupport = ChatReaderSupport;

namespace {

// Names appear in its lines: it writes only in development environments.
const platform::Log& slackLog() {
    static const platform::Log instance("slack-ctx", true);
    return instance;
}

std::string slackRole(const AppContextProvider::Element& element) { return element->role().value_or(""); }

// Exact membership by canonical equivalence in a table stored composed.
bool slackListed(const std::vector<std::string>& table, std::string_view text) {
    const std::string composed = Text::nfc(text);
    return std::find(table.begin(), table.end(), composed) != table.end();
}

// Touching edges count as inside, so a rectangle contains itself.
bool slackRectContains(const platform::Rect& outer, const platform::Rect& inner) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY() && inner.maxY() <= outer.maxY();
}

// A link whose description is a clock time and not a file name: the message's timestamp link.
bool slackIsTimestampLink(const AppContextProvider::Element& element) {
    if (element->role() != "AXLink") return false;
    const auto description = element->axDescription();
    // The extension test keeps out files whose names hold a time: "10.30.pdf" matches the clock
    // pattern, but ends in ".pdf".
    return description && SlackContextProvider::clockTimeRegex().containsMatch(*description) &&
           !SlackContextProvider::fileExtensionRegex().containsMatch(*description);
}

// The sender before the first ": " is short and no sentence: the title may state a message.
bool slackLooksLikeMessageTitle(std::string_view title) {
    const auto colon = title.find(": ");
    if (colon == std::string_view::npos) return false;
    const std::string_view sender = title.substr(0, colon);
    // The length is counted in characters as the reader sees them, not in bytes. A ". " before the
    // colon marks running text: "Done. See: notes" is refused.
    return !sender.empty() && Text::graphemeCount(sender) <= 60 && sender.find(". ") == std::string_view::npos;
}

// Keeps the last suitable button title met before the timestamp link, in tree order. Each new
// button overwrites the candidate, so the one closest to the timestamp wins.
void slackAuthorWalk(const AppContextProvider::Element& element, int depth, bool& reachedTimestamp, std::optional<std::string>& candidate) {
    if (depth > 8 || reachedTimestamp) return;
    if (slackIsTimestampLink(element)) {
        // The flag ends the walk at every level, so buttons after the timestamp can't replace the
        // author.
        reachedTimestamp = true;
        return;
    }
    if (element->role() == "AXButton") {
        const auto title = element->title();
        // Hover actions are passed over without clearing a candidate found earlier.
        if (title && !title->empty() && !slackListed(SlackContextProvider::actionButtons(), *title)) candidate = *title;
        return;
    }
    for (const auto& child : element->children()) {
        slackAuthorWalk(child, depth + 1, reachedTimestamp, candidate);
        if (reachedTimestamp) return;
    }
}

void slackCountKnownButtons(const AppContextProvider::Element& element, const std::set<std::string>& knownNames, int depth, int& count) {
    // Two matches are enough for the caller, so the count never goes past two and the rest of the
    // tree is left unread.
    if (depth > 7 || count > 1) return;
    if (element->role() == "AXButton") {
        if (const auto title = element->title(); title && knownNames.contains(*title)) ++count;
        return;
    }
    for (const auto& child : element->children()) {
        slackCountKnownButtons(child, knownNames, depth + 1, count);
        if (count > 1) return;
    }
}

// A line that names two people as buttons, such as a notice that people joined.
bool slackIsMembershipNotice(const AppContextProvider::Element& group, const std::set<std::string>& knownNames) {
    int count = 0;
    slackCountKnownButtons(group, knownNames, 0, count);
    return count >= 2;
}

// State shared by the whole recursion of slackScanMessageContent. The parts stay in tree order and
// are joined with spaces by extractFromChildren.
struct SlackScan {
    std::optional<std::string> sender;
    std::vector<std::string> parts;
    bool hasTimestamp = false;
    // Once set, no further element is read at any level.
    bool reachedTrailingChrome = false;
};

// Reads the children of an element into the scan, dispatching on role. The element itself is not
// examined, so the caller decides whether it is content.
void slackScanMessageContent(const AppContextProvider::Element& element, SlackScan& scan, int depth) {
    for (const auto& child : element->children()) {
        if (depth + 1 > 7 || scan.reachedTrailingChrome) return;
        const std::string role = slackRole(child);
        if (role == "AXButton") {
            const auto title = child->title();
            // With the sender already known, a button before any text is ignored, while one after
            // text marks the end of the message. Without a sender, the first button that is no
            // hover action supplies it.
            if (!scan.sender && title && !title->empty() && !slackListed(SlackContextProvider::actionButtons(), *title)) {
                scan.sender = *title;
            } else if (!scan.parts.empty()) {
                scan.reachedTrailingChrome = true;
            }
        } else if (role == "AXLink") {
            const std::string description(ChatSupport::trimmedSpaces(child->axDescription().value_or("")));
            // A mention is part of the text. Any other link adds no text and sets the flag that
            // extractFromChildren requires.
            if (description.starts_with("@")) scan.parts.push_back(description);
            else scan.hasTimestamp = true;
        } else if (role == "AXStaticText") {
            const std::string value(ChatSupport::trimmedSpacesAndNewlines(child->stringValue().value_or("")));
            if (!value.empty() && !slackListed(SlackContextProvider::contentNoise(), value)) scan.parts.push_back(value);
        } else if (role == "AXImage") {
            const std::string raw = child->axDescription().value_or("");
            const std::string_view description = ChatSupport::trimmedSpaces(raw);
            if (!description.empty()) {
                if (description.ends_with(" emoji")) {
                    // The 6 is the length of " emoji": "tada emoji" becomes ":tada:".
                    const std::string_view name = ChatSupport::trimmedSpaces(description.substr(0, description.size() - 6));
                    scan.parts.push_back(":" + std::string(name) + ":");
                } else {
                    scan.parts.emplace_back(description);
                }
            }
        } else if (role == "AXCheckBox" || role == "AXRadioButton" || role == "AXPopUpButton") {
            // Controls of the message: not its text.
        } else if (role == "AXGroup" || role == "AXList") {
            const std::string description = child->axDescription().value_or("");
            // The whole subtree is skipped, so reaction counts and action labels don't enter the
            // text.
            if (description == "Reactions" || description.starts_with("Message actions")) continue;
            // The block is replaced as a unit. Descending would add its file name to the text, and
            // its button could end the scan early.
            if (SlackContextProvider::isAttachmentBlock(child)) scan.parts.emplace_back("[image]");
            else slackScanMessageContent(child, scan, depth + 1);
        } else {
            slackScanMessageContent(child, scan, depth + 1);
        }
    }
}

struct SlackRawMessage {
    std::string sender;
    std::string content;
};

}  // namespace

const SlackContextProvider& SlackContextProvider::instance() {
    static const SlackContextProvider reader;
    return reader;
}

const StringSet& SlackContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"com.tinyspeck.slackmacgap"};
    return ids;
}

const AppContextProvider::Overrides& SlackContextProvider::behaviorOverrides() const {
    // The lambda runs once, on the first call; later calls return the same object.
    static const Overrides overrides = [] {
        Overrides o;
        o.apply.moveToParagraphEndBeforeDelete = false;
        o.apply.richReplaceViaClipboardDelta = true;
        return o;
    }();
    return overrides;
}

std::string SlackContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

// ---------------------------------------------------------------------------------------------
// Titles

std::optional<SlackContextProvider::ParsedMessage> SlackContextProvider::parseMessageTitle(std::string_view title,
                                                                                        std::optional<std::string_view> userName) {
    // Splits "sender: content time." at the first ": " and at a time near the end. "Ana: Call at
    // 9:30. 10:42 AM." gives the sender "Ana" and the content "Call at 9:30.", since the last time
    // is tried first.
    const auto colon = title.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view sender = title.substr(0, colon);
    const std::string_view rest = title.substr(colon + 2);
    const auto matches = titleTimeRegex().allMatches(rest);
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const std::string_view before = rest.substr(0, it->bytes().location);
        const auto& suffixes = timeContextSuffixes();
        // A time after a word such as " at " is part of the sentence, so the next earlier one is
        // tried. In "Ana: Lunch 10:42 AM. Meet at 9:30." the last time is passed over and the
        // content is "Lunch".
        if (std::any_of(suffixes.begin(), suffixes.end(), [&](const std::string& s) { return Text::hasSuffix(before, s); })) continue;
        const std::string_view content = ChatSupport::trimmedSpacesAndNewlines(before);
        // Nothing before the accepted time means no content; earlier times are not tried.
        // extractContext then reads the children of the group instead.
        if (content.empty()) return std::nullopt;
        if (userName && Text::equals(sender, *userName)) return ParsedMessage{"[USER]", std::string(content)};
        return ParsedMessage{std::string(sender), std::string(content)};
    }
    return std::nullopt;
}

// Rewrites the image wording of a title into a placeholder: "Look. Image: cat.png." becomes "Look
// [image: cat.png]", and "Image: No alt text" becomes "[image]".
std::string SlackContextProvider::cleanImagePlaceholder(std::string_view content) {
    const auto trimSpacesAndStops = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '.')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.remove_suffix(1);
        return text;
    };
    const std::string_view trimmed = trimSpacesAndStops(content);
    std::string_view before;
    std::string_view alternative;
    if (trimmed.starts_with("Image: ")) {
        alternative = trimmed.substr(7);
    } else {
        const auto at = trimmed.find(". Image: ");
        // Without the marker the content goes back as it came, not the trimmed copy, so a message
        // keeps its closing full stop.
        if (at == std::string_view::npos) return std::string(content);
        before = trimSpacesAndStops(trimmed.substr(0, at));
        // The 9 is the length of ". Image: ", as the 7 above is that of "Image: ".
        alternative = trimmed.substr(at + 9);
    }
    alternative = trimSpacesAndStops(alternative);
    const std::string placeholder =
        alternative.empty() || alternative == "No alt text" ? std::string("[image]") : "[image: " + std::string(alternative) + "]";
    if (before.empty()) return placeholder;
    return std::string(before) + " " + placeholder;
}

// ---------------------------------------------------------------------------------------------
// Message groups

void SlackContextProvider::collectMessageGroups(const Element& element, std::vector<GroupRecord>& out, double lower, double upper,
                                                double yLimit, const platform::Rect& composer, const Element& skip, int depth) {
    // The composer is passed as skip, so a draft in it is never taken for a message.
    if (!element || depth > 119 || ChatSupport::isSame(element, skip)) return;
    const auto role = element->role();
    const auto frame = ChatSupport::finiteFrame(*element);
    if (ChatSupport::isOneOf(role, {"AXScrollBar", "AXMenuBar", "AXMenu", "AXPopover", "AXSheet", "AXDialog", "AXTabGroup", "AXOutline",
                                    "AXToolbar"})) {
        const bool composerEmpty = !(composer.size.width > 0) || !(composer.size.height > 0);
        // Containers of these roles are normally cut off with everything inside. One that fully
        // encloses the composer is kept, because the conversation may lie in it too; without a
        // frame or a sized composer that can't be shown, and it is cut.
        if (!frame || composerEmpty || !slackRectContains(*frame, composer)) return;
    }
    if (frame) {
        // Slivers (under 5 points either way) are not placed: their children may still be in the band.
        if (frame->size.width >= 5 && frame->size.height >= 5) {
            // The band runs from the left to the right edge of the composer and ends at its top.
            // An element that starts above the limit and reaches past it is still searched.
            if (frame->minX() > upper || frame->maxX() < lower || frame->minY() >= yLimit) return;
        }
        // Both limits must be passed: beside a composer 800 points wide, a group has to be wider
        // than 480.
        const bool wide = frame->size.width > 200 && frame->size.width > 0.6 * (upper - lower);
        if (wide && role == "AXGroup") {
            const auto title = element->title();
            const auto description = element->axDescription();
            if (title && !title->empty()) {
                // Exactly one timestamp link marks a single message. A group with two holds
                // several, so the walk goes on into its children to find each one.
                if (slackLooksLikeMessageTitle(*title) && timestampLinkFrames(element, 0).size() == 1) {
                    out.push_back({frame->minY(), *title, element});
                    // Returning here keeps nested groups of the same message from being collected
                    // again.
                    return;
                }
            } else if (!description || description->empty()) {
                // An untitled group has no sender to check, so its shape must do: less than 600
                // points high, with its only timestamp near the top. A group at 300 with its link
                // at 312 passes, as 12 is below 40.
                if (frame->size.height < 600) {
                    const auto links = timestampLinkFrames(element, 0);
                    if (links.size() == 1 && links.front().minY() - frame->minY() < 40) {
                        out.push_back({frame->minY(), std::nullopt, element});
                        return;
                    }
                }
            }
        }
    }
    if (ChatSupport::isOneOf(role, {"AXButton", "AXImage", "AXRadioButton", "AXCheckBox", "AXLink", "AXStaticText"})) return;
    for (const auto& child : element->children()) collectMessageGroups(child, out, lower, upper, yLimit, composer, skip, depth + 1);
}

// Looks below the element, not at the element itself, and stops at two frames, since callers only
// need to tell one from several.
std::vector<platform::Rect> SlackContextProvider::timestampLinkFrames(const Element& element, int depth) {
    std::vector<platform::Rect> frames;
    if (depth > 6) return frames;
    for (const auto& child : element->children()) {
        // A link without a finite frame still counts, with a default rectangle in its place, so
        // the number of links stays right.
        if (slackIsTimestampLink(child)) frames.push_back(ChatSupport::finiteFrame(*child).value_or(platform::Rect{}));
        if (frames.size() >= 2) return frames;
        for (const auto& inner : timestampLinkFrames(child, depth + 1)) {
            frames.push_back(inner);
            if (frames.size() >= 2) return frames;
        }
    }
    return frames;
}

std::optional<std::string> SlackContextProvider::authorButtonTitle(const Element& element) {
    bool reachedTimestamp = false;
    std::optional<std::string> candidate;
    slackAuthorWalk(element, 0, reachedTimestamp, candidate);
    // Without a timestamp after it, a button title is no evidence of an author and is discarded.
    if (!reachedTimestamp) return std::nullopt;
    return candidate;
}

// True when the direct children are only buttons and file names, with at least one of each. Any
// other role or any other text refuses the block, so a message with real words is not reduced to a
// placeholder.
bool SlackContextProvider::isAttachmentBlock(const Element& element) {
    const auto children = element->children();
    if (children.empty()) return false;
    bool hasButton = false;
    bool hasFileName = false;
    for (const auto& child : children) {
        const auto role = child->role();
        if (role == "AXButton") {
            hasButton = true;
        } else if (role == "AXStaticText") {
            const std::string raw = child->stringValue().value_or("");
            const std::string_view value = ChatSupport::trimmedSpacesAndNewlines(raw);
            if (value.empty()) continue;
            // The name must fill the whole text and contain no space: "plan.pdf" passes, "my
            // plan.pdf" does not.
            if (!fileNameRegex().containsMatch(value)) return false;
            hasFileName = true;
        } else {
            return false;
        }
    }
    return hasButton && hasFileName;
}

std::optional<std::pair<std::optional<std::string>, std::string>> SlackContextProvider::extractFromChildren(const Element& group) {
    SlackScan scan;
    // Set before the scan, because the scan takes a sender from the buttons only when none is
    // known and otherwise treats a button after text as the end.
    scan.sender = authorButtonTitle(group);
    slackScanMessageContent(group, scan, 0);
    // A group in which the scan met no link other than a mention is not read as a message.
    if (!scan.hasTimestamp) return std::nullopt;
    std::string content(ChatSupport::trimmedSpacesAndNewlines(Text::joined(scan.parts, " ")));
    if (!scan.sender && content.empty()) return std::nullopt;
    return std::pair{scan.sender, std::move(content)};
}

// ---------------------------------------------------------------------------------------------
// The transcript

std::string SlackContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const {
    if (!window) return {};
    std::optional<std::string> userName;
    // This may find nothing; the name is then inferred from the composer once the senders are
    // known.
    scanForUserRow(window, userName, 0);

    std::vector<GroupRecord> groups;
    collectMessageGroups(window, groups, inputFrame.minX(), inputFrame.maxX(), inputFrame.minY(), inputFrame, focused, 0);
    // The loop below carries the last sender downwards, so the groups must be in screen order
    // first.
    ChatSupport::sortByTop(groups);

    // Names the window shows: authors of groups and the sidebar's conversations.
    std::set<std::string> vocabulary;
    // Filled completely before any group is read, because a notice may name a person whose own
    // message comes further down.
    for (const auto& group : groups)
        if (auto author = authorButtonTitle(group.element)) vocabulary.insert(std::move(*author));
    collectConversationRows(window, 0, [&](const std::string&, const std::string& name) {
        if (!name.empty()) vocabulary.insert(name);
    });

    std::vector<SlackRawMessage> messages;
    std::optional<std::string> runningSender;
    for (const auto& group : groups) {
        // Tested first, so a notice neither becomes a message nor changes the running sender.
        if (slackIsMembershipNotice(group.element, vocabulary)) continue;
        if (group.title && !group.title->empty() && group.title->find(": ") != std::string::npos &&
            titleTimeRegex().containsMatch(*group.title)) {
            std::string sender = group.title->substr(0, group.title->find(": "));
            // Parsed without a user name, so real senders are kept for the inference below. If
            // every time in the title is ruled out, parsing fails and the children are read
            // instead.
            if (auto parsed = parseMessageTitle(*group.title, std::nullopt)) {
                runningSender = sender;
                messages.push_back({std::move(sender), std::move(parsed->content)});
                continue;
            }
        }
        auto read = extractFromChildren(group.element);
        if (!read) continue;
        // A group that shows no author belongs to the last sender read. Before the first known
        // sender there is nobody to assign it to, and it is dropped.
        std::optional<std::string> sender = read->first ? read->first : runningSender;
        if (!sender || read->second.empty()) continue;
        if (read->first) runningSender = read->first;
        messages.push_back({std::move(*sender), std::move(read->second)});
    }
    // A system line that names its own author ("Alice joined #general").
    std::erase_if(messages, [](const SlackRawMessage& m) { return !m.sender.empty() && Text::hasPrefix(m.content, m.sender + " "); });

    // Runs after the system lines are removed, so the senders offered for the inference come from
    // messages that remain.
    if (!userName) {
        std::set<std::string> senders;
        for (const auto& m : messages) senders.insert(m.sender);
        userName = inferUserFromCompose(focused, senders);
    }
    slackLog().log("Slack: userName=%{public}s", userName.value_or("<nil>"));
    if (messages.empty()) return {};

    std::vector<ChatTranscript::Turn> turns;
    turns.reserve(messages.size());
    for (auto& m : messages) {
        // Done here once, so content from titles and from children gets the same placeholders.
        std::string content = cleanImagePlaceholder(m.content);
        // The comparison needs the sender intact; it is moved out only in the other branch.
        if (userName && Text::equals(m.sender, *userName)) turns.push_back(ChatTranscript::Turn::user(std::move(content)));
        else turns.push_back({std::move(m.sender), std::move(content)});
    }
    slackLog().log("Slack extracted %ld messages", static_cast<std::int64_t>(turns.size()));
    // Mentions of the user ("@Tovi") are written as our own "@[USER]".
    return ChatTranscript::render(turns, std::nullopt, userName ? std::optional<std::string_view>(*userName) : std::nullopt);
}

}  // namespace marlow::context
