#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of Microsoft Teams.
class TeamsContextProvider final : public AppContextProvider {
public:
    static const TeamsContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

private:
    TeamsContextProvider() : AppContextProvider("TeamsContextProvider") {}
};

}  // namespace marlow::context
