#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of Slack's web app.
class SlackWebContextProvider final : public AppContextProvider {
public:
    static const SlackWebContextProvider& instance();

    const StringSet& supportedHosts() const override;
    std::size_t minTitleMatchLabelLength() const override { return 4; }
    const Overrides& behaviorOverrides() const override;
    bool selfSufficientColumnExtraction() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

private:
    SlackWebContextProvider() : AppContextProvider("SlackWebContextProvider") {}
};

}  // namespace marlow::context
