#pragma once
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/ChatTranscript.hpp"

namespace marlow::context {

// The context reader of Product Hunt. It speaks only for fields in a page's comments section: the
// product (or a forum thread's question), the first maker comment and the comment answered, each
// shortened to its budget; and it recognises the mention pills the page pre-fills in a reply.
class ProductHuntContextProvider final : public AppContextProvider {
public:
    static const ProductHuntContextProvider& instance();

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

    // ---- Texts: three forms, each kept apart on purpose
    static std::string normalized(std::string_view text);
    static std::string cleanedProse(std::string_view text);
    static std::string cleanedBody(std::string_view text);
    // The body cut to `maxChars` characters around its middle, as the engine cuts a turn.
    static std::string condensed(std::string_view sender, std::string_view body, std::size_t maxChars);
    static std::string normalizeMention(std::string_view draft);
    static std::optional<std::string> mentionText(const Element& element);

    // ---- Regions
    static Element commentsSection(const Element& focused);
    static Element productRegion(const Element& focused, const Element& window);
    static Element enclosingComment(const Element& focused);
    static std::optional<std::size_t> regionChildIndex(const Element& element, const Element& region);

    // ---- Product page
    static std::string headingText(const Element& heading);
    static std::vector<std::string> productHeadings(const Element& region);
    static std::string proseText(const Element& element, int depth);
    static std::string productDescription(const Element& region);
    static std::optional<ChatTranscript::Turn> productTurn(const Element& region);

    // ---- Forum thread
    static Element forumThreadBlock(const Element& region, const Element& commentsSection);
    static std::optional<ChatTranscript::Turn> forumQuestionTurn(const Element& block);
    static std::string forumThreadBody(const Element& block, std::size_t headingIndex);
    static std::string forumThreadAuthor(const Element& block, std::size_t headingIndex);

    // ---- Comments
    static std::string collectText(const Element& element, int depth);
    static std::string commentAuthor(const Element& comment);
    static std::string commentBodyText(const Element& comment);
    static std::optional<ChatTranscript::Turn> commentTurn(const Element& comment, std::size_t maxChars);
    static bool isMakerComment(const Element& comment, std::optional<std::string_view> productName);
    static Element firstMakerComment(const Element& commentsSection, std::optional<std::string_view> productName);

    // ---- User and composer
    static std::optional<std::string> findUserName(const Element& window);
    static bool isAccountMenu(const Element& element);
    static bool isCommentComposer(const Element& element);
    static void collectMentionPills(const Element& element, int depth, std::vector<std::string>& into);

private:
    ProductHuntContextProvider() : AppContextProvider("ProductHuntContextProvider") {}
};

}  // namespace marlow::context
