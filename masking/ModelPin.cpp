/*
 * Supplies the list of pinned model releases and the lookups over it. The order of that list
 * carries meaning: current takes the last entry and predecessor the one before a match, so a newer
 * release must be appended.
 */
#include "masking/ModelPin.hpp"

// The pinned release's address and digests are build settings (see the masking target's compile
// definitions); these fallbacks only keep a build without them compiling.
#ifndef MARLOW_MODEL_SOURCE_URL
#define MARLOW_MODEL_SOURCE_URL "https://models.invalid/gliner-pii/gliner-pii-2026.08.1.tar.gz"
#endif
#ifndef MARLOW_MODEL_ARCHIVE_SHA256
#define MARLOW_MODEL_ARCHIVE_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif
#ifndef MARLOW_MODEL_WEIGHTS_SHA256
#define MARLOW_MODEL_WEIGHTS_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace Hushmark {

const ModelPin& ModelPin::v2026_08_1() {
    static const ModelPin pin{
        .version = "2026.08.1",
        .sourceURL = MARLOW_MODEL_SOURCE_URL,
        .archiveSHA256 = MARLOW_MODEL_ARCHIVE_SHA256,
        .weightsSHA256 = MARLOW_MODEL_WEIGHTS_SHA256,
        .bytes = 143'492'231,
        .maxWidth = 12,
        .maxSequenceLength = 768,
    };
    return pin;
}

const std::vector<ModelPin>& ModelPin::known() {
    // Built on the first call, so callers in other files do not depend on static initialization
    // order.
    static const std::vector<ModelPin> pins{v2026_08_1()};
    return pins;
}

const ModelPin& ModelPin::current() { return known().back(); }

std::optional<ModelPin> ModelPin::predecessor(std::string_view version) {
    const auto& pins = known();
    // With the one pin listed, every lookup gives none: "2026.08.1" matches at index 0 and other
    // names run off the end.
    for (std::size_t i = 0; i < pins.size(); ++i) {
        if (pins[i].version != version) continue;
        if (i == 0) return std::nullopt;
        return pins[i - 1];
    }
    return std::nullopt;
}

ModelPin ModelPin::withSourceURL(std::string url) const {
    // The digests stay as they are, so the new address must serve the same archive.
    ModelPin copy = *this;
    copy.sourceURL = std::move(url);
    return copy;
}

}  // namespace Hushmark
