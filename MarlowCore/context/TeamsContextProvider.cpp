#include "MarlowCore/context/TeamsContextProvider.hpp"

namespace marlow::context {

const TeamsContextProvider& TeamsContextProvider::instance() {
    static const TeamsContextProvider reader;
    return reader;
}

const StringSet& TeamsContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"com.microsoft.teams2", "com.microsoft.teams"};
    return ids;
}

const AppContextProvider::Overrides& TeamsContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.placeholder.rules = profiles::PlaceholderRules{profiles::PlaceholderRule::valueMirrorsPlaceholder, profiles::PlaceholderRule::valueMirrorsDescription, profiles::PlaceholderRule::trailingNewlineChrome};
        o.apply.richReplaceViaHTMLClipboard = true;
        return o;
    }();
    return overrides;
}

std::string TeamsContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string TeamsContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
