/*
 * Ties each gated feature to its text name and to its switch in a toggle set.
 */
#include "MarlowCore/FeatureToggles.hpp"

namespace marlow {

std::string_view rawValue(AssistFeature feature) {
    switch (feature) {
        case AssistFeature::proactive: return "proactive";
        case AssistFeature::correction: return "correction";
        case AssistFeature::completion: return "completion";
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer.
    return "";
}

std::optional<AssistFeature> assistFeature(std::string_view raw) {
    for (auto f : allAssistFeatures)
        if (rawValue(f) == raw) return f;
    return std::nullopt;
}

std::optional<bool>& FeatureToggles::operator[](AssistFeature feature) {
    switch (feature) {
        case AssistFeature::proactive: return proactive;
        case AssistFeature::correction: return correction;
        case AssistFeature::completion: break;
    }
    return completion;
}

const std::optional<bool>& FeatureToggles::operator[](AssistFeature feature) const {
    // The cast only borrows the other overload's choice of member; the result leaves as const.
    return const_cast<FeatureToggles&>(*this)[feature];
}

}  // namespace marlow
