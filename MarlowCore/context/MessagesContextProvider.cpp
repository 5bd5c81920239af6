#include "MarlowCore/context/MessagesContextProvider.hpp"

namespace marlow::context {

const MessagesContextProvider& MessagesContextProvider::instance() {
    static const MessagesContextProvider reader;
    return reader;
}

const StringSet& MessagesContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"com.apple.MobileSMS"};
    return ids;
}

const AppContextProvider::Overrides& MessagesContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.context.minContextChars = 30;
        o.apply.correctionWritePreference = profiles::CorrectionWritePreference::ranged;
        o.apply.richReplaceViaUIKitAttributedString = true;
        return o;
    }();
    return overrides;
}

std::string MessagesContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string MessagesContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
