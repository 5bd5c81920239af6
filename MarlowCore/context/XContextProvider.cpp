#include "MarlowCore/context/XContextProvider.hpp"

#include "MarlowCore/context/WebHosts.hpp"

namespace marlow::context {

const XContextProvider& XContextProvider::instance() {
    static const XContextProvider reader;
    return reader;
}

const StringSet& XContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::x)};
    return hosts;
}

const AppContextProvider::Overrides& XContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.placeholder.rules = profiles::PlaceholderRules{profiles::PlaceholderRule::valueMirrorsPlaceholder, profiles::PlaceholderRule::valueMirrorsDescription};
        o.context.minContextChars = 30;
        o.caret.axOffsetExcludesNewlines = true;
        o.apply.emptyComposerPasteAtCaret = true;
        return o;
    }();
    return overrides;
}

std::string XContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string XContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
