#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The registry's ordered list of context readers by their match keys: which desktop applications
// (exact bundle identifiers) and which web hosts each reader serves. The order decides every tie.
namespace marlow::context::AppContextRegistry {

struct ReaderKeys {
    std::string_view name;
    std::vector<std::string_view> supportedBundleIDs;  // exact, case-sensitive
    std::vector<std::string_view> supportedHosts;      // lower case
    std::size_t minTitleMatchLabelLength = 3;

    // Whether the reader serves the application (exact membership; false without an identifier).
    bool supports(std::optional<std::string_view> bundleID) const;
    // Whether the reader serves the host: equal to one of its hosts or under it ("x.notion.so").
    bool matchesHost(std::string_view host) const;
    // Whether a browser window title names one of the reader's sites by its host's first label.
    bool matchesBrowserTitle(std::string_view title) const;
};

// Every reader, in registry order.
std::span<const ReaderKeys> providers();

// The reader for a page or application: by a non-empty host first, then by bundle identifier,
// then, only without a host, by window title.
const ReaderKeys* provider(std::optional<std::string_view> bundleID, std::optional<std::string_view> host,
                           std::optional<std::string_view> windowTitle);

}  // namespace marlow::context::AppContextRegistry
