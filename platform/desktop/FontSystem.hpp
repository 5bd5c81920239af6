#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Font.hpp"
#include "platform/desktop/Geometry.hpp"

namespace platform {

// Vertical metrics of a font at its size, in points, as the platform reports them: the descender
// is negative (below the baseline); leading is the extra space between lines.
struct FontMetrics {
    double ascender = 0;
    double descender = 0;
    double leading = 0;
    double capHeight = 0;
    double xHeight = 0;
    // ascender − descender + leading.
    double lineHeight() const { return ascender - descender + leading; }
    bool operator==(const FontMetrics&) const = default;
};

// One laid-out line: the UTF-16 range of the text it shows (trailing spaces and its line break
// included), where its baseline starts (points from the top left of the layout box, y down), its
// typographic width, and the x offset of every UTF-16 index from the line's start to its end.
struct TextLine {
    Range range;
    Point origin;
    double width = 0;
    double ascent = 0;
    double descent = 0;  // positive: distance below the baseline
    std::vector<double> offsets;  // offsets[i] = x of index range.location + i; size range.length + 1

    double top() const { return origin.y - ascent; }
    double bottom() const { return origin.y + descent; }
    // The x offset of a UTF-16 index (clamped into the line).
    double xOffset(std::int64_t index) const {
        if (offsets.empty()) return 0;
        const std::int64_t i = index - range.location;
        if (i <= 0) return offsets.front();
        if (i >= static_cast<std::int64_t>(offsets.size())) return offsets.back();
        return offsets[static_cast<std::size_t>(i)];
    }
    bool contains(std::int64_t index) const { return index >= range.location && index < range.end(); }
};

// A text laid out in one font, wrapped at a width (words first, characters when a word is wider).
struct TextLayout {
    std::vector<TextLine> lines;
    Size size;                 // width: the widest line; height: bottom of the last line
    std::int64_t length16 = 0; // UTF-16 length of the text

    // The line showing a UTF-16 index (the last line for the end of the text); null without lines.
    const TextLine* lineFor(std::int64_t index) const {
        for (const auto& line : lines)
            if (line.contains(index)) return &line;
        return lines.empty() ? nullptr : &lines.back();
    }
};

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

// How lines sit in the width they are wrapped at (without a width: in the widest line).
enum class TextAlignment { leading, center, trailing };

// What a text is laid out with besides its font: the alignment of its lines, extra space between
// lines and after every character (tracking; negative tightens), OpenType features of the face in
// CSS syntax ("tnum" for digits of one width), and UTF-16 ranges set in another weight of the
// face's family.
struct TextStyle {
    struct WeightRun {
        Range range;
        FontWeight weight = FontWeight::regular;
        bool operator==(const WeightRun&) const = default;
    };
    TextAlignment alignment = TextAlignment::leading;
    double lineSpacing = 0;
    double tracking = 0;
    std::string fontFeatures{};
    std::vector<WeightRun> weightRuns{};
    bool operator==(const TextStyle&) const = default;
};

// What a font is asked for by: a family and a weight, or an exact face name.
struct FontDescriptor {
    std::optional<std::string> fontName;
    std::optional<std::string> familyName;
    FontWeight weight = FontWeight::regular;
    bool italic = false;
    bool operator==(const FontDescriptor&) const = default;
};

// Fonts and text layout of this machine: faces by name (PostScript name, full name or family),
// the system font, metrics, process-scope registration of font files, and layout with the same
// engine that draws (GraphicsContext::drawText), so measured and drawn lines agree.
class FontSystem {
public:
    enum class RegistrationError { fileMissing, notAFont };

    virtual ~FontSystem() = default;

    virtual bool fontExists(std::string_view name) = 0;
    // The face of that name at that size; absent when no installed or registered face has it.
    virtual std::optional<Font> font(std::string_view name, double pointSize) = 0;
    virtual std::optional<Font> font(const FontDescriptor& descriptor, double pointSize) = 0;
    virtual Font systemFont(double pointSize, FontWeight weight = FontWeight::regular) = 0;
    // The descriptor a font was made from (family and weight of its face).
    virtual FontDescriptor descriptor(const Font& font) = 0;
    virtual std::string familyName(const Font& font) = 0;
    virtual FontMetrics metrics(const Font& font) = 0;

    // Makes the faces of a .ttf/.otf file known to this process; answers their family names.
    virtual std::expected<std::vector<std::string>, RegistrationError> registerFontFile(const std::filesystem::path& file) = 0;

    // Lays out the text wrapped at maxWidth; absent: one line per paragraph; 1 at least. Line
    // origins carry the style's alignment.
    virtual TextLayout layout(std::string_view text, const Font& font, std::optional<double> maxWidth = std::nullopt,
                              const TextStyle& style = {}) = 0;
    // The typographic width of the text as one line.
    virtual double lineWidth(std::string_view text, const Font& font) = 0;
};

}  // namespace platform
