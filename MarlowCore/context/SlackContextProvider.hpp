#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of the Slack desktop application.
class SlackContextProvider final : public AppContextProvider {
public:
    static const SlackContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    bool selfSufficientColumnExtraction() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

private:
    SlackContextProvider() : AppContextProvider("SlackContextProvider") {}
};

}  // namespace marlow::context
