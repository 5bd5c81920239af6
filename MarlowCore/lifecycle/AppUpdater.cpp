#include "MarlowCore/lifecycle/AppUpdater.hpp"

#include <charconv>

#include "platform/foundation/Bundle.hpp"

namespace marlow::lifecycle {

namespace AppUpdater {

std::int64_t bundleBuild(const platform::Bundle& bundle) {
    auto v = bundle.infoString("CFBundleVersion");
    if (!v) return 0;
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec != std::errc() || p != v->data() + v->size()) return 0;
    return n;
}

std::int64_t bundleBuild() { return bundleBuild(platform::Bundle::main()); }

}  // namespace AppUpdater

}  // namespace marlow::lifecycle
