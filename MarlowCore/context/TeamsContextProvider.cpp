/*
 * Turns the accessibility tree around a compose field into a transcript for the rest of the
 * program. extractContext chooses between two paths: a field inside a reply chain yields the posts
 * of that chain, any other field yields the chat posts found by walking the window. Both paths
 * collect rows with a vertical position, sort them by top, look up the user's display name and
 * pass rows and name to the same renderer. formatContext serves raw text instead, splitting its
 * lines into content and sender by localized words. The recursive walks carry a level that bounds
 * their depth and return results through references.
 */
#include "MarlowCore/context/TeamsContextProvider.hpp"

#include "MarlowCore/context/ChatTranscript.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace ChatSupport = ChatReaderSupport;

namespace {

// Names and message texts appear in its lines: it writes only in development environments.
const platform::Log& teamsLog() {
    static const platform::Log instance("teams-ctx", true);
    return instance;
}

// Number of ancestors tested, counted from the parent of the focused element, so a tree with a
// very deep or looping parent chain still ends the climb.
constexpr int teamsReplyChainHops = 40;

// The chat rows or thread posts as a transcript; only a name match marks the user.
template <class Row>
std::string teamsRender(const std::vector<Row>& rows, const std::optional<std::string>& userName) {
    // Row only has to offer sender and content, which lets ChatRow and ThreadPost share this code.
    // A row's isSent flag is not read here: it has done its work earlier, when extractContext used
    // it to find the user's name.
    std::vector<ChatTranscript::Turn> turns;
    turns.reserve(rows.size());
    for (const auto& row : rows) turns.push_back({row.sender, row.content, ChatTranscript::Speaker::named});
    return ChatTranscript::render(turns, userName ? std::optional<std::string_view>(*userName) : std::nullopt);
}

}  // namespace

const TeamsContextProvider& TeamsContextProvider::instance() {
    static const TeamsContextProvider reader;
    return reader;
}

const StringSet& TeamsContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"com.microsoft.teams2", "com.microsoft.teams"};
    return ids;
}

const AppContextProvider::Overrides& TeamsContextProvider::behaviorOverrides() const {
    // Built once by the lambda on the first call; later calls return a reference to the same
    // object.
    static const Overrides overrides = [] {
        Overrides o;
        o.placeholder.rules = profiles::PlaceholderRules{profiles::PlaceholderRule::valueMirrorsPlaceholder, profiles::PlaceholderRule::valueMirrorsDescription, profiles::PlaceholderRule::trailingNewlineChrome};
        o.apply.richReplaceViaHTMLClipboard = true;
        return o;
    }();
    return overrides;
}

const std::vector<std::string>& TeamsContextProvider::byPatterns() {
    // The spaces on both sides are part of each pattern and keep it from matching inside a word.
    // Order matters only between patterns of equal length, where parseHeading keeps the earlier
    // one.
    static const std::vector<std::string> list = ChatSupport::composed({
        " tarafından ", " käyttäjältä ", " על ידי ", " بواسطة ",
        " द्वारा ", " দ্বারা ", " przez ", " door ",
        " bởi ", " oleh ", " від ", " από ",
        " von ", " par ", " por ", " от ",
        " โดย ", " توسط ", " av ", " af ",
        " od ", " de ", " da ", " di ",
        " by ",
    });
    return list;
}

const std::vector<std::string>& TeamsContextProvider::youSuffixes() {
    static const std::vector<std::string> list = ChatSupport::composed({
        " (You)", " (Du)", " (Tú)", " (Vous)",
        " (Tu)", " (Você)", " (Sie)", " (Ty)",
        " (Vy)", " (Sen)", " (Siz)", " (أنت)",
        " (あなた)", " (나)", " (당신)", " (你)",
        " (U)", " (Jij)", " (Je)", " (Dig)",
        " (Deg)", " (Вы)", " (Ти)", " (Εσείς)",
        " (Bạn)", " (Anda)", " (คุณ)", " (آپ)",
        " (شما)",
    });
    return list;
}

