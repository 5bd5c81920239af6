#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of Discord (stable, canary and test builds).
class DiscordContextProvider final : public AppContextProvider {
public:
    static const DiscordContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

private:
    DiscordContextProvider() : AppContextProvider("DiscordContextProvider") {}
};

}  // namespace marlow::context
