#include "MarlowCore/context/SignalContextProvider.hpp"

namespace marlow::context {

const SignalContextProvider& SignalContextProvider::instance() {
    static const SignalContextProvider reader;
    return reader;
}

const StringSet& SignalContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"org.whispersystems.signal-desktop"};
    return ids;
}

const AppContextProvider::Overrides& SignalContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.placeholder.rules = profiles::PlaceholderRules{profiles::PlaceholderRule::valueMirrorsPlaceholder, profiles::PlaceholderRule::valueMirrorsDescription, profiles::PlaceholderRule::trailingNewlineChrome};
        o.caret.axOffsetExcludesNewlines = true;
        o.apply.richReplaceViaSignalWebData = true;
        return o;
    }();
    return overrides;
}

std::string SignalContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string SignalContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