const std::vector<std::string>& TeamsContextProvider::chatPrefixes() {
    // The trailing space belongs to the prefix: "Chat " is cut from "Chat Ana", while a name such
    // as "Chatterton" stays whole.
    static const std::vector<std::string> list = ChatSupport::composed({
        "Chat ", "Chatt ", "Unterhaltung ", "Discussion ",
        "Conversación ", "Conversa ", "Conversazione ", "Gesprek ",
        "Чат ", "チャット ", "채팅 ", "聊天 ",
        "Sohbet ", "แชท ", "Obrolan ", "Trò chuyện ",
    });
    return list;
}

// ---------------------------------------------------------------------------------------------
// Reply chains and thread mode

bool TeamsContextProvider::containsMessageBody(const Element& element, int level) {
    // Tests descendants only, not the element itself. A caller that passes an application group
    // therefore learns whether another one is nested in it. Levels 0 to 11 look at their children,
    // so the search reaches twelve generations down.
    if (!element || level > 11) return false;
    for (const auto& child : element->children()) {
        if (child->subrole() == "AXApplicationGroup") return true;
        if (containsMessageBody(child, level + 1)) return true;
    }
    return false;
}

// Climbs from the parent of the focused element and returns the innermost application group that
// has a further one inside. The nested group is what tells a chain from a single post, which
// carries the same subrole. Null means that the field is not in a thread, and this is how
// extractContext and isGroupChat choose their mode.
AppContextProvider::Element TeamsContextProvider::enclosingReplyChain(const Element& focused) {
    if (!focused) return nullptr;
    Element current = focused->parent();
    for (int hop = 0; current && hop < teamsReplyChainHops; ++hop) {
        if (current->subrole() == "AXApplicationGroup" && containsMessageBody(current, 0)) return current;
        current = current->parent();
    }
    return nullptr;
}

// Looks at the descendants down to four generations; a toolbar passed in as the element itself
// does not count.
bool TeamsContextProvider::containsToolbar(const Element& element, int level) {
    if (level > 3) return false;
    for (const auto& child : element->children()) {
        if (child->role() == "AXToolbar") return true;
        if (containsToolbar(child, level + 1)) return true;
    }
    return false;
}

// Appends the texts in tree order, which parsePostMessageBody relies on. Subtrees of toolbars and
// buttons are left out so that their labels don't mix with message text, and a static text is
// treated as a leaf.
void TeamsContextProvider::collectStaticTexts(const Element& element, std::vector<std::string>& texts, int level) {
    if (level > 7) return;
    const auto role = element->role();
    if (role == "AXToolbar" || role == "AXButton") return;
    if (role == "AXStaticText") {
        if (auto value = element->stringValue(); value && !value->empty()) texts.push_back(std::move(*value));
        return;
    }
    for (const auto& child : element->children()) collectStaticTexts(child, texts, level + 1);
}

// Reads a post by the order of its children: the first one with visible text is the sender, later
// ones are the body, and a heading is kept apart wherever it stands. Children "Ana", heading
// "Release" and "Ships today" give sender "Ana" and content "Release: Ships today".
std::optional<TeamsContextProvider::ParsedMessage> TeamsContextProvider::parsePostMessageBody(const Element& post) {
    std::string sender;
    std::vector<std::string> parts;
    std::string heading;
    for (const auto& child : post->children()) {
        // The time has to be skipped before texts are read; otherwise a time standing ahead of the
        // name would be taken as the sender.
        if (child->subrole() == "AXTimeGroup") continue;
        const auto role = child->role();
        if (ChatSupport::isOneOf(role, {"AXButton", "AXImage", "AXToolbar"})) continue;
        if (role == "AXHeading") {
            std::string text;
            if (auto title = child->title()) text = std::move(*title);
            else if (auto first = firstStaticText(child, 0)) text = std::move(*first);
            if (!text.empty()) heading = std::move(text);
            continue;
        }
        // The whole child is dropped here, because collectStaticTexts would leave out only the
        // toolbar and still return the texts beside it.
        if (containsToolbar(child, 0)) continue;
        std::vector<std::string> texts;
        collectStaticTexts(child, texts, 0);
        // No-break spaces become plain ones before trimming, so a child that holds nothing else
        // counts as blank and can't take the sender's place.
        const std::string joined = Text::replacingOccurrences(Text::joined(texts, " "), "\u00A0", " ");
        const std::string_view text = ChatSupport::trimmedSpacesAndNewlines(joined);
        if (text.empty()) continue;
        if (sender.empty()) sender = text;
        else parts.emplace_back(text);
    }
    if (sender.empty()) return std::nullopt;
    const std::string body = Text::joined(parts, " ");
    // A sender without heading or body is no message. Past this point at least one of the two is
    // filled, which the choice below depends on.
    if (heading.empty() && body.empty()) return std::nullopt;
    std::string content = heading.empty() ? body : body.empty() ? heading : heading + ": " + body;
    return ParsedMessage{std::move(sender), std::move(content)};
}

