/*
 * Finds the recorded chat window on disk and shares one decoded copy of it.
 */
#include "tests/support/LargeFixtures.hpp"

#include <cstdio>
#include <cstdlib>

namespace testsupport {

namespace LargeFixtures {

std::filesystem::path longChatPath() { return std::filesystem::path(MARLOW_FIXTURES_DIR) / "ax" / "long-chat.json"; }

const veilo::AXFixture& longChat() {
    // Initialised on the first call, and only once even if several threads arrive together; later
    // calls skip the decoding.
    static const veilo::AXFixture fixture = [] {
        auto loaded = veilo::AXFixture::load(longChatPath());
        if (!loaded) {
            std::fprintf(stderr, "long-chat fixture: %s\n", loaded.error().describe().c_str());
            std::abort();
        }
        return std::move(*loaded);
    }();
    return fixture;
}

}  // namespace LargeFixtures

}  // namespace testsupport
