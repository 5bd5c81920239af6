#include "MarlowCore/context/YahooMailContextProvider.hpp"

#include "MarlowCore/context/WebHosts.hpp"

namespace marlow::context {

const YahooMailContextProvider& YahooMailContextProvider::instance() {
    static const YahooMailContextProvider reader;
    return reader;
}

const StringSet& YahooMailContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::yahooMail)};
    return hosts;
}

const AppContextProvider::Overrides& YahooMailContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.placeholder.rules = profiles::PlaceholderRules{profiles::PlaceholderRule::valueMirrorsPlaceholder, profiles::PlaceholderRule::valueMirrorsDescription};
        o.proactive.requiresSettleConfirmation = false;
        o.caret.usesDiffTracker = true;
        o.caret.snapCaretBackFromBlockStart = true;
        o.caret.axCaretInRawValueSpace = true;
        o.apply.yahooWholeParagraphPlainReplace = true;
        o.apply.emptyComposerPasteAtCaret = true;
        o.rendering.correctionBarAnchorsAtCaret = true;
        o.rendering.deriveSynthLineHeightFromField = true;
        return o;
    }();
    return overrides;
}

std::string YahooMailContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string YahooMailContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
