#pragma once

namespace platform {

// The system appearance and the accessibility display settings the overlay honours.
struct AppearanceSettings {
    bool dark = false;
    bool reduceTransparency = false;
    bool increaseContrast = false;
    bool reduceMotion = false;
    bool operator==(const AppearanceSettings&) const = default;
};

class Appearance {
public:
    virtual ~Appearance() = default;
    virtual AppearanceSettings settings() = 0;
};

}  // namespace platform
