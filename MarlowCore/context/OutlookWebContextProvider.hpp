#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of Outlook on the web.
class OutlookWebContextProvider final : public AppContextProvider {
public:
    static const OutlookWebContextProvider& instance();

    const StringSet& supportedHosts() const override;
    const Overrides& behaviorOverrides() const override;
    bool selfSufficientColumnExtraction() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

private:
    OutlookWebContextProvider() : AppContextProvider("OutlookWebContextProvider") {}
};

}  // namespace marlow::context
