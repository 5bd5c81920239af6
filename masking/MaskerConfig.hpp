#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Hushmark {

// Which kinds of personal data the span model is asked to find, how sure it must be, and how much
// text one masking call may carry.
struct MaskerConfig {
    // Labels put to the model, in order; a label's position is its index in the model's output
    // and decides which label a merged span keeps.
    std::vector<std::string> labels;
    // A span counts only when its probability is strictly greater than this.
    float threshold = 0.1f;
    // Text tokens one masking call may carry (all words of the text, before windowing).
    std::int64_t maxInputTokens = 2000;

    // The 17 default labels, in order.
    static const std::vector<std::string>& defaultPII();
    // defaultPII(), 0.1 and 2000.
    static MaskerConfig defaultConfig();

    bool operator==(const MaskerConfig&) const = default;
};

}  // namespace Hushmark
