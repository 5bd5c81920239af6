#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/ChatReaderSupport.hpp"

namespace platform {
class Regex;
}

namespace marlow::context {

// The context reader of Signal desktop: the message articles above the compose field, the user's
// own by the side of their inner row, group senders from the article titles and the partner of a
// one-to-one chat from the conversation header; and Signal's raw window text.
class SignalContextProvider final : public AppContextProvider {
public:
    static const SignalContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    bool selfSufficientColumnExtraction() const override { return true; }
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;

    using ParsedMessage = ChatReaderSupport::SidedMessage;
    struct ArticleRecord {
        double y = 0;
        Element element;
    };
    struct TextFragment {
        double x = 0;
        double y = 0;
        std::string value;
        bool isTime = false;
    };

    // The group sender an article title names between U+2068 and U+2069.
    static std::optional<std::string> groupSenderPrefix(std::string_view title);
    // The title, trimmed of white space, begins with U+2068.
    static bool titleMarksGroupSender(std::string_view title);
    // The text without the bidirectional and zero-width scalars, trimmed of white space.
    static std::string cleanBidiMarkers(std::string_view text);

    // The reader's steps, each usable alone.
    static void collectMessageArticles(const Element& element, std::vector<ArticleRecord>& out, const ChatReaderSupport::Band& band,
                                       const Element& skip, int depth);
    static void collectTexts(const Element& element, std::vector<TextFragment>& out, bool inTimeGroup, int depth);
    static Element findInnerRow(const Element& article);
    static std::optional<ParsedMessage> parseArticle(const Element& article, const ChatReaderSupport::Band& columnRange,
                                                     const std::optional<std::string>& contactName);
    static void scanForChatHeader(const Element& element, std::optional<std::string>& result, const platform::Rect& inputFrame, int depth);

    // Raw window text.
    static std::vector<ParsedMessage> parseText(std::string_view text);
    static std::optional<std::string> identifySender(std::string_view label);
    static std::optional<ParsedMessage> parseTitle(std::string_view line);
    static std::optional<std::string> matchesLocale(std::string_view label, const std::vector<std::pair<std::string, std::string>>& patterns);

    // The tables as listed, in composed form.
    static const std::set<char32_t>& bidiScalars();
    static const std::vector<std::string>& noisePatterns();
    static const std::vector<std::string>& userLabels();
    static const std::vector<std::pair<std::string, std::string>>& incomingPatterns();
    static const std::vector<std::string>& dayLabels();
    // The day labels escaped, longest first (a stable sort by characters), joined with "|".
    static const std::string& dayLabelAlt();
    static const platform::Regex& dayLabelTimeRegex();
    static const platform::Regex& timestampOnly();
    static const platform::Regex& relativeAgeSuffix();
    static const platform::Regex& dateSuffix();
    static const platform::Regex& timeSuffix();

private:
    SignalContextProvider() : AppContextProvider("SignalContextProvider") {}
};

}  // namespace marlow::context