// The chain passed in is itself an application group, but only children are tested for that
// subrole, so the walk enters the chain and stops at each group below it. Such a group is not
// searched further even when it fails to parse. The subtree of skip, the focused element, is left
// out once the walk enters it.
void TeamsContextProvider::collectPostBodies(const Element& element, std::vector<ThreadPost>& posts, const Element& skip, int level) {
    if (level > 19 || ChatSupport::isSame(element, skip)) return;
    for (const auto& child : element->children()) {
        if (child->subrole() == "AXApplicationGroup") {
            if (auto message = parsePostMessageBody(child)) {
                // A post without a finite frame is dropped, since its top edge is the key by which
                // the posts are sorted.
                if (auto frame = ChatSupport::finiteFrame(*child)) posts.push_back({frame->minY(), std::move(message->sender), std::move(message->content)});
            }
            continue;
        }
        collectPostBodies(child, posts, skip, level + 1);
    }
}

std::string TeamsContextProvider::extractThreadContext(const Element& chain, const Element& focused, const Element& window) {
    std::vector<ThreadPost> posts;
    collectPostBodies(chain, posts, focused, 0);
    ChatSupport::sortByTop(posts);
    // Leaving here saves the walk over the window for the user's name when there is nothing to
    // render.
    if (posts.empty()) return {};
    std::optional<std::string> userName;
    // Thread posts have no sent flag, so the name can come only from a row elsewhere in the
    // window. If none is found, the transcript is rendered without a user name.
    scanForUserRow(window, userName, 0);
    teamsLog().log("Teams thread: userName=%{public}s", userName.value_or("<nil>"));
    std::string rendered = teamsRender(posts, userName);
    teamsLog().log("Teams thread extracted %ld messages", static_cast<std::int64_t>(posts.size()));
    return rendered;
}

// ---------------------------------------------------------------------------------------------
// Chat mode

std::optional<std::string> TeamsContextProvider::firstStaticText(const Element& element, int level) {
    // Searches depth first and returns the first text that isn't empty. An empty static text gives
    // no result for its own branch, and the loop below goes on with the next sibling.
    if (level > 5) return std::nullopt;
    if (element->role() == "AXStaticText") {
        auto value = element->stringValue();
        if (value && !value->empty()) return value;
        return std::nullopt;
    }
    for (const auto& child : element->children()) {
        if (auto found = firstStaticText(child, level + 1)) return found;
    }
    return std::nullopt;
}

// The message is spread over two places: its content is the description of a group inside the
// post, while the sender and the sent mark are found among the post's siblings. A post without
// parent, content or sender yields nothing.
std::optional<TeamsContextProvider::ExtractedMsg> TeamsContextProvider::extractFromAppGroup(const Element& post) {
    std::optional<std::string> content;
    for (const auto& child : post->children()) {
        if (child->role() != "AXGroup") continue;
        if (auto description = child->axDescription(); description && !description->empty()) {
            content = std::move(description);
            break;
        }
    }
    if (!content) return std::nullopt;
    const auto parent = post->parent();
    if (!parent) return std::nullopt;
    std::string sender;
    bool isSent = false;
    // The loop runs to the end even after the sender is found, because an image may follow the
    // name and it is the image that sets isSent. Other application groups are passed over as
    // possible names, since they are posts themselves.
    for (const auto& child : parent->children()) {
        if (ChatSupport::isSame(child, post)) continue;
        const auto role = child->role();
        if (role == "AXImage") isSent = true;
        else if (role == "AXGroup" && sender.empty() && child->subrole() != "AXApplicationGroup") {
            if (auto name = firstStaticText(child, 0)) sender = std::move(*name);
        }
    }
    if (sender.empty()) return std::nullopt;
    return ExtractedMsg{std::move(sender), std::move(*content), isSent};
}

