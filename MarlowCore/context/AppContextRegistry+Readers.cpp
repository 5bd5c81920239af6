#include "MarlowCore/context/AppContextRegistry+Readers.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"

#include <algorithm>
#include <string>

#include "MarlowCore/profiles/WebHosts.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context::AppContextRegistry {

namespace {

std::vector<ReaderKeys> makeReaders() {
    using namespace profiles::WebHosts;
    return {
        {"WhatsAppContextProvider", {"net.whatsapp.WhatsApp", "net.whatsapp.WhatsAppSMB"}, {}},
        {"MessagesContextProvider", {"com.apple.MobileSMS"}, {}},
        {"SlackContextProvider", {"com.tinyspeck.slackmacgap"}, {}},
        {"SlackWebContextProvider", {}, {slackWeb}, 4},
        {"DiscordContextProvider", {"com.hnc.Discord", "com.hnc.DiscordCanary", "com.hnc.DiscordPTB"}, {}},
        {"TelegramContextProvider", {"org.telegram.desktop", "com.tdesktop.Telegram", "ru.keepcoder.Telegram"}, {}},
        {"TeamsContextProvider", {"com.microsoft.teams2", "com.microsoft.teams"}, {}},
        {"SignalContextProvider", {"org.whispersystems.signal-desktop"}, {}},
        {"MailContextProvider", {"com.apple.mail"}, {}},
        {"OutlookContextProvider", {"com.microsoft.Outlook"}, {}},
        {"SparkContextProvider", {"com.readdle.SparkDesktop", "com.readdle.SparkDesktop.appstore"}, {}},
        {"OutlookWebContextProvider", {}, {outlookOffice, outlookOffice365, outlookLive}},
        {"NotionContextProvider", {"notion.id"}, {notion, notionSite}},
        {"ObsidianContextProvider", {"md.obsidian"}, {}},
        {"CodaContextProvider", {"com.superhuman.CodaApp.Desktop"}, {}},
        {"LinkedInContextProvider", {}, {linkedIn}},
        {"GoogleDocsContextProvider", {}, {googleDocs}},
        {"GmailContextProvider", {}, {gmail}},
        {"YahooMailContextProvider", {}, {yahooMail}},
        {"RedditContextProvider", {}, {reddit}},
        {"XContextProvider", {}, {x}},
        {"FacebookContextProvider", {}, {facebook, messenger}},
        {"ProductHuntContextProvider", {}, {productHunt}},
    };
}

}  // namespace

bool ReaderKeys::supports(std::optional<std::string_view> bundleID) const {
    if (!bundleID) return false;
    return std::find(supportedBundleIDs.begin(), supportedBundleIDs.end(), *bundleID) != supportedBundleIDs.end();
}

bool ReaderKeys::matchesHost(std::string_view host) const {
    if (host.empty()) return false;
    const std::string lowered = platform::Text::lowercased(host);
    for (auto entry : supportedHosts)
        if (hostMatches(lowered, entry)) return true;
    return false;
}

bool ReaderKeys::matchesBrowserTitle(std::string_view title) const {
    if (supportedHosts.empty()) return false;
    const std::string lowered = platform::Text::lowercased(title);
    for (auto entry : supportedHosts) {
        std::string_view label = entry;
        while (label.starts_with('.')) label.remove_prefix(1);
        label = label.substr(0, label.find('.'));
        if (label.size() >= minTitleMatchLabelLength && lowered.find(label) != std::string::npos) return true;
    }
    return false;
}

std::span<const ReaderKeys> providers() {
    static const std::vector<ReaderKeys> readers = makeReaders();
    return readers;
}

const ReaderKeys* provider(std::optional<std::string_view> bundleID, std::optional<std::string_view> host,
                           std::optional<std::string_view> windowTitle) {
    const bool hasHost = host && !host->empty();
    if (hasHost)
        for (const auto& r : providers())
            if (r.matchesHost(*host)) return &r;
    for (const auto& r : providers())
        if (r.supports(bundleID)) return &r;
    if (!hasHost && windowTitle && !windowTitle->empty())
        for (const auto& r : providers())
            if (r.matchesBrowserTitle(*windowTitle)) return &r;
    return nullptr;
}

}  // namespace marlow::context::AppContextRegistry
