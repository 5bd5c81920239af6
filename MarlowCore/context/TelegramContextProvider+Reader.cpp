#include "MarlowCore/context/TelegramContextProvider.hpp"

namespace marlow::context {

const TelegramContextProvider& TelegramContextProvider::instance() {
    static const TelegramContextProvider reader;
    return reader;
}

const StringSet& TelegramContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"org.telegram.desktop", "com.tdesktop.Telegram", "ru.keepcoder.Telegram"};
    return ids;
}

const AppContextProvider::Overrides& TelegramContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.textExtraction.skipExpensiveFallbacks = true;
        o.apply.correctionWritePreference = profiles::CorrectionWritePreference::ranged;
        return o;
    }();
    return overrides;
}

std::string TelegramContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string TelegramContextProvider::formatContext(std::string_view raw) const { return std::string(raw); }

}  // namespace marlow::context
