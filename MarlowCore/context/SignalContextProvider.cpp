#include "MarlowCore/context/SignalContextProvider.hpp"

#include "MarlowCore/context/ChatTranscript.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace ChatSupport = ChatReaderSupport;

namespace {

// Names appear in its lines: it writes only in development environments.
const platform::Log& signalLog() {
    static const platform::Log instance("signal-ctx", true);
    return instance;
}

constexpr char32_t signalIsolateOpen = 0x2068;
constexpr char32_t signalIsolateClose = 0x2069;

}  // namespace

const SignalContextProvider& SignalContextProvider::instance() {
    static const SignalContextProvider reader;
    return reader;
}

const StringSet& SignalContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"org.whispersystems.signal-desktop"};
    return ids;
}

const AppContextProvider::Overrides& SignalContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.placeholder.rules = profiles::PlaceholderRules{profiles::PlaceholderRule::valueMirrorsPlaceholder, profiles::PlaceholderRule::valueMirrorsDescription, profiles::PlaceholderRule::trailingNewlineChrome};
        o.caret.axOffsetExcludesNewlines = true;
        o.apply.richReplaceViaSignalWebData = true;
        return o;
    }();
    return overrides;
}

// ---------------------------------------------------------------------------------------------
// Titles and markers

std::string SignalContextProvider::cleanBidiMarkers(std::string_view text) { return ChatSupport::withoutScalars(text, bidiScalars()); }

bool SignalContextProvider::titleMarksGroupSender(std::string_view title) {
    return Text::firstScalar(ChatSupport::trimmedSpaces(title)) == signalIsolateOpen;
}

