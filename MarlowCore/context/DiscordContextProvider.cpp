/*
 * Turns Discord's accessibility tree into a chat transcript. extractContext looks for the user's
 * name, collects the message articles above the input field, sorts them from top to bottom and
 * parses each article's title into sender and content. The walk inside an article supplies what
 * the title cannot tell: a shorter sender name, texts to cut from the end of the content, and
 * whether there is any message text. Raw text takes a separate path through formatContext, where
 * sender names count only as typed words.
 */
#include "MarlowCore/context/DiscordContextProvider.hpp"

#include "MarlowCore/context/ChatTranscript.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace ChatSupport = ChatReaderSupport;

namespace {

// Names appear in its lines: it writes only in development environments.
const platform::Log& discordLog() {
    static const platform::Log instance("discord-ctx", true);
    return instance;
}

// What the walk inside one article gathers.
struct DiscordFactsWalk {
    // The first non-empty button title under a heading; later ones do not replace it.
    std::optional<std::string> senderHint;
    // Texts that may trail the message in the article's title; strippingSuffixes cuts them off
    // there.
    std::vector<std::string> suffixes;
    // Static texts outside headings and time-bearing groups, the candidates for real message text.
    std::vector<std::string> statics;
    // Titles and descriptions of buttons and images, kept to recognise a static text that merely
    // repeats a control's label.
    std::set<std::string> controlLabels;

    void collectStatics(const AppContextProvider::Element& element, int level) {
        if (level > 5) return;
        if (element->role() == "AXStaticText") {
            if (auto value = element->stringValue(); value && !value->empty()) suffixes.push_back(std::move(*value));
        }
        for (const auto& child : element->children()) collectStatics(child, level + 1);
    }

    // Once inside a heading, the whole subtree serves only the search for the sender hint: its
    // texts are neither message text nor suffixes.
    void walk(const AppContextProvider::Element& element, bool inHeading, int level) {
        if (level > 7) return;
        const auto role = element->role();
        // Skipping the time keeps a button inside it from being taken for the sender.
        if (inHeading && role == "AXGroup" && element->subrole() == "AXTimeGroup") return;
        if (inHeading || role == "AXHeading") {
            if (!senderHint && role == "AXButton") {
                if (auto title = element->title(); title && !title->empty()) senderHint = std::move(title);
            }
            for (const auto& child : element->children()) walk(child, true, level + 1);
            return;
        }
        // The article itself is exempt at level 0. It may hold a time within two levels, and would
        // then be swallowed whole as suffix text without its heading being read.
        if (level > 0 && role == "AXGroup" && DiscordContextProvider::containsTimeGroup(element, 0)) {
            collectStatics(element, 0);
            return;
        }
        if (role == "AXStaticText") {
            if (auto value = element->stringValue(); value && !value->empty()) statics.push_back(std::move(*value));
        } else if (role == "AXButton" || role == "AXImage") {
            const auto title = element->title();
            if (title && !title->empty()) controlLabels.insert(*title);
            if (auto description = element->axDescription(); description && !description->empty()) controlLabels.insert(*description);
            // Shorter titles serve only as control labels, so that a message ending in a common
            // word such as "Reply" does not lose it.
            if (role == "AXButton" && title && Text::graphemeCount(*title) >= 9) suffixes.push_back(*title);
        }
        for (const auto& child : element->children()) walk(child, false, level + 1);
    }
};

}  // namespace

const DiscordContextProvider& DiscordContextProvider::instance() {
    static const DiscordContextProvider reader;
    return reader;
}

const StringSet& DiscordContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"com.hnc.Discord", "com.hnc.DiscordCanary", "com.hnc.DiscordPTB"};
    return ids;
}

const AppContextProvider::Overrides& DiscordContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.apply.plainInPlaceSpanReplace = true;
        return o;
    }();
    return overrides;
}

// ---------------------------------------------------------------------------------------------
// Articles

