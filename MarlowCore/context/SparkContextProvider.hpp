#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of Spark (direct and App Store builds).
class SparkContextProvider final : public AppContextProvider {
public:
    static const SparkContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    bool formatsDocumentBody() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

private:
    SparkContextProvider() : AppContextProvider("SparkContextProvider") {}
};

}  // namespace marlow::context
