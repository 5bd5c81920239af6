#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of Reddit.
class RedditContextProvider final : public AppContextProvider {
public:
    static const RedditContextProvider& instance();

    const StringSet& supportedHosts() const override;
    const Overrides& behaviorOverrides() const override;
    bool selfSufficientColumnExtraction() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

private:
    RedditContextProvider() : AppContextProvider("RedditContextProvider") {}
};

}  // namespace marlow::context
