#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of Yahoo Mail on the web: the messages of the thread around the composer,
// each read by its avatar's name and by position on screen, as a transcript; a composer below a
// thread is a reply.
class YahooMailContextProvider final : public AppContextProvider {
public:
    // The user's names (the account name the page shows, then the system's full name) and address.
    struct UserIdentity {
        std::vector<std::string> names;
        std::optional<std::string> email;
        bool matches(std::string_view sender) const;
    };

    static const YahooMailContextProvider& instance();

    const StringSet& supportedHosts() const override;
    const Overrides& behaviorOverrides() const override;
    bool decidesSpeakers() const override { return true; }
    bool requiresConfirmedEmptyDraft() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    bool isComposingReply(const Element& focused) const override;
    bool suppressesProactive(const Element& focused, std::optional<std::string_view> body) const override;

    static bool isTimeLabel(std::string_view text);
    static bool hasTimestamp(const Element& element);
    static Element enclosingContentList(const Element& element);
    static Element enclosingThreadContainer(const Element& element);
    static Element messagesList(const Element& element, const Element& window);
    static std::optional<std::string> senderName(const Element& row);
    static std::optional<platform::Rect> headerTimestampFrame(const Element& row);
    static bool hasTimestampSibling(const Element& element);
    static std::string extractBody(const Element& row);
    static std::string cleanBody(std::string_view text);
    static bool recipientIsSelfReferent(const Element& row);
    static UserIdentity userIdentity(const Element& window);
    static std::vector<std::string> tokens(std::string_view text);

private:
    YahooMailContextProvider() : AppContextProvider("YahooMailContextProvider") {}
};

}  // namespace marlow::context
