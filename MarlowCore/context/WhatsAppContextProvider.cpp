#include "MarlowCore/context/WhatsAppContextProvider.hpp"

namespace marlow::context {

const WhatsAppContextProvider& WhatsAppContextProvider::instance() {
    static const WhatsAppContextProvider reader;
    return reader;
}

const StringSet& WhatsAppContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"net.whatsapp.WhatsApp", "net.whatsapp.WhatsAppSMB"};
    return ids;
}

const AppContextProvider::Overrides& WhatsAppContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.visibility.latestMessagePolicy = profiles::LatestMessageVisibilityPolicy::jumpButtonOrVisibleRows;
        o.apply.correctionWritePreference = profiles::CorrectionWritePreference::ranged;
        return o;
    }();
    return overrides;
}

std::string WhatsAppContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string WhatsAppContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
