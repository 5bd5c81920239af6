#include "MarlowCore/context/SparkContextProvider.hpp"

namespace marlow::context {

const SparkContextProvider& SparkContextProvider::instance() {
    static const SparkContextProvider reader;
    return reader;
}

const StringSet& SparkContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"com.readdle.SparkDesktop", "com.readdle.SparkDesktop.appstore"};
    return ids;
}

const AppContextProvider::Overrides& SparkContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.placeholder.rules = profiles::PlaceholderRules{profiles::PlaceholderRule::valueMirrorsPlaceholder, profiles::PlaceholderRule::valueMirrorsDescription, profiles::PlaceholderRule::trailingNewlineChrome};
        o.proactive.requiresSettleConfirmation = false;
        o.caret.snapCaretBackFromBlockStart = true;
        o.apply.richReplaceViaHTMLClipboard = true;
        o.apply.richReplaceHTMLPreservesFontFamily = true;
        return o;
    }();
    return overrides;
}

std::string SparkContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string SparkContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
