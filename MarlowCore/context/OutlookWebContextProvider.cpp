#include "MarlowCore/context/OutlookWebContextProvider.hpp"

#include "MarlowCore/context/WebHosts.hpp"

namespace marlow::context {

const OutlookWebContextProvider& OutlookWebContextProvider::instance() {
    static const OutlookWebContextProvider reader;
    return reader;
}

const StringSet& OutlookWebContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::outlookOffice), std::string(WebHosts::outlookOffice365), std::string(WebHosts::outlookLive)};
    return hosts;
}

const AppContextProvider::Overrides& OutlookWebContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.placeholder.rules = profiles::PlaceholderRules{profiles::PlaceholderRule::valueMirrorsPlaceholder, profiles::PlaceholderRule::valueMirrorsDescription};
        o.proactive.requiresSettleConfirmation = false;
        o.caret.snapToWhitespaceTail = true;
        o.caret.tolerateLagTail = true;
        o.caret.axOffsetExcludesNewlines = true;
        o.caret.rangeReadDropsNewlines = true;
        o.caret.anchorNeedsCaretSplitRead = true;
        o.draftReconcile.normalizeForTypedAhead = true;
        o.apply.richParagraphViaHTMLClipboard = true;
        o.apply.richParagraphHTMLExplicitStyles = true;
        return o;
    }();
    return overrides;
}

std::string OutlookWebContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string OutlookWebContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
