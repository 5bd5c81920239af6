#pragma once
#include <string>

#include "platform/desktop/Geometry.hpp"

namespace platform {

// A colour that resolves per appearance (the platform's dynamic and named colours). Views resolve
// it with their effective appearance when they draw.
struct DynamicColor {
    std::string name;
    Color light;
    Color dark;

    Color resolved(bool isDark) const { return isDark ? dark : light; }
    // The same colour at another opacity (multiplied), under a new name.
    DynamicColor withAlpha(double alpha, std::string newName = {}) const {
        return DynamicColor{newName.empty() ? name : std::move(newName), Color{light.red, light.green, light.blue, light.alpha * alpha},
                            Color{dark.red, dark.green, dark.blue, dark.alpha * alpha}};
    }
    static DynamicColor fixed(Color color, std::string name = {}) { return DynamicColor{std::move(name), color, color}; }
    bool operator==(const DynamicColor&) const = default;
};

// The system colours the overlay uses, with the platform's light and dark values.
namespace SystemColor {
inline DynamicColor label() { return {"labelColor", {0, 0, 0, 0.85}, {1, 1, 1, 0.85}}; }
inline DynamicColor secondaryLabel() { return {"secondaryLabelColor", {0, 0, 0, 0.5}, {1, 1, 1, 0.55}}; }
inline DynamicColor tertiaryLabel() { return {"tertiaryLabelColor", {0, 0, 0, 0.26}, {1, 1, 1, 0.25}}; }
inline DynamicColor separator() { return {"separatorColor", {0, 0, 0, 0.1}, {1, 1, 1, 0.1}}; }
inline DynamicColor windowBackground() {
    return {"windowBackgroundColor", {0.925, 0.925, 0.925, 1}, {0.196, 0.196, 0.196, 1}};
}
inline DynamicColor red() { return {"systemRedColor", {1, 0.231, 0.188, 1}, {1, 0.271, 0.227, 1}}; }
inline DynamicColor clear() { return {"clearColor", {0, 0, 0, 0}, {0, 0, 0, 0}}; }
}  // namespace SystemColor

}  // namespace platform
