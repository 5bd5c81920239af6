/*
 * Keeps one fixed array of pointers to the shared reader instances and picks from it the reader
 * that serves a field. Host, bundle identifier and window title are tried in separate passes over
 * the whole array, so a host match late in the list beats a bundle match early in it; array order
 * settles ties only within a pass. `providers()` hands out the same array as a view for callers
 * that run their own tests. A null result means no reader matched, and callers must check for it.
 */
#include "MarlowCore/context/AppContextRegistry+Readers.hpp"

#include <array>

#include "MarlowCore/context/CodaContextProvider.hpp"
#include "MarlowCore/context/DiscordContextProvider.hpp"
#include "MarlowCore/context/FacebookContextProvider.hpp"
#include "MarlowCore/context/GmailContextProvider.hpp"
#include "MarlowCore/context/GoogleDocsContextProvider.hpp"
#include "MarlowCore/context/LinkedInContextProvider.hpp"
#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/context/MessagesContextProvider.hpp"
#include "MarlowCore/context/NotionContextProvider.hpp"
#include "MarlowCore/context/ObsidianContextProvider.hpp"
#include "MarlowCore/context/OutlookContextProvider.hpp"
#include "MarlowCore/context/OutlookWebContextProvider.hpp"
#include "MarlowCore/context/ProductHuntContextProvider.hpp"
#include "MarlowCore/context/RedditContextProvider.hpp"
#include "MarlowCore/context/SignalContextProvider.hpp"
#include "MarlowCore/context/SlackContextProvider.hpp"
#include "MarlowCore/context/SlackWebContextProvider.hpp"
#include "MarlowCore/context/SparkContextProvider.hpp"
#include "MarlowCore/context/TeamsContextProvider.hpp"
#include "MarlowCore/context/TelegramContextProvider.hpp"
#include "MarlowCore/context/WhatsAppContextProvider.hpp"
#include "MarlowCore/context/XContextProvider.hpp"
#include "MarlowCore/context/YahooMailContextProvider.hpp"

namespace marlow::context::AppContextRegistry {

namespace {

// Chat readers, then mail, document and site readers. Spark is listed once: a second entry of the
// same reader could never win a lookup.
using Readers = std::array<const AppContextProvider*, 23>;

// The array size is part of the type: a 24th entry would not compile, but removing one without
// lowering the 23 leaves a null pointer at the end, which the loops below would dereference.
const Readers& readers() {
    static const Readers list{
        &WhatsAppContextProvider::instance(),   &MessagesContextProvider::instance(),
        &SlackContextProvider::instance(),      &SlackWebContextProvider::instance(),
        &DiscordContextProvider::instance(),    &TelegramContextProvider::instance(),
        &TeamsContextProvider::instance(),      &SignalContextProvider::instance(),
        &MailContextProvider::instance(),       &OutlookContextProvider::instance(),
        &SparkContextProvider::instance(),      &OutlookWebContextProvider::instance(),
        &NotionContextProvider::instance(),     &ObsidianContextProvider::instance(),
        &CodaContextProvider::instance(),       &LinkedInContextProvider::instance(),
        &GoogleDocsContextProvider::instance(), &GmailContextProvider::instance(),
        &YahooMailContextProvider::instance(),  &RedditContextProvider::instance(),
        &XContextProvider::instance(),          &FacebookContextProvider::instance(),
        &ProductHuntContextProvider::instance(),
    };
    return list;
}

}  // namespace

// The view borrows the static array and copies nothing, so it can be kept or passed by value
// freely.
ProviderList providers() {
    const auto& list = readers();
    return ProviderList(list.data(), list.size());
}

const AppContextProvider* provider(std::optional<std::string_view> bundleID, std::optional<std::string_view> host,
                                   std::optional<std::string_view> windowTitle) {
    const auto& list = readers();
    // A host that is present but empty counts as no host, which keeps the title pass open.
    const bool hasHost = host && !host->empty();
    // A host that no reader matches does not end the search: the bundle identifier is still tried,
    // but the title is not.
    if (hasHost) {
        const std::string lowered = loweredForMatching(*host);
        for (const auto* r : list)
            if (r->matchesLoweredHost(lowered)) return r;
    }
    if (bundleID)
        for (const auto* r : list)
            if (r->supports(bundleID)) return r;
    // The title is the last resort. Once a host is known, a matching title cannot select a reader,
    // even when both earlier passes found nothing.
    if (!hasHost && windowTitle && !windowTitle->empty()) {
        const std::string lowered = loweredForMatching(*windowTitle);
        for (const auto* r : list)
            if (r->matchesLoweredTitle(lowered)) return r;
    }
    return nullptr;
}

// The unnamed second argument is dropped. With three arguments the other overload is chosen and
// the second one is read as the host, so a bundle location must never be passed there.
const AppContextProvider* provider(std::optional<std::string_view> bundleID, std::optional<std::string_view>,
                                   std::optional<std::string_view> host, std::optional<std::string_view> windowTitle) {
    return provider(bundleID, host, windowTitle);
}

}  // namespace marlow::context::AppContextRegistry
