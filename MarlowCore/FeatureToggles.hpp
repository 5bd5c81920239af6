#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace marlow {

// The gated features. Rephrasing is not one of them.
enum class AssistFeature { proactive, correction, completion };

inline constexpr std::array<AssistFeature, 3> allAssistFeatures{AssistFeature::proactive, AssistFeature::correction,
                                                                AssistFeature::completion};

// "proactive", "correction", "completion": the name in records and logs.
std::string_view rawValue(AssistFeature feature);
std::optional<AssistFeature> assistFeature(std::string_view rawValue);

// One optional switch per feature; an unset switch has no opinion and defers to the next rule.
struct FeatureToggles {
    // Each member has an initializer, so a designated initializer may name only the switches it sets.
    std::optional<bool> proactive{};
    std::optional<bool> correction{};
    std::optional<bool> completion{};

    std::optional<bool>& operator[](AssistFeature feature);
    const std::optional<bool>& operator[](AssistFeature feature) const;

    bool isEmpty() const { return !proactive && !correction && !completion; }
    bool operator==(const FeatureToggles&) const = default;
};

}  // namespace marlow
