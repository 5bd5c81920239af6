#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of the Outlook desktop application.
class OutlookContextProvider final : public AppContextProvider {
public:
    static const OutlookContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    bool formatsDocumentBody() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

private:
    OutlookContextProvider() : AppContextProvider("OutlookContextProvider") {}
};

}  // namespace marlow::context
