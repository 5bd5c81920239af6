#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of Signal desktop.
class SignalContextProvider final : public AppContextProvider {
public:
    static const SignalContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    bool selfSufficientColumnExtraction() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

private:
    SignalContextProvider() : AppContextProvider("SignalContextProvider") {}
};

}  // namespace marlow::context