// Walks the window and appends one row for each post it can read, in tree order; the caller sorts.
// The focused element is skipped with its subtree, so a draft in the field isn't taken for a
// message.
void TeamsContextProvider::collectMessages(const Element& element, std::vector<ChatRow>& rows, const ChatSupport::Band& band, const Element& skip,
                                           int level) {
    if (level > 119 || ChatSupport::isSame(element, skip)) return;
    const auto role = element->role();
    if (ChatSupport::isOneOf(role, {"AXScrollBar", "AXMenuBar", "AXToolbar", "AXMenu", "AXPopover", "AXSheet", "AXDialog", "AXTabGroup"})) return;
    // An element without a finite frame can't be placed, so it isn't judged by the band and the
    // walk continues into its children. One that has a frame outside the band is dropped with its
    // whole subtree.
    if (const auto frame = ChatSupport::finiteFrame(*element)) {
        if (!band.admits(*frame)) return;
        if (role == "AXGroup" && element->subrole() == "AXApplicationGroup") {
            if (auto message = extractFromAppGroup(element))
                rows.push_back({frame->minY(), std::move(message->sender), std::move(message->content), message->isSent});
            return;
        }
    }
    if (ChatSupport::isOneOf(role, {"AXButton", "AXImage", "AXRadioButton", "AXCheckBox", "AXLink", "AXStaticText"})) return;
    for (const auto& child : element->children()) collectMessages(child, rows, band, skip, level + 1);
}

// The thread check has to come first: a field in a reply chain would otherwise be read as a chat.
// For a field from x 300 to 800, the band used in chat mode spans 300 to 1300, which is the right
// edge plus the width of 500.
std::string TeamsContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const {
    if (!window) return {};
    if (const auto chain = enclosingReplyChain(focused)) return extractThreadContext(chain, focused, window);

    // The band reaches one field width beyond the field's right edge.
    const ChatSupport::Band band{inputFrame.minX(), inputFrame.maxX() + inputFrame.size.width, inputFrame.minY()};
    std::vector<ChatRow> rows;
    collectMessages(window, rows, band, focused, 0);
    ChatSupport::sortByTop(rows);

    std::optional<std::string> userName;
    // The topmost sent row supplies the user's name, as its sender is the very spelling the
    // renderer will compare with. The window scan is only a fallback for a chat in which no sent
    // row was collected.
    for (const auto& row : rows) {
        if (row.isSent) {
            userName = row.sender;
            break;
        }
    }
    if (!userName) scanForUserRow(window, userName, 0);
    teamsLog().log("Teams: userName=%{public}s", userName.value_or("<nil>"));
    if (rows.empty()) return {};
    std::string rendered = teamsRender(rows, userName);
    teamsLog().log("Teams extracted %ld messages", static_cast<std::int64_t>(rows.size()));
    return rendered;
}

// ---------------------------------------------------------------------------------------------
// The user's row and the participant count

std::optional<std::string> TeamsContextProvider::extractUserNameFromRow(std::string_view title) {
    // The suffix is required and marks the row as the user's own; the prefix is optional. "Chat
    // Ana (You)" loses " (You)", then "Chat ", and gives "Ana". Until the final copy, rest is a
    // view into title, so no temporary string may be assigned to it.
    std::optional<std::string_view> rest;
    for (const auto& suffix : youSuffixes()) {
        if (const auto extent = Text::matchSuffix(title, suffix)) {
            rest = ChatSupport::trimmedSpaces(title.substr(0, extent->location));
            break;
        }
    }
    if (!rest) return std::nullopt;
    for (const auto& prefix : chatPrefixes()) {
        if (const auto extent = Text::matchPrefix(*rest, prefix)) {
            rest = ChatSupport::trimmedSpaces(rest->substr(extent->end()));
            break;
        }
    }
    if (rest->empty()) return std::nullopt;
    return std::string(*rest);
}

