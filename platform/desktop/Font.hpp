#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct FontMetrics;
struct FontDescriptor;
enum class FontWeight;

// A font object: a face name at a point size. Only faces the platform knows can be made by name.
// Metrics and layout come from the installed desktop's font system (FontSystem).
struct Font {
    std::string fontName;
    double pointSize = 0;
    // Symbolic traits a document gave the face (the font manager's masks: italic 1, bold 2).
    std::uint32_t traits = 0;
    bool operator==(const Font&) const = default;

    static constexpr std::uint32_t italicTrait = 1;
    static constexpr std::uint32_t boldTrait = 2;

    static constexpr std::string_view systemFontName = ".AppleSystemUIFont";

    // The face of that name at that size; absent when no such face is installed or registered.
    static std::optional<Font> named(std::string_view name, double pointSize);
    static Font systemFont(double pointSize);
    static Font systemFont(double pointSize, FontWeight weight);
    // The face a descriptor asks for (its face name first, then its family and weight).
    static std::optional<Font> withDescriptor(const FontDescriptor& descriptor, double pointSize);

    // Makes a face known to this process (fonts shipped in the app's resources, faces of the
    // simulated desktop's applications).
    static void registerFontName(std::string name);
    static bool isAvailable(std::string_view name);
    // Registers the faces of a font file for this process; false when it is missing or no font.
    static bool registerFontFile(const std::filesystem::path& file);

    FontMetrics metrics() const;
    FontDescriptor descriptor() const;
    std::string familyName() const;
    double ascender() const;
    double descender() const;  // negative: below the baseline
    double leading() const;
    double capHeight() const;
};

}  // namespace platform
