#include "MarlowCore/context/GmailContextProvider.hpp"

#include "MarlowCore/context/WebHosts.hpp"

namespace marlow::context {

const GmailContextProvider& GmailContextProvider::instance() {
    static const GmailContextProvider reader;
    return reader;
}

const StringSet& GmailContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::gmail)};
    return hosts;
}

const AppContextProvider::Overrides& GmailContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.proactive.requiresSettleConfirmation = false;
        o.textExtraction.stripsInlineHostSuggestion = true;
        o.caret.tolerateLagTail = true;
        o.draftReconcile.normalizeForTypedAhead = true;
        o.apply.richParagraphViaHTMLClipboard = true;
        o.apply.emptyComposerPasteAtCaret = true;
        return o;
    }();
    return overrides;
}

std::string GmailContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string GmailContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
