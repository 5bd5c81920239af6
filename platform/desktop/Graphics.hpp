#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Font.hpp"
#include "platform/desktop/Geometry.hpp"
#include "platform/desktop/Image.hpp"

namespace platform {

struct TextStyle;

// Immediate-mode drawing into a bitmap, in points with the origin at the top left and y growing
// downwards (what views and windows draw with). A context made for a size in points at a scale
// has width × scale by height × scale pixels; everything drawn is scaled, so text is as sharp as
// the scale allows. State (transform, clip, alpha, line style) is saved and restored in pairs.
class GraphicsContext {
public:
    enum class LineCap { butt, round, square };
    enum class LineJoin { miter, round, bevel };

    virtual ~GraphicsContext() = default;

    // A transparent bitmap of `size` points at `scale` pixels per point.
    static std::unique_ptr<GraphicsContext> make(Size size, double scale = 1);

    virtual Size size() const = 0;
    virtual double scale() const = 0;

    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void translate(double dx, double dy) = 0;
    // Multiplies the opacity of everything drawn until the matching restore.
    virtual void setAlpha(double alpha) = 0;
    virtual void clip(Rect rect) = 0;
    virtual void clipRoundedRect(Rect rect, double radius) = 0;

    // Paths: straight lines, cubic béziers, rectangles with rounded corners, ellipses.
    virtual void beginPath() = 0;
    virtual void moveTo(Point p) = 0;
    virtual void lineTo(Point p) = 0;
    virtual void curveTo(Point control1, Point control2, Point end) = 0;
    virtual void closePath() = 0;
    virtual void addRect(Rect rect) = 0;
    virtual void addRoundedRect(Rect rect, double radius) = 0;
    virtual void addEllipse(Rect rect) = 0;

    virtual void setLineWidth(double width) = 0;
    // Dash lengths in points, alternating on and off; empty: a solid line.
    virtual void setLineDash(std::vector<double> lengths, double phase = 0) = 0;
    virtual void setLineCap(LineCap cap) = 0;
    virtual void setLineJoin(LineJoin join) = 0;

    // Fill or stroke the current path (and clear it).
    virtual void fillPath(Color color) = 0;
    virtual void strokePath(Color color) = 0;
    // Fills the current path with a linear gradient between two points through colour stops
    // (location 0…1, colour).
    virtual void fillPathWithLinearGradient(Point start, Point end, const std::vector<std::pair<double, Color>>& stops) = 0;
    // Fills the current path blurred as a shadow of that radius is (a Gaussian of deviation
    // radius / 2), and clears it; contexts that cannot blur fill it sharp.
    virtual void fillPathBlurred(Color color, double radius) {
        (void)radius;
        fillPath(color);
    }

    void fillRect(Rect rect, Color color) {
        beginPath();
        addRect(rect);
        fillPath(color);
    }
    void strokeRect(Rect rect, Color color, double width) {
        setLineWidth(width);
        beginPath();
        addRect(rect);
        strokePath(color);
    }
    // Replaces the pixels of the rectangle with the colour (transparent clears).
    virtual void clearRect(Rect rect, Color color = Color{0, 0, 0, 0}) = 0;

    // Text laid out with the font system (the same engine that measures it): one line at a
    // baseline origin, or wrapped at maxWidth with the top of the first line at `origin`.
    virtual void drawText(const std::string& text, const Font& font, Color color, Point baselineOrigin) = 0;
    // `colorRuns` recolour UTF-16 ranges of the text (later runs win where they overlap).
    struct ColorRun {
        Range range;
        Color color;
    };
    virtual void drawWrappedText(const std::string& text, const Font& font, Color color, Point topLeft, double maxWidth,
                                 const std::vector<ColorRun>& colorRuns = {}) = 0;
    // Text laid out with a style (FontSystem::layout with the same arguments): wrapped at maxWidth
    // (absent: one line per paragraph) with the top of the layout box at `topLeft`. Contexts that
    // cannot style text draw it plainly.
    virtual void drawStyledText(const std::string& text, const Font& font, Color color, Point topLeft,
                                std::optional<double> maxWidth, const TextStyle& style,
                                const std::vector<ColorRun>& colorRuns = {}) {
        (void)style;
        drawWrappedText(text, font, color, topLeft, maxWidth.value_or(1e9), colorRuns);
    }

    // Draws an image scaled into the rectangle.
    virtual void drawImage(const Image& image, Rect destination) = 0;

    // The pixels drawn so far.
    virtual Image image() const = 0;
    // The same into `into`, whose buffer is reused when it is large enough: a picture taken again
    // and again (a capture at every render) does not allocate each time.
    virtual void copyImage(Image& into) const { into = image(); }
};

}  // namespace platform
