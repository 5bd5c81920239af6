#include "MarlowCore/context/ProductHuntContextProvider.hpp"

#include "MarlowCore/context/WebHosts.hpp"

namespace marlow::context {

const ProductHuntContextProvider& ProductHuntContextProvider::instance() {
    static const ProductHuntContextProvider reader;
    return reader;
}

const StringSet& ProductHuntContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::productHunt)};
    return hosts;
}

const AppContextProvider::Overrides& ProductHuntContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.caret.axOffsetExcludesNewlines = true;
        o.apply.richParagraphViaHTMLClipboard = true;
        o.apply.copiedPlainIsHTML = true;
        return o;
    }();
    return overrides;
}

std::string ProductHuntContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string ProductHuntContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