bool DiscordContextProvider::containsTimeGroup(const Element& element, int level) {
    // Looks at the element and two levels below it, so a distant time does not mark a large
    // container.
    if (level > 2) return false;
    if (element->role() == "AXGroup" && element->subrole() == "AXTimeGroup") return true;
    for (const auto& child : element->children())
        if (containsTimeGroup(child, level + 1)) return true;
    return false;
}

DiscordContextProvider::ArticleFacts DiscordContextProvider::articleFacts(const Element& article) {
    DiscordFactsWalk walk;
    walk.walk(article, false, 0);
    ArticleFacts facts;
    facts.senderHint = std::move(walk.senderHint);
    facts.strippableSuffixes = std::move(walk.suffixes);
    // Compared only after the walk is complete, because a control's label may come later in the
    // tree than the static text that repeats it.
    for (const auto& text : walk.statics) {
        if (!walk.controlLabels.contains(text)) {
            facts.hasTextContent = true;
            break;
        }
    }
    return facts;
}

void DiscordContextProvider::collectMessageArticles(const Element& element, std::vector<Article>& articles, const ChatSupport::Band& band,
                                                    const Element& skip, int level) {
    // The caller passes the compose field as the element to skip, so a draft is not searched for
    // messages.
    if (level > 119 || ChatSupport::isSame(element, skip)) return;
    const auto role = element->role();
    if (ChatSupport::isOneOf(role, {"AXScrollBar", "AXMenuBar", "AXMenu", "AXPopover", "AXSheet", "AXDialog", "AXTabGroup", "AXOutline", "AXToolbar"}))
        return;
    // An element without a usable frame is not judged by position, but its children are still
    // searched. An article without one is not taken, since it could not be sorted.
    if (const auto frame = ChatSupport::finiteFrame(*element)) {
        // Slivers (under 5 points either way) are not placed: their children may still be in the band.
        if (frame->size.width >= 5 && frame->size.height >= 5 && !band.admits(*frame)) return;
        const auto subrole = element->subrole();
        if (subrole == "AXDocumentArticle") {
            auto title = element->title();
            if (!title || title->empty()) return;
            ArticleFacts facts = articleFacts(element);
            // A childless article is accepted on its title alone. One with children needs a text
            // that is not a control's label, so a message of nothing but images and buttons is
            // left out.
            if (element->children().empty() || facts.hasTextContent) articles.push_back({frame->minY(), std::move(*title), std::move(facts)});
            return;
        }
        if (subrole == "AXApplicationGroup" && element->axDescription() == "Message Actions") return;
    }
    // This comes after the article check, so an article is recognised whatever its role, while
    // these elements are not searched any deeper.
    if (ChatSupport::isOneOf(role, {"AXButton", "AXImage", "AXRadioButton", "AXCheckBox", "AXLink", "AXSplitter", "AXStaticText"})) return;
    for (const auto& child : element->children()) collectMessageArticles(child, articles, band, skip, level + 1);
}

// ---------------------------------------------------------------------------------------------
// The user's name

bool DiscordContextProvider::hasCheckboxChild(const Element& element) {
    // Checks the children and, through groups, one level more. This is what sets the user's status
    // region apart from other landmark regions.
    for (const auto& child : element->children()) {
        const auto role = child->role();
        if (role == "AXCheckBox") return true;
        if (role == "AXGroup") {
            for (const auto& grandchild : child->children())
                if (grandchild->role() == "AXCheckBox") return true;
        }
    }
    return false;
}

void DiscordContextProvider::findFirstVisibleText(const Element& element, std::optional<std::string>& result, int level) {
    if (result || level > 9) return;
    if (element->role() == "AXStaticText") {
        auto value = element->stringValue();
        const auto frame = ChatSupport::finiteFrame(*element);
        // A text without a frame or of almost no height is passed over, and the search goes on to
        // the next one.
        if (value && !value->empty() && frame && frame->size.height > 1) result = std::move(value);
        return;
    }
    for (const auto& child : element->children()) {
        findFirstVisibleText(child, result, level + 1);
        if (result) return;
    }
}

