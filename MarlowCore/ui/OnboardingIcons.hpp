#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MarlowCore/ui/BrandTheme.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/Layout.hpp"

namespace marlow::ui {

// Drawn marks: pictures defined in a design space (y down), fitted into their area without
// distortion, every part in one colour. Stroke widths are scaled apart from the path: the path is
// transformed first, then stroked with width × scale.
struct FitTransform {
    double scale = 1;
    double dx = 0;
    double dy = 0;
    platform::Point apply(platform::Point p) const { return {p.x * scale + dx, p.y * scale + dy}; }
    bool operator==(const FitTransform&) const = default;
};
// The design square of 100 units fitted and centred in an area.
FitTransform fitTransform(platform::Size area);

// A path in design units, emitted through a transform.
class DesignPath {
public:
    DesignPath& moveTo(platform::Point p);
    DesignPath& lineTo(platform::Point p);
    DesignPath& quadTo(platform::Point control, platform::Point end);
    // Degrees from the positive x axis, growing towards positive y, from start to end.
    DesignPath& arc(platform::Point centre, double radius, double startDegrees, double endDegrees);
    DesignPath& ellipse(platform::Rect rect);
    DesignPath& roundedRect(platform::Rect rect, double radius);
    DesignPath& close();
    void emit(platform::GraphicsContext& context, const FitTransform& transform) const;

private:
    struct Op {
        enum class Kind { move, line, cubic, close } kind;
        platform::Point a, b, c;
    };
    std::vector<Op> ops_;
    platform::Point current_;
    platform::Point start_;
};

struct MarkPart {
    enum class Kind { stroked, filled } kind = Kind::stroked;
    double width = 0;  // design units
    platform::GraphicsContext::LineCap cap = platform::GraphicsContext::LineCap::butt;
    platform::GraphicsContext::LineJoin join = platform::GraphicsContext::LineJoin::miter;
    DesignPath path;
};
using MarkParts = std::vector<MarkPart>;

// Draws the parts in order (the first at the back) through the transform.
void drawMark(platform::GraphicsContext& context, const MarkParts& parts, const FitTransform& transform,
              platform::Color color);

// The onboarding marks, in their design square.
namespace Marks {
MarkParts accessibility();
MarkParts download();
MarkParts sliders();
MarkParts person();
MarkParts check();
MarkParts wifiOff();
MarkParts cloudOff();
MarkParts alert();
}  // namespace Marks

inline constexpr platform::Color markErrorRed = colorHex(0xC0392B);

// A mark view framed to its square, drawing through the fit transform of its bounds.
class MarkView : public platform::LayoutView {
public:
    MarkView(MarkParts parts, double side, platform::Color color);
    platform::Size sizeThatFits(platform::ProposedSize) override { return {side_, side_}; }
    void draw(platform::GraphicsContext& context) override;
    platform::Color color() const { return color_; }

private:
    MarkParts parts_;
    double side_;
    platform::Color color_;
};

std::shared_ptr<MarkView> AccessibilityMark(platform::Color color = Brand::olive);
std::shared_ptr<MarkView> DownloadMark(platform::Color color = Brand::olive);
std::shared_ptr<MarkView> SlidersMark(platform::Color color = Brand::olive);
std::shared_ptr<MarkView> PersonMark(platform::Color color = Brand::olive);
std::shared_ptr<MarkView> CheckMark(platform::Color color = Brand::olive);
std::shared_ptr<MarkView> WifiOffMark(platform::Color color = markErrorRed);
std::shared_ptr<MarkView> CloudOffMark(platform::Color color = markErrorRed);
std::shared_ptr<MarkView> AlertMark(platform::Color color = markErrorRed);

// The 54-point tile with 14-point corners, its 1-point outline centred on its edge, and a glyph
// centred over it at the glyph's own size (not clipped).
platform::LayoutViewPtr GlyphTile(platform::Color fill, platform::Color border, platform::LayoutViewPtr glyph);

// The brand's eye: takes what it is offered and draws the 136 × 88 design centred in it, the
// path's own centre (70, 44) on the view's centre.
class EyeMark : public platform::LayoutView {
public:
    EyeMark(platform::Color color, double lineWidth) : color_(color), lineWidth_(lineWidth) {}
    platform::Size sizeThatFits(platform::ProposedSize proposal) override;
    void draw(platform::GraphicsContext& context) override;
    static FitTransform transform(platform::Size area);

private:
    platform::Color color_;
    double lineWidth_;
};

// A small screen with a recording dot, 30 × 22 points.
platform::LayoutViewPtr ScreenRecordingMark();

// The small set of the platform's symbols the windows use, drawn in their design square; an
// unknown name draws nothing and is logged once.
namespace SystemSymbols {
bool isKnown(const std::string& name);
// The symbol fitted in a square of `pointSize` (the symbol's font size).
platform::LayoutViewPtr image(const std::string& name, double pointSize, platform::Color color, bool bold = false);
}  // namespace SystemSymbols

// The 54-point tile heading an attention card: the brand's screen-recording mark for
// BrandSymbol::screenRecording (exactly), else the system symbol of that name at 30 points.
platform::LayoutViewPtr IconTile(const std::string& symbol);

}  // namespace marlow::ui
