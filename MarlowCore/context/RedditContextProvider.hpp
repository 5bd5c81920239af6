/*
 * Declares the stateless reader behind one shared object: the constructor is private, callers get
 * a const reference from instance(), and the class adds no data members of its own. The overrides
 * are const and take the window, the focused element and the input frame as arguments, so a call
 * carries its own input. The helpers are static and public, and can be called on an element tree
 * without going through the shared object. Many return an optional, where an empty value is an
 * answer the caller has to handle.
 */
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/ChatTranscript.hpp"

namespace marlow::context {

// The context reader of Reddit: on a post page the post (and the comment answered); in a chat room
// the messages with their senders, the user found from the room, its participants or the account
// menu.
class RedditContextProvider final : public AppContextProvider {
public:
    static const RedditContextProvider& instance();

    const StringSet& supportedHosts() const override;
    const Overrides& behaviorOverrides() const override;
    // A fixed answer that looks at no window, so it holds for post pages and chat rooms alike; the
    // same goes for decidesSpeakers below.
    bool selfSufficientColumnExtraction() const override { return true; }
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    bool isComposingReply(const Element& focused) const override;
    // Three outcomes: true, false, or empty when no answer is given. Test the value and not just
    // the optional, because an optional holding false still converts to true in a condition. The
    // same applies to roomIsGroup.
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::optional<PublicCommentSurface> publicCommentSurface(const Element& window, const Element& focused,
                                                             const platform::Rect& inputFrame) const override;
    std::optional<std::string> signedInHandle(const Element& window, const Element& focused) const override;

    // ---- Texts
    static std::string normalized(std::string_view text);
    static std::string stripPrefix(const std::optional<std::string>& text);
    static bool isRelativeTimestamp(std::string_view text);
    static bool isPlayerReadout(std::string_view text);
    static bool isCountToken(std::string_view text);
    static bool isPostChrome(std::string_view text);
    static bool isCommentChrome(std::string_view text);
    static bool isChatChrome(std::string_view text);
    static bool isLabelledControl(const Element& element);

    // ---- Post pages
    static Element postRegion(const Element& focused, const Element& window);
    static Element enclosingCommentArticle(const Element& focused);
    static Element postTitleHeading(const Element& region);
    static std::optional<std::string> postAuthor(const Element& region);
    static std::vector<std::string> postBody(const Element& region, const Element& titleHeading);
    static std::optional<ChatTranscript::Turn> postTurn(const Element& region);
    static std::optional<ChatTranscript::Turn> commentTurn(const Element& article);
    static bool composesOnAPost(const Element& focused, const Element& window);
    static std::optional<std::string> findUserName(const Element& window);
    static std::optional<std::string> avatarUsername(const Element& link);

    // ---- Chat rooms
    static Element chatMain(const Element& focused);
    static bool isRowShaped(const veilo::AXSourceElement& element);
    static bool hasMessageRow(const Element& element);
    static Element roomHeader(const Element& room);
    static std::vector<ChatTranscript::Turn> chatTurns(const Element& room);
    static std::string chatBody(const Element& row);
    static std::optional<std::string> chatSender(const Element& row);
    static Element senderLink(const Element& row);
    static bool isCentredLabel(const Element& element, const Element& row);
    static int memberSlotCount(const Element& header);
    static std::optional<bool> roomIsGroup(const Element& room);
    static std::optional<std::string> chatCounterparty(const Element& room);
    // The set drops repeated names and iterates in string order, so the order in which names stand
    // in the room cannot be recovered from it.
    static std::set<std::string> noticeParticipantNames(const Element& room);
    // Takes the turns as input, so the room's messages have to be read before this is called.
    static std::optional<std::string> chatUserName(const Element& room, const std::vector<ChatTranscript::Turn>& turns,
                                                   const Element& window);

private:
    RedditContextProvider() : AppContextProvider("RedditContextProvider") {}
};

}  // namespace marlow::context
