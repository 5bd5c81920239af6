#pragma once
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/ChatTranscript.hpp"

namespace marlow::context {

// The context reader of Facebook and Messenger on the web. A composer near a message log is a
// Messenger chat (the visible conversation); a composer whose label names a comment's author is a
// comment reply (the post and that comment); a composer in a post dialog writes on the post.
class FacebookContextProvider final : public AppContextProvider {
public:
    static const FacebookContextProvider& instance();

    const StringSet& supportedHosts() const override;
    const Overrides& behaviorOverrides() const override;
    bool selfSufficientColumnExtraction() const override { return true; }
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    bool isComposingReply(const Element& focused) const override;
    bool draftIsAutoMention(std::string_view draft, const Element& focused) const override;
    std::optional<std::string> autoMentionPrefix(std::string_view draft, const Element& focused) const override;
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::optional<PublicCommentSurface> publicCommentSurface(const Element& window, const Element& focused,
                                                             const platform::Rect& inputFrame) const override;

    // ---- Texts
    // No-break spaces to spaces, U+FFFC and U+FEFF removed, white-space runs to one space, trimmed.
    static std::string cleanedText(std::string_view text);
    // U+FEFF to a space, then `cleanedText`.
    static std::string nameForm(std::string_view text);
    static bool isNoise(std::string_view text);
    static bool isCountToken(std::string_view text);
    static bool isRelativeTimestamp(std::string_view text);
    static bool isBadgeLabel(std::string_view trimmed);
    // The name two texts start with, ending where both break (end, space or comma); 3 characters at least.
    static std::optional<std::string> sharedName(std::string_view first, std::string_view second);
    static std::set<std::string> nameWords(std::string_view text);

    // ---- Messenger chat
    struct Raw {
        std::string token;
        std::string body;
        std::optional<platform::Rect> frame;
    };
    static Element enclosingMessageLog(const Element& focused);
    static Element messageLog(const Element& element, int maxDepth);
    static std::vector<ChatTranscript::Turn> messageTurns(const Element& log, std::optional<std::string_view> partner);
    static Element messageLabelGroup(const Element& row);
    static std::optional<std::pair<std::string, std::string>> parseMessage(const Element& labelGroup);
    static std::optional<platform::Rect> bubbleFrame(const Element& labelGroup);
    static std::optional<std::string> partnerName(const Element& log);
    static std::optional<std::string> messengerMentionPrefix(std::string_view draft);

    // ---- Comments and posts
    static Element enclosingCommentArticle(const Element& focused);
    static Element commentArticleSearch(const Element& focused);
    static Element postDialog(const Element& focused);
    static std::optional<ChatTranscript::Turn> postTurn(const Element& container);
    static std::optional<ChatTranscript::Turn> commentTurn(const Element& article);
    static std::vector<std::string> headingTitles(const Element& root, bool stopAtArticle);
    static std::optional<std::string> postAuthor(const Element& container, const std::vector<std::string>& headings);
    static std::optional<std::string> postAuthorLink(const Element& container, const std::vector<std::string>& headings);
    static std::string postBody(const Element& container, std::string_view author, bool openOnActorLink);
    static std::optional<std::string> commentAuthor(const Element& article);
    static std::string commentBody(const Element& article);
    static bool wrapsImage(const Element& element, int maxDepth);
    static bool containsScrambledTime(const Element& element, int maxDepth);

    // Turns with an empty text dropped, the rest rendered.
    static std::string render(const std::vector<ChatTranscript::Turn>& turns);

private:
    FacebookContextProvider() : AppContextProvider("FacebookContextProvider") {}
};

}  // namespace marlow::context