// The result is both output and stop signal, so callers must pass an empty optional. A row whose
// title gives no name is still searched below, and the first match in tree order wins.
void TeamsContextProvider::scanForUserRow(const Element& element, std::optional<std::string>& result, int level) {
    if (!element || result || level > 49) return;
    const auto role = element->role();
    if (role == "AXRow") {
        if (auto title = element->title()) {
            if (auto name = extractUserNameFromRow(*title)) {
                result = std::move(name);
                return;
            }
        }
    }
    if (ChatSupport::isOneOf(role, {"AXScrollBar", "AXMenuBar", "AXMenu", "AXPopover", "AXSheet", "AXDialog", "AXTextArea", "AXTextField"})) return;
    for (const auto& child : element->children()) {
        scanForUserRow(child, result, level + 1);
        if (result) return;
    }
}

// Like result in scanForUserRow, found must be false on entry, or the walk returns at once. Only
// pop-up buttons whose top lies above maxY, the top of the input field, are considered.
void TeamsContextProvider::scanForParticipantCount(const Element& element, double maxY, bool& found, int level) {
    if (!element || found || level > 119) return;
    if (element->role() == "AXPopUpButton") {
        if (const auto frame = ChatSupport::finiteFrame(*element); frame && frame->minY() < maxY) {
            static const platform::Regex digits = *platform::Regex::make(R"(\d+)");
            // One label with a number of two or more is enough. Just the first run of digits in
            // each label is read: "3 people" counts as a group, "1 of 5" reads as 1 and the next
            // label is tried.
            for (const auto& label : {element->title(), element->axDescription(), element->stringValue()}) {
                if (!label) continue;
                const auto match = digits.firstMatch(*label);
                const auto count = match ? ChatSupport::decimalValue(match->text()) : std::nullopt;
                if (count && *count >= 2) {
                    found = true;
                    return;
                }
            }
        }
    }
    for (const auto& child : element->children()) {
        scanForParticipantCount(child, maxY, found, level + 1);
        if (found) return;
    }
}

// Answers in every case, never with an empty optional: a thread is a group at once, and a window
// without a participant count reads as not a group.
std::optional<bool> TeamsContextProvider::isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const {
    if (enclosingReplyChain(focused)) {
        teamsLog().log("Teams isGroup=true (channel thread)");
        return true;
    }
    bool found = false;
    scanForParticipantCount(window, inputFrame.minY(), found, 0);
    teamsLog().log("Teams isGroup=%{bool}d", found);
    return found;
}

// ---------------------------------------------------------------------------------------------
// Raw text

std::optional<TeamsContextProvider::ParsedMessage> TeamsContextProvider::parseHeading(std::string_view line) {
    // The longest pattern found wins, and of that pattern its last occurrence. In "Plan door Ana
    // de Wit", " door " has six characters and beats " de " with four, so the sender is "Ana de
    // Wit" and not "Wit". Taking the last hit leaves the same word usable within the message.
    std::optional<Text::ByteRange> kept;
    std::size_t keptLength = 0;
    for (const auto& pattern : byPatterns()) {
        const auto hit = Text::findLast(line, pattern);
        if (!hit) continue;
        const std::size_t length = Text::graphemeCount(pattern);
        if (!kept || length > keptLength) {
            kept = hit;
            keptLength = length;
        }
    }
    if (!kept) return std::nullopt;
    const std::string_view content = ChatSupport::trimmedSpacesAndNewlines(line.substr(0, kept->location));
    const std::string_view sender = ChatSupport::trimmedSpacesAndNewlines(line.substr(kept->end()));
    // Both sides must hold text, so a line that merely ends or starts with such a word is not
    // taken as a message.
    if (content.empty() || sender.empty()) return std::nullopt;
    return ParsedMessage{std::string(sender), std::string(content)};
}

std::vector<TeamsContextProvider::ParsedMessage> TeamsContextProvider::parseText(std::string_view text) {
    return ChatSupport::parsedLines<ParsedMessage>(text, parseHeading);
}

std::string TeamsContextProvider::formatContext(std::string_view raw) const {
    // Text that is already a transcript is returned unchanged, which keeps its lines from being
    // parsed as raw headings. Text in which no line parses is returned as it came.
    if (ChatSupport::isTranscript(raw)) return std::string(raw);
    const auto messages = parseText(raw);
    // Raw text has no article or heading: a name in it is only words, which anyone can type.
    return messages.empty() ? std::string(raw) : ChatSupport::renderFlattened(messages, ChatTranscript::SenderSource::text);
}

}  // namespace marlow::context
