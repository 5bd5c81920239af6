/*
 * Declares the LinkedIn implementation of AppContextProvider. The overrides take the window, the
 * focused element and the input frame, while the public static helpers do the text and
 * element-tree work and can be called without a provider object. Reading and formatting are
 * separate steps: extractContext returns a string, and formatContext takes a raw string and
 * returns another. The class declares no data members and all its overrides are const, so what a
 * call needs is handed to it as arguments. Answers that may be missing come back as optionals.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/ChatTranscript.hpp"

namespace marlow::context {

// The context reader of LinkedIn: a comment composer gets the post (and the comment answered), a
// message composer the messages above it. It also recognises drafts that are only the mention the
// site inserted when the user answers a comment.
class LinkedInContextProvider final : public AppContextProvider {
public:
    // The constructor is private, so code outside the class obtains the provider here. The
    // reference is const, which is enough because the overrides are all const, and the caller does
    // not own the object.
    static const LinkedInContextProvider& instance();

    const StringSet& supportedHosts() const override;
    const Overrides& behaviorOverrides() const override;
    // This flag and the next are fixed answers for the provider as a whole and do not depend on
    // the window or the focused element.
    bool selfSufficientColumnExtraction() const override { return true; }
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    // The context comes in as a view and cannot be changed in place, so the caller has to use the
    // returned string.
    std::string appendReplyTarget(std::string_view context, const Element& window, const Element& focused,
                                  const platform::Rect& inputFrame) const override;
    bool isComposingReply(const Element& focused) const override;
    bool draftIsAutoMention(std::string_view draft, const Element& focused) const override;
    std::optional<std::string> autoMentionPrefix(std::string_view draft, const Element& focused) const override;
    // Three answers are possible, and nullopt is not the same as false. Testing the optional
    // itself is true even when it holds false, so check for a value first and then read it.
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::optional<PublicCommentSurface> publicCommentSurface(const Element& window, const Element& focused,
                                                             const platform::Rect& inputFrame) const override;

    // ---- Texts
    // No-break spaces to spaces, apostrophes, commas and full stops deleted, white space collapsed,
    // trimmed, lower-cased.
    static std::string nameNormalized(std::string_view text);
    static std::string stripTrailingDegree(std::string_view text);
    static bool isRelativeTimestamp(std::string_view text);
    static bool isTimestampLine(std::string_view text);
    static bool isCommentChrome(std::string_view line, std::string_view sender, bool inHeader);
    // The user's name is optional, so a line can be tested without one. The parameters are views,
    // while findUserName returns an owning string: keep that string alive for the length of the
    // call.
    static bool isChrome(std::string_view line, std::string_view sender, std::optional<std::string_view> userName);
    static std::string authorName(std::string_view actorText, std::optional<std::string_view> avatarLabel);

    // ---- Element searches and walks
    static Element webArea(const Element& root);
    static std::vector<Element> articleAncestors(const Element& focused);
    static Element postPanel(const Element& focused);
    static Element threadPanel(const Element& focused, const platform::Rect& inputFrame);
    static Element messageList(const Element& root, const platform::Rect& inputFrame);
    static bool hasHeading(const Element& element, int maxDepth);
    static bool containsArticle(const Element& element);
    static std::optional<std::string> avatarImageLabel(const Element& element);
    static std::optional<std::string> findUserName(const Element& window);
    static std::string articleAuthor(const Element& article);
    static std::vector<ChatTranscript::Turn> commentTurns(const Element& panel, const Element& stopAt);
    static std::vector<ChatTranscript::Turn> directMessageTurns(const Element& root, const platform::Rect& inputFrame,
                                                                std::optional<std::string_view> userName);
    static bool isCommentComposer(const Element& element);

    // ---- Mentions
    static bool labelContainsName(std::string_view label, std::string_view name);
    static bool avatarLabelContains(std::string_view name, const Element& root);
    static bool authorNameLabelContains(std::string_view name, const Element& root);

private:
    LinkedInContextProvider() : AppContextProvider("LinkedInContextProvider") {}
};

}  // namespace marlow::context
