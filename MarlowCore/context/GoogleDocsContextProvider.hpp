/*
 * Declares a reader that adds no fields of its own and is reached through instance(), since its
 * constructor is private. The overrides answer what AppContextProvider asks about a site: hosts,
 * behavior settings and context text.
 */
#pragma once
#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of Google Docs.
class GoogleDocsContextProvider final : public AppContextProvider {
public:
    static const GoogleDocsContextProvider& instance();

    const StringSet& supportedHosts() const override;
    const Overrides& behaviorOverrides() const override;
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

private:
    GoogleDocsContextProvider() : AppContextProvider("GoogleDocsContextProvider") {}
};

}  // namespace marlow::context
