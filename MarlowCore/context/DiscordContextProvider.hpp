#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/ChatReaderSupport.hpp"

namespace marlow::context {

// The context reader of Discord (stable, canary and test builds): the message articles above the
// compose field, the user's name from the account panel or the compose label, and the window
// title's answer to whether the conversation is a group.
class DiscordContextProvider final : public AppContextProvider {
public:
    static const DiscordContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;

    // The separator of the parts of an article title.
    static constexpr std::string_view titleSep = " , ";

    struct ParsedMessage {
        std::string sender;
        std::string content;
        bool operator==(const ParsedMessage&) const = default;
    };
    struct ArticleFacts {
        std::optional<std::string> senderHint;
        bool hasTextContent = false;
        std::vector<std::string> strippableSuffixes;
        bool operator==(const ArticleFacts&) const = default;
    };
    struct Article {
        double y = 0;
        std::string title;
        ArticleFacts facts;
    };

    // The reader's steps, each usable alone. Walks take the level of the element they look at
    // (0 where the walk starts).
    static void collectMessageArticles(const Element& element, std::vector<Article>& articles, const ChatReaderSupport::Band& band,
                                       const Element& skip, int level);
    static ArticleFacts articleFacts(const Element& article);
    static bool containsTimeGroup(const Element& element, int level);
    static void scanForStatusLandmark(const Element& element, std::optional<std::string>& result, int level);
    static void findFirstVisibleText(const Element& element, std::optional<std::string>& result, int level);
    static bool hasCheckboxChild(const Element& element);
    static std::optional<std::string> inferUserFromCompose(const Element& focused, const std::set<std::string>& senders);
    static std::optional<ParsedMessage> parseTitle(std::string_view title);
    static std::vector<ParsedMessage> parseText(std::string_view text);
    // The content with the listed suffixes cut off: each entry at most once, the list rescanned
    // from its start after every cut.
    static std::string strippingSuffixes(std::string_view content, std::vector<std::string> suffixes);

private:
    DiscordContextProvider() : AppContextProvider("DiscordContextProvider") {}
};

}  // namespace marlow::context
