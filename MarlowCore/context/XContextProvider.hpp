/*
 * Declares a shared context reader whose queries are virtual overrides and whose parsing steps are
 * static functions, so the steps can be called without the reader and keep nothing in it. The
 * steps form three groups: tests on text, reading of posts, and reading of direct messages. The
 * author found for a post is an input to the later steps that read its body and tell its metadata
 * from its prose. Both the post side and the message side yield ChatTranscript turns.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/ChatTranscript.hpp"

namespace marlow::context {

// The context reader of X: a reply composer gets the post it answers; the message composer gets
// the conversation of the Messages page, whose sides are told by geometry.
class XContextProvider final : public AppContextProvider {
public:
    // The constructor is private, so code outside the class reaches the reader through this
    // reference.
    static const XContextProvider& instance();

    const StringSet& supportedHosts() const override;
    const Overrides& behaviorOverrides() const override;
    bool selfSufficientColumnExtraction() const override { return true; }
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    bool isComposingReply(const Element& focused) const override;
    // An empty result differs from false. Testing the optional itself asks whether there is an
    // answer, not whether the chat is a group.
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::optional<PublicCommentSurface> publicCommentSurface(const Element& window, const Element& focused,
                                                             const platform::Rect& inputFrame) const override;

    // ---- Texts
    // Bidirectional marks removed, no-break spaces to spaces, white space collapsed, trimmed.
    static std::string xNormalized(std::string_view text);
    static bool isClockToken(std::string_view token);
    static bool isAbsoluteTimestamp(std::string_view text);
    static bool isChatChrome(std::string_view text);
    static bool isAuthorChrome(std::string_view text);
    static bool isCountToken(std::string_view text);
    static bool isPostChrome(std::string_view text);

    // ---- Posts
    struct Author {
        // The two fields are independent optionals, so a caller must handle one being present
        // without the other.
        std::optional<std::string> name;
        std::optional<std::string> handle;
    };
    static Element enclosingDialog(const Element& element);
    static bool isPostArticle(const Element& element);
    static Element postBeingAnswered(const Element& window, const Element& focused);
    static std::optional<std::string> findUserHandle(const Element& window);
    static Author postAuthor(const Element& article);
    // Takes the author as input, so postAuthor has to run on the article first.
    static std::vector<std::string> postBody(const Element& article, const Author& author);
    static bool isEngagementBar(const Element& element);
    static bool isMetadataRow(const Element& element, const Author& author);
    static bool containsBareProse(const Element& element, const Author& author);
    static std::optional<ChatTranscript::Turn> postTurn(const Element& article);

    // ---- Direct messages
    struct RoomHeader {
        // The type does not tie name to nameFrame, so check each before use.
        std::vector<platform::Rect> avatars;
        std::optional<std::string> name;
        std::optional<platform::Rect> nameFrame;
    };
    static Element chatPane(const Element& focused);
    static bool isBubble(const Element& element);
    static std::vector<Element> bubbles(const Element& element, int depth);
    static Element commonAncestor(const std::vector<Element>& bubbles, const Element& pane);
    static Element transcript(const Element& pane);
    static std::optional<RoomHeader> roomHeader(const Element& pane, const Element& column);
    static std::optional<bool> roomIsGroup(const Element& pane);
    static std::vector<std::string> bodyText(const Element& bubble, int maxDepth);
    // The counterparty is a non-owning view: the string behind it must outlive the call.
    static std::vector<ChatTranscript::Turn> chatTurns(const Element& column, std::optional<std::string_view> counterparty, bool mirrored);
    static std::string chatContext(const Element& pane);

private:
    XContextProvider() : AppContextProvider("XContextProvider") {}
};

}  // namespace marlow::context
