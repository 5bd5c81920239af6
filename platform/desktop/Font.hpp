#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A font object: a face name at a point size. Only faces the platform knows can be made by name.
struct Font {
    std::string fontName;
    double pointSize = 0;
    bool operator==(const Font&) const = default;

    static constexpr std::string_view systemFontName = ".AppleSystemUIFont";

    // The face of that name at that size; absent when no such face is installed or registered.
    static std::optional<Font> named(std::string_view name, double pointSize);
    static Font systemFont(double pointSize);

    // Makes a face known to this process (fonts shipped in the app's resources, faces of the
    // simulated desktop's applications).
    static void registerFontName(std::string name);
    static bool isAvailable(std::string_view name);
};

}  // namespace platform
