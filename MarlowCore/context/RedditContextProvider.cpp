#include "MarlowCore/context/RedditContextProvider.hpp"

#include "MarlowCore/context/WebHosts.hpp"

namespace marlow::context {

const RedditContextProvider& RedditContextProvider::instance() {
    static const RedditContextProvider reader;
    return reader;
}

const StringSet& RedditContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::reddit)};
    return hosts;
}

const AppContextProvider::Overrides& RedditContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.caret.axOffsetExcludesNewlines = true;
        o.apply.richParagraphViaHTMLClipboard = true;
        return o;
    }();
    return overrides;
}

std::string RedditContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string RedditContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
