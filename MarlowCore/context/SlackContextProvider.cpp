#include "MarlowCore/context/SlackContextProvider.hpp"

namespace marlow::context {

const SlackContextProvider& SlackContextProvider::instance() {
    static const SlackContextProvider reader;
    return reader;
}

const StringSet& SlackContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"com.tinyspeck.slackmacgap"};
    return ids;
}

const AppContextProvider::Overrides& SlackContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.apply.moveToParagraphEndBeforeDelete = false;
        o.apply.richReplaceViaClipboardDelta = true;
        return o;
    }();
    return overrides;
}

std::string SlackContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string SlackContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
