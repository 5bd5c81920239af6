#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Hushmark {

// One pinned release of the masking model.
struct ModelPin {
    std::string version;        // also its folder name under the install root
    std::string sourceURL;      // where the archive comes from; a file URL is copied
    std::string archiveSHA256;  // 64 hex digits, compared without regard to case
    std::string weightsSHA256;  // SHA-256 of the archive's "model.onnx"
    std::int64_t bytes = 0;     // archive size, 1 ... 99,999,999,999
    std::int64_t maxWidth = 0;           // longest span the model scores, in words
    std::int64_t maxSequenceLength = 0;  // most tokens one model input may hold

    // The releases this build knows, oldest first; never empty.
    static const std::vector<ModelPin>& known();
    static const ModelPin& v2026_08_1();
    // The newest known release.
    static const ModelPin& current();
    // The release just before the first one with `version`; none for the first or an unknown one.
    static std::optional<ModelPin> predecessor(std::string_view version);

    ModelPin withSourceURL(std::string url) const;

    bool operator==(const ModelPin&) const = default;
};

}  // namespace Hushmark
