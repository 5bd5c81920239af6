/*
 * Declares a reader that works on the document body instead of the window's elements:
 * formatsDocumentBody answers true, and formatContext does the cleaning, while extractContext only
 * fills in the interface.
 */
#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of Obsidian.
class ObsidianContextProvider final : public AppContextProvider {
public:
    static const ObsidianContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    bool formatsDocumentBody() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

private:
    ObsidianContextProvider() : AppContextProvider("ObsidianContextProvider") {}
};

}  // namespace marlow::context