void DiscordContextProvider::scanForStatusLandmark(const Element& element, std::optional<std::string>& result, int level) {
    if (!element || result || level > 49) return;
    const auto role = element->role();
    if (role == "AXGroup" && element->subrole() == "AXLandmarkRegion" && hasCheckboxChild(element)) {
        // When the region shows no visible text the result stays empty, and the caller goes on to
        // the remaining siblings.
        findFirstVisibleText(element, result, 0);
        return;
    }
    if (ChatSupport::isOneOf(role, {"AXScrollBar", "AXMenuBar", "AXMenu", "AXPopover", "AXSheet", "AXDialog", "AXTextArea", "AXTextField"})) return;
    for (const auto& child : element->children()) {
        scanForStatusLandmark(child, result, level + 1);
        if (result) return;
    }
}

std::optional<std::string> DiscordContextProvider::inferUserFromCompose(const Element& focused, const std::set<std::string>& senders) {
    return ChatSupport::inferUserFromCompose(focused, senders);
}

// ---------------------------------------------------------------------------------------------
// Extraction

std::string DiscordContextProvider::strippingSuffixes(std::string_view content, std::vector<std::string> suffixes) {
    std::string out(content);
    // The suffixes come in tree order, which need not be their order in the title, so the list is
    // searched again after each cut. With "(edited)" and "10:32" listed, "hi (edited) 10:32" first
    // loses the time, then "(edited)", and leaves "hi".
    for (;;) {
        auto entry = suffixes.begin();
        std::optional<Text::ByteRange> extent;
        for (; entry != suffixes.end(); ++entry)
            if ((extent = Text::matchSuffix(out, *entry))) break;
        if (entry == suffixes.end()) return out;
        out.erase(extent->location);
        while (out.ends_with(' ')) out.pop_back();
        // Each entry is used once, so a message that itself ends in the same words loses only the
        // added copy, and the loop must end.
        suffixes.erase(entry);
    }
}

std::string DiscordContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const {
    if (!window) return {};
    std::optional<std::string> userName;
    scanForStatusLandmark(window, userName, 0);

    const ChatSupport::Band band{inputFrame.minX(), inputFrame.maxX(), inputFrame.minY()};
    std::vector<Article> articles;
    collectMessageArticles(window, articles, band, focused, 0);
    // Sorting has to precede parsing, since the parsed titles are matched to their articles by
    // index.
    ChatSupport::sortByTop(articles);

    // A display name shown with a suffix ("Ana Bot") maps to the hint of an article that names it.
    auto hintFor = [](const Article& article, const ParsedMessage& parsed) -> std::optional<std::string> {
        // The hint counts only when the title's sender begins with it and goes on, so an unrelated
        // button in the heading cannot rename anyone.
        const auto& hint = article.facts.senderHint;
        if (hint && *hint != parsed.sender && Text::hasPrefix(parsed.sender, *hint)) return hint;
        return std::nullopt;
    };
    // Filled in a full pass before any turn is built, so an article without a hint gets the short
    // name even when the hint appears further down. If a later article shows "Ana Bot" with the
    // hint "Ana", an earlier "Ana Bot" becomes "Ana" too.
    std::map<std::string, std::string> senderMap;
    std::vector<std::optional<ParsedMessage>> parsed;
    parsed.reserve(articles.size());
    for (const auto& article : articles) {
        // A title that fails to parse still takes a slot, which keeps both lists in step.
        parsed.push_back(parseTitle(article.title));
        if (!parsed.back()) continue;
        if (auto hint = hintFor(article, *parsed.back())) senderMap[parsed.back()->sender] = std::move(*hint);
    }

    std::vector<ChatTranscript::Turn> turns;
    std::set<std::string> senders;
    for (std::size_t i = 0; i < articles.size(); ++i) {
        if (!parsed[i]) continue;
        std::string sender = parsed[i]->sender;
        if (auto hint = hintFor(articles[i], *parsed[i])) sender = std::move(*hint);
        else if (auto mapped = senderMap.find(sender); mapped != senderMap.end()) sender = mapped->second;
        // Holds the names as the transcript will show them, so a name inferred from the compose
        // field can equal a turn's sender exactly.
        senders.insert(sender);
        // The source stays at its default, structure, which is what lets render write "[USER]" for
        // a sender equal to the user's name.
        turns.push_back({std::move(sender), strippingSuffixes(parsed[i]->content, articles[i].facts.strippableSuffixes),
                         ChatTranscript::Speaker::named});
    }
    // The compose field is consulted only when the status region gave no name. If both fail, every
    // sender keeps the display name.
    if (!userName) userName = inferUserFromCompose(focused, senders);
    discordLog().log("Discord: userName=%{public}s", userName.value_or("<nil>"));
    if (turns.empty()) return {};
    std::string rendered = ChatTranscript::render(turns, userName ? std::optional<std::string_view>(*userName) : std::nullopt);
    discordLog().log("Discord extracted %ld messages", static_cast<std::int64_t>(turns.size()));
    return rendered;
}

