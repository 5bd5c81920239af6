#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of Yahoo Mail on the web.
class YahooMailContextProvider final : public AppContextProvider {
public:
    static const YahooMailContextProvider& instance();

    const StringSet& supportedHosts() const override;
    const Overrides& behaviorOverrides() const override;
    bool requiresConfirmedEmptyDraft() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

private:
    YahooMailContextProvider() : AppContextProvider("YahooMailContextProvider") {}
};

}  // namespace marlow::context
