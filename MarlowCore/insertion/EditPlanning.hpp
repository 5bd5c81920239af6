#pragma once
// TEMPORARY stand-in until the edit planners land from main; replaced on merge.
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Range.hpp"

namespace marlow::insertion {

enum class CorrectionApplyStrategy { ranged, keystrokeReplace, selectAllRetype };

struct MinimalEdit {
    platform::Range range;
    std::string replacement;
    bool operator==(const MinimalEdit&) const = default;
};

std::optional<MinimalEdit> minimalEdit(std::string_view original, std::string_view corrected);

}  // namespace marlow::insertion
