#include "MarlowCore/context/DiscordContextProvider.hpp"

namespace marlow::context {

const DiscordContextProvider& DiscordContextProvider::instance() {
    static const DiscordContextProvider reader;
    return reader;
}

const StringSet& DiscordContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"com.hnc.Discord", "com.hnc.DiscordCanary", "com.hnc.DiscordPTB"};
    return ids;
}

const AppContextProvider::Overrides& DiscordContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.apply.plainInPlaceSpanReplace = true;
        return o;
    }();
    return overrides;
}

std::string DiscordContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string DiscordContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
