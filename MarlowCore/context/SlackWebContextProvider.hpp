#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of Slack's web app: the desktop reader's extraction, chosen by the page's
// host only; a conversation that no sidebar row ties to the composer is a group when a header
// button near the page's top shows the channel sigil "#".
class SlackWebContextProvider final : public AppContextProvider {
public:
    static const SlackWebContextProvider& instance();

    const StringSet& supportedHosts() const override;
    std::size_t minTitleMatchLabelLength() const override { return 4; }
    const Overrides& behaviorOverrides() const override;
    bool selfSufficientColumnExtraction() const override { return true; }
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;

    // The top edge of the page: the first web area's, else the window's, else 0.
    static double pageTop(const Element& window);
    // A button or pop-up button within 150 points of the page's top shows "#".
    static bool headerCarriesChannelSigil(const Element& window);

private:
    SlackWebContextProvider() : AppContextProvider("SlackWebContextProvider") {}
};

}  // namespace marlow::context