std::optional<bool> DiscordContextProvider::isGroupChat(const Element& window, const Element&, const platform::Rect&) const {
    std::optional<bool> answer;
    if (window) {
        if (const auto title = window->title()) {
            const std::string_view trimmed = ChatSupport::trimmedSpaces(*title);
            // A title beginning with "@" is a direct conversation: "@Ana" gives false, "#general"
            // gives true. Without a title the answer stays open.
            if (!trimmed.empty()) answer = Text::firstScalar(trimmed) != U'@';
        }
    }
    discordLog().log("Discord isGroup=%{public}s", answer ? (*answer ? "true" : "false") : "nil");
    return answer;
}

// ---------------------------------------------------------------------------------------------
// Titles and raw text

std::optional<DiscordContextProvider::ParsedMessage> DiscordContextProvider::parseTitle(std::string_view title) {
    static const platform::Regex timePattern = *platform::Regex::make(R"(\d{1,2}[:.]\d{2})");
    const auto parts = Text::components(title, titleSep);
    if (parts.size() < 3) return std::nullopt;
    std::size_t timeIndex = parts.size();
    // Searched from the back, so that a time mentioned in the message is not taken for the stamp
    // behind it; part 0 is the sender and is not tried. Without a time, everything after the
    // sender is content.
    for (std::size_t i = parts.size() - 1; i >= 1; --i) {
        const std::string_view part = ChatSupport::trimmedSpaces(parts[i]);
        // A long part that contains a time is more likely a sentence than a stamp.
        if (Text::graphemeCount(part) <= 39 && timePattern.containsMatch(part)) {
            timeIndex = i;
            break;
        }
    }
    // The time directly after the sender leaves no content in between.
    if (timeIndex == 1) return std::nullopt;
    // A message may contain the separator itself, so its pieces are joined again. The parts "Ana",
    // "see you", "at 5" and "10:32" put the time at 3, and parts 1 and 2 form the content;
    // whatever follows the time is dropped.
    std::vector<std::string> middle(parts.begin() + 1, parts.begin() + static_cast<std::ptrdiff_t>(timeIndex));
    const std::string joined = Text::joined(middle, titleSep);
    const std::string_view content = ChatSupport::trimmedSpacesAndNewlines(joined);
    if (content.empty()) return std::nullopt;
    return ParsedMessage{std::string(parts[0]), std::string(content)};
}

std::vector<DiscordContextProvider::ParsedMessage> DiscordContextProvider::parseText(std::string_view text) {
    return ChatSupport::parsedLines<ParsedMessage>(text, parseTitle);
}

std::string DiscordContextProvider::formatContext(std::string_view raw) const {
    // Text that is already a transcript passes unchanged, since parsing it again would lose the
    // sender tokens.
    if (ChatSupport::isTranscript(raw)) return std::string(raw);
    const auto messages = parseText(raw);
    // Raw text has no article or heading: a name in it is only words, which anyone can type.
    return messages.empty() ? std::string(raw) : ChatSupport::renderFlattened(messages, ChatTranscript::SenderSource::text);
}

}  // namespace marlow::context