std::optional<std::string> SignalContextProvider::groupSenderPrefix(std::string_view title) {
    const std::string_view trimmed = ChatSupport::trimmedSpaces(title);
    if (Text::firstScalar(trimmed) != signalIsolateOpen) return std::nullopt;
    const auto boundaries = Text::graphemeBoundaries(trimmed);
    // boundaries[0] is 0; the name starts after the first character.
    if (boundaries.size() < 2) return std::nullopt;
    const std::size_t start = boundaries[1];
    for (std::size_t i = 1; i + 1 < boundaries.size(); ++i) {
        if (Text::firstScalar(trimmed.substr(boundaries[i])) == signalIsolateClose) {
            std::string name = cleanBidiMarkers(trimmed.substr(start, boundaries[i] - start));
            if (name.empty()) return std::nullopt;
            return name;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Articles

void SignalContextProvider::collectMessageArticles(const Element& element, std::vector<ArticleRecord>& out, const ChatSupport::Band& band,
                                                   const Element& skip, int depth) {
    if (depth > 119 || ChatSupport::isSame(element, skip)) return;
    const auto role = element->role();
    if (ChatSupport::isOneOf(role, {"AXScrollBar", "AXMenuBar", "AXMenu", "AXPopover", "AXSheet", "AXDialog", "AXTabGroup", "AXOutline",
                                    "AXToolbar"}))
        return;
    if (const auto frame = ChatSupport::finiteFrame(*element)) {
        // Slivers (under 5 points either way) are not placed: their children may still be in the band.
        if (frame->size.width >= 5 && frame->size.height >= 5 && !band.admits(*frame)) return;
        if (element->subrole() == "AXDocumentArticle") {
            out.push_back({frame->minY(), element});
            return;
        }
    }
    if (ChatSupport::isOneOf(role, {"AXButton", "AXImage", "AXRadioButton", "AXCheckBox", "AXLink", "AXSplitter", "AXStaticText"})) return;
    for (const auto& child : element->children()) collectMessageArticles(child, out, band, skip, depth + 1);
}

void SignalContextProvider::collectTexts(const Element& element, std::vector<TextFragment>& out, bool inTimeGroup, int depth) {
    if (depth > 19) return;
    const auto role = element->role();
    if (role == "AXButton" || role == "AXPopUpButton") return;
    const bool timeGroup = inTimeGroup || element->subrole() == "AXTimeGroup";
    if (role != "AXStaticText") {
        for (const auto& child : element->children()) collectTexts(child, out, timeGroup, depth + 1);
        return;
    }
    const auto value = element->stringValue();
    const auto frame = ChatSupport::finiteFrame(*element);
    if (!value || value->empty() || !frame || !(frame->size.width > 0)) return;
    std::string cleaned = cleanBidiMarkers(*value);
    if (!cleaned.empty()) out.push_back({frame->minX(), frame->minY(), std::move(cleaned), timeGroup});
}

AppContextProvider::Element SignalContextProvider::findInnerRow(const Element& article) {
    for (const auto& child : article->children()) {
        if (child->role() != "AXRow") continue;
        for (const auto& inner : child->children())
            if (inner->role() == "AXRow") return inner;
        return child;
    }
    return nullptr;
}

std::optional<SignalContextProvider::ParsedMessage> SignalContextProvider::parseArticle(const Element& article, const ChatSupport::Band& columnRange,
                                                                                        const std::optional<std::string>& contactName) {
    std::vector<TextFragment> fragments;
    collectTexts(article, fragments, false, 0);
    if (fragments.empty()) return std::nullopt;
    std::optional<std::string> groupSender;
    if (const auto title = article->title()) groupSender = groupSenderPrefix(*title);
    bool own = false;
    if (!groupSender) {
        if (const auto row = findInnerRow(article)) {
            if (const auto frame = ChatSupport::finiteFrame(*row)) own = columnRange.centre() < frame->minX() + frame->size.width / 2;
        }
    }
    std::vector<std::string> values;
    bool senderDropped = false;
    for (auto& fragment : fragments) {
        if (fragment.isTime) continue;
        if (groupSender && !senderDropped && fragment.value == *groupSender) {
            senderDropped = true;
            continue;
        }
        values.push_back(std::move(fragment.value));
    }
    std::string content(ChatSupport::trimmedSpacesAndNewlines(Text::joined(values, " ")));
    if (content.empty()) return std::nullopt;
    if (own) return ParsedMessage{"[USER]", std::move(content), true};
    return ParsedMessage{groupSender ? *groupSender : contactName.value_or("Other"), std::move(content), false};
}

void SignalContextProvider::scanForChatHeader(const Element& element, std::optional<std::string>& result, const platform::Rect& inputFrame,
                                              int depth) {
    if (!element || result || depth > 39) return;
    const auto role = element->role();
    if (role == "AXButton") {
        const auto title = element->title();
        const auto frame = ChatSupport::finiteFrame(*element);
        if (title && !title->empty() && frame && frame->size.height > 20) {
            const double centre = frame->minX() + frame->size.width / 2;
            if (inputFrame.minX() < centre && centre < inputFrame.maxX() && frame->maxY() < inputFrame.minY()) {
                for (const auto& child : element->children()) {
                    if (child->role() != "AXStaticText") continue;
                    const auto value = child->stringValue();
                    const auto childFrame = ChatSupport::finiteFrame(*child);
                    if (!value || !childFrame || !(childFrame->size.width > 10)) continue;
                    if (std::string cleaned = cleanBidiMarkers(*value); !cleaned.empty()) {
                        result = std::move(cleaned);
                        return;
                    }
                }
                if (std::string cleaned = cleanBidiMarkers(*title); !cleaned.empty()) {
                    result = std::move(cleaned);
                    return;
                }
            }
        }
    }
    if (ChatSupport::isOneOf(role, {"AXScrollBar", "AXMenuBar", "AXMenu", "AXPopover", "AXSheet", "AXDialog", "AXTextArea", "AXTextField"})) return;
    for (const auto& child : element->children()) {
        scanForChatHeader(child, result, inputFrame, depth + 1);
        if (result) return;
    }
}

std::string SignalContextProvider::extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const {
    if (!window) return {};
    const ChatSupport::Band band{inputFrame.minX(), inputFrame.maxX(), inputFrame.minY()};
    std::vector<ArticleRecord> articles;
    collectMessageArticles(window, articles, band, focused, 0);
    ChatSupport::sortByTop(articles);
    std::optional<std::string> contactName;
    scanForChatHeader(window, contactName, inputFrame, 0);
    signalLog().log("Signal: contactName=%{public}s", contactName.value_or("<nil>"));

    std::vector<ChatTranscript::Turn> turns;
    for (const auto& article : articles) {
        auto message = parseArticle(article.element, band, contactName);
        if (!message) continue;
        turns.push_back(message->isUser ? ChatTranscript::Turn::user(std::move(message->content))
                                        : ChatTranscript::Turn{std::move(message->sender), std::move(message->content)});
    }
    if (turns.empty()) return {};
    std::string rendered = ChatTranscript::render(turns);
    signalLog().log("Signal extracted %ld messages", static_cast<std::int64_t>(turns.size()));
    return rendered;
}

std::optional<bool> SignalContextProvider::isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const {
    std::vector<ArticleRecord> articles;
    const ChatSupport::Band band{inputFrame.minX(), inputFrame.maxX(), inputFrame.minY()};
    if (window) collectMessageArticles(window, articles, band, focused, 0);
    bool incoming = false;
    for (const auto& article : articles) {
        if (const auto title = article.element->title(); title && titleMarksGroupSender(*title)) {
            signalLog().log("Signal isGroup=true");
            return true;
        }
        if (const auto row = findInnerRow(article.element)) {
            if (const auto frame = ChatSupport::finiteFrame(*row); frame && frame->minX() + frame->size.width / 2 <= band.centre()) incoming = true;
        }
    }
    signalLog().log("Signal isGroup=%{public}s", incoming ? "false" : "nil");
    if (incoming) return false;
    return std::nullopt;
}

}  // namespace marlow::context
