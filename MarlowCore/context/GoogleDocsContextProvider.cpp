/*
 * Supplies the reader for the Google Docs host. It gathers no page text: extractContext returns an
 * empty string, and formatContext hands its input back unchanged. Its contribution is the host
 * name and one apply setting, docsParagraphHTMLPaste, both built on first use and shared
 * afterwards.
 */
#include "MarlowCore/context/GoogleDocsContextProvider.hpp"

#include "MarlowCore/context/WebHosts.hpp"

namespace marlow::context {

const GoogleDocsContextProvider& GoogleDocsContextProvider::instance() {
    static const GoogleDocsContextProvider reader;
    return reader;
}

const StringSet& GoogleDocsContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::googleDocs)};
    return hosts;
}

const AppContextProvider::Overrides& GoogleDocsContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.apply.docsParagraphHTMLPaste = true;
        return o;
    }();
    return overrides;
}

std::string GoogleDocsContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string GoogleDocsContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
