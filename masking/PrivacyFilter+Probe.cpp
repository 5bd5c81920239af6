// The self-probe: does a loaded model find personal data in a known sentence?
#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Text.hpp"

namespace Hushmark {

// Each string of probeAnchors has to occur in this sentence letter for letter, since probeNow
// searches for it inside the detected pieces.
const std::string& PrivacyFilter::probeText() {
    static const std::string text =
        "Reach me at jordan.reyes@example.com or 415-555-0136; the office server is 192.168.1.24.";
    return text;
}

const std::vector<std::string>& PrivacyFilter::probeAnchors() {
    static const std::vector<std::string> anchors{"jordan.reyes@example.com", "415-555-0136", "192.168.1.24"};
    return anchors;
}

// If detection gives no answer, each anchor is reported missed and the last field is false, which
// tells that case from a run that found nothing.
PrivacyFilter::ProbeResult PrivacyFilter::probeNow() {
    auto detection = detectNow(probeText(), false);
    if (!detection) return ProbeResult{{}, probeAnchors(), false};
    const auto bounds = platform::Text::graphemeBoundaries(detection->text);
    const auto characters = std::int64_t(bounds.size()) - 1;
    std::vector<std::string> pieces;
    for (const Span& span : detection->spans) {
        // Offsets count grapheme clusters with an exclusive end, so an end equal to the character
        // count is still a valid index into bounds.
        if (span.start < 0 || span.end > characters || span.start >= span.end) continue;
        pieces.push_back(detection->text.substr(bounds[std::size_t(span.start)],
                                                bounds[std::size_t(span.end)] - bounds[std::size_t(span.start)]));
    }
    ProbeResult result{{}, {}, true};
    for (const std::string& anchor : probeAnchors()) {
        // A piece wider than the anchor counts; a partial one does not, so "415-555" alone leaves
        // "415-555-0136" missed.
        const bool found = std::any_of(pieces.begin(), pieces.end(),
                                       [&](const std::string& piece) { return piece.find(anchor) != std::string::npos; });
        (found ? result.found : result.missed).push_back(anchor);
    }
    return result;
}

}  // namespace Hushmark
