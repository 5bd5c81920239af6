#include "MarlowCore/context/LinkedInContextProvider.hpp"

#include "MarlowCore/context/WebHosts.hpp"

namespace marlow::context {

const LinkedInContextProvider& LinkedInContextProvider::instance() {
    static const LinkedInContextProvider reader;
    return reader;
}

const StringSet& LinkedInContextProvider::supportedHosts() const {
    static const StringSet hosts{std::string(WebHosts::linkedIn)};
    return hosts;
}

const AppContextProvider::Overrides& LinkedInContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.caret.axOffsetExcludesNewlines = true;
        o.apply.emptyComposerPasteAtCaret = true;
        return o;
    }();
    return overrides;
}

std::string LinkedInContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string LinkedInContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
