#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of Messages.
class MessagesContextProvider final : public AppContextProvider {
public:
    static const MessagesContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

private:
    MessagesContextProvider() : AppContextProvider("MessagesContextProvider") {}
};

}  // namespace marlow::context
