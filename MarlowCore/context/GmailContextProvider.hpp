#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of the Gmail web client.
class GmailContextProvider final : public AppContextProvider {
public:
    static const GmailContextProvider& instance();

    const StringSet& supportedHosts() const override;
    const Overrides& behaviorOverrides() const override;
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

private:
    GmailContextProvider() : AppContextProvider("GmailContextProvider") {}
};

}  // namespace marlow::context
