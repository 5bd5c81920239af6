#include "MarlowCore/context/FacebookContextProvider.hpp"

#include "MarlowCore/context/WebHosts.hpp"

namespace marlow::context {

const FacebookContextProvider& FacebookContextProvider::instance() {
    static const FacebookContextProvider reader;
    return reader;
}

const StringSet& FacebookContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::facebook), std::string(WebHosts::messenger)};
    return hosts;
}

const AppContextProvider::Overrides& FacebookContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.apply.protectMentionRunsFromPaste = true;
        return o;
    }();
    return overrides;
}

std::string FacebookContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string FacebookContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
