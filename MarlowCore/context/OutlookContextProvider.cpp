#include "MarlowCore/context/OutlookContextProvider.hpp"

namespace marlow::context {

const OutlookContextProvider& OutlookContextProvider::instance() {
    static const OutlookContextProvider reader;
    return reader;
}

const StringSet& OutlookContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"com.microsoft.Outlook"};
    return ids;
}

const AppContextProvider::Overrides& OutlookContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.proactive.requiresSettleConfirmation = false;
        o.apply.replaceViaSelectPaste = true;
        o.apply.selectParagraphViaOffsetRange = true;
        o.apply.selectParagraphViaLogicalLine = true;
        o.apply.richReplaceViaHTMLClipboard = true;
        o.apply.richReplaceHTMLExplicitStyles = true;
        return o;
    }();
    return overrides;
}

std::string OutlookContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string OutlookContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
