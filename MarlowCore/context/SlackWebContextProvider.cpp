#include "MarlowCore/context/SlackWebContextProvider.hpp"

#include "MarlowCore/context/WebHosts.hpp"

namespace marlow::context {

const SlackWebContextProvider& SlackWebContextProvider::instance() {
    static const SlackWebContextProvider reader;
    return reader;
}

const StringSet& SlackWebContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::slackWeb)};
    return hosts;
}

const AppContextProvider::Overrides& SlackWebContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.caret.tolerateLagTail = true;
        o.caret.axValueSplitsInlineEmoji = true;
        o.caret.axOffsetExcludesNewlines = true;
        o.draftReconcile.normalizeForTypedAhead = true;
        o.apply.richReplaceViaClipboardDelta = true;
        o.apply.spanSelectOffsetExcludesNewlines = true;
        o.apply.moveToParagraphEndBeforeDelete = false;
        return o;
    }();
    return overrides;
}

std::string SlackWebContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string SlackWebContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
