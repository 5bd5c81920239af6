/*
 * Draws the onboarding and system-symbol icons as vector paths in a design square of 100 units.
 * DesignPath records moves, lines and cubics, a MarkPart adds how its path is painted, and
 * drawMark replays the parts through a FitTransform that scales and centres them in the view.
 * Icons are looked up by name or built by a mark function, then wrapped in a view, optionally on a
 * bordered tile. Parts are painted in list order, so later ones cover earlier ones.
 */
#include "MarlowCore/ui/OnboardingIcons.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "MarlowCore/ui/BrandSymbol.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::ui {

using platform::GraphicsContext;
using platform::Point;
using platform::Rect;
using platform::Size;
using Cap = GraphicsContext::LineCap;
using Join = GraphicsContext::LineJoin;

// The shorter side sets the scale and the spare length is split evenly: an area of 200 × 100 gives
// scale 1 and offsets 50 and 0.
FitTransform fitTransform(Size area) {
    const double s = std::min(area.width, area.height) / 100.0;
    return FitTransform{s, (area.width - 100 * s) / 2, (area.height - 100 * s) / 2};
}

DesignPath& DesignPath::moveTo(Point p) {
    ops_.push_back({Op::Kind::move, p, {}, {}});
    // The start is remembered as well, because close() returns the current point to it.
    current_ = start_ = p;
    return *this;
}

DesignPath& DesignPath::lineTo(Point p) {
    ops_.push_back({Op::Kind::line, p, {}, {}});
    current_ = p;
    return *this;
}

// Starts from current_, so a point must have been set before. From (30, 64) with control (27, 47)
// and end (41, 44), the cubic controls are about (28, 52.7) and (31.7, 46).
DesignPath& DesignPath::quadTo(Point q, Point end) {
    // The cubic with the same curve: controls two thirds of the way to the quadratic's control.
    Point c1{current_.x + 2.0 / 3.0 * (q.x - current_.x), current_.y + 2.0 / 3.0 * (q.y - current_.y)};
    Point c2{end.x + 2.0 / 3.0 * (q.x - end.x), end.y + 2.0 / 3.0 * (q.y - end.y)};
    ops_.push_back({Op::Kind::cubic, c1, c2, end});
    current_ = end;
    return *this;
}

// Angles are in degrees and grow from +x towards +y. An end below the start is raised by whole
// turns, so the sweep is never negative; an end above 360 is accepted as it is.
DesignPath& DesignPath::arc(Point centre, double radius, double startDegrees, double endDegrees) {
    while (endDegrees < startDegrees) endDegrees += 360;
    const double total = (endDegrees - startDegrees) * M_PI / 180.0;
    // One cubic covers at most a quarter turn, which keeps the error small. A sweep of 91.16
    // degrees takes two; the 1e-9 keeps an exact 90 from becoming two through rounding, and the
    // minimum of one avoids dividing by zero on an empty sweep.
    const int segments = std::max(1, static_cast<int>(std::ceil(total / (M_PI / 2) - 1e-9)));
    const double step = total / segments;
    double a = startDegrees * M_PI / 180.0;
    Point first{centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)};
    // On a path that already has operations, the arc is joined to it by a straight line, which has
    // no length when the current point is already the arc's start.
    if (ops_.empty()) {
        moveTo(first);
    } else {
        lineTo(first);
    }
    // Length of the control handles as a fraction of the radius; a quarter turn gives about
    // 0.5523, the constant ellipse() uses.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < segments; ++i) {
        const double b = a + step;
        Point p0{centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)};
        Point p3{centre.x + radius * std::cos(b), centre.y + radius * std::sin(b)};
        // Each handle lies along the circle's tangent at its end, so neighbouring segments meet
        // without a corner.
        Point c1{p0.x - k * radius * std::sin(a), p0.y + k * radius * std::cos(a)};
        Point c2{p3.x + k * radius * std::sin(b), p3.y - k * radius * std::cos(b)};
        ops_.push_back({Op::Kind::cubic, c1, c2, p3});
        current_ = p3;
        a = b;
    }
    return *this;
}

DesignPath& DesignPath::ellipse(Rect r) {
    const double cx = r.origin.x + r.size.width / 2, cy = r.origin.y + r.size.height / 2;
    const double rx = r.size.width / 2, ry = r.size.height / 2, k = 0.5522847498;
    // The four quarters run from the rightmost point back to it. They are pushed without updating
    // current_, which stays correct because they end where this move began and close() resets it
    // to that point.
    moveTo({cx + rx, cy});
    ops_.push_back({Op::Kind::cubic, {cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry}});
    ops_.push_back({Op::Kind::cubic, {cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy}});
    ops_.push_back({Op::Kind::cubic, {cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry}});
    ops_.push_back({Op::Kind::cubic, {cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy}});
    return close();
}

// The radius must not exceed half the shorter side, or the straight edges would run backwards.
// Each edge ends where the next arc begins, so the joining lines inside arc() have no length. For
// x from 18 to 68 and radius 8, the first edge runs from 26 to 60.
DesignPath& DesignPath::roundedRect(Rect r, double radius) {
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    moveTo({x0 + radius, y0});
    lineTo({x1 - radius, y0});
    arc({x1 - radius, y0 + radius}, radius, 270, 360);
    lineTo({x1, y1 - radius});
    arc({x1 - radius, y1 - radius}, radius, 0, 90);
    lineTo({x0 + radius, y1});
    arc({x0 + radius, y1 - radius}, radius, 90, 180);
    lineTo({x0, y0 + radius});
    arc({x0 + radius, y0 + radius}, radius, 180, 270);
    return close();
}

DesignPath& DesignPath::close() {
    ops_.push_back({Op::Kind::close, {}, {}, {}});
    current_ = start_;
    return *this;
}

void DesignPath::emit(GraphicsContext& c, const FitTransform& t) const {
    for (const Op& op : ops_) {
        switch (op.kind) {
        case Op::Kind::move: c.moveTo(t.apply(op.a)); break;
        case Op::Kind::line: c.lineTo(t.apply(op.a)); break;
        // For a cubic, a and b are the controls and c the end point; moves and lines use a alone.
        case Op::Kind::cubic: c.curveTo(t.apply(op.a), t.apply(op.b), t.apply(op.c)); break;
        case Op::Kind::close: c.closePath(); break;
        }
    }
}

void drawMark(GraphicsContext& c, const MarkParts& parts, const FitTransform& t, platform::Color color) {
    for (const MarkPart& part : parts) {
        // Line settings are restored after each part, so neither the next part nor the caller
        // inherits them.
        c.save();
        c.beginPath();
        part.path.emit(c, t);
        if (part.kind == MarkPart::Kind::filled) {
            c.fillPath(color);
        } else {
            // Widths are in design units too: 8 units on a 34-point mark become 2.72 points.
            c.setLineWidth(part.width * t.scale);
            c.setLineCap(part.cap);
            c.setLineJoin(part.join);
            // Clears a dash pattern the caller may have left in the context.
            c.setLineDash({});
            c.strokePath(color);
        }
        c.restore();
    }
}

namespace {

MarkPart strokedPart(double width, Cap cap, Join join, DesignPath path) {
    return MarkPart{MarkPart::Kind::stroked, width, cap, join, std::move(path)};
}
MarkPart filledCircle(Rect rect) {
    DesignPath p;
    p.ellipse(rect);
    // Width, cap and join have no effect here, since drawMark reads them for strokes alone.
    return MarkPart{MarkPart::Kind::filled, 0, Cap::butt, Join::miter, std::move(p)};
}
// Each inner list becomes a separate open polyline. It must hold at least one point, because
// front() on an empty vector is undefined.
DesignPath segments(std::initializer_list<std::vector<Point>> lines) {
    DesignPath p;
    for (const auto& line : lines) {
        p.moveTo(line.front());
        for (std::size_t i = 1; i < line.size(); ++i) p.lineTo(line[i]);
    }
    return p;
}
DesignPath circle(Rect rect) {
    DesignPath p;
    p.ellipse(rect);
    return p;
}

}  // namespace

namespace Marks {

MarkParts accessibility() {
    return {strokedPart(5, Cap::butt, Join::miter, circle({{17, 17}, {66, 66}})), filledCircle({{43.5, 22.5}, {13, 13}}),
            strokedPart(5.5, Cap::round, Join::miter, segments({{{27, 42}, {73, 42}}})),
            strokedPart(5.5, Cap::round, Join::round,
                        segments({{{50, 39}, {50, 56}}, {{50, 56}, {40, 72}}, {{50, 56}, {60, 72}}}))};
}

MarkParts download() {
    return {strokedPart(8, Cap::round, Join::round,
                        segments({{{50, 20}, {50, 58}}, {{33, 44}, {50, 61}, {67, 44}}, {{28, 74}, {72, 74}}}))};
}

MarkParts sliders() {
    return {strokedPart(6, Cap::round, Join::miter,
                        segments({{{18, 36}, {50, 36}}, {{76, 36}, {82, 36}}, {{18, 64}, {24, 64}}, {{50, 64}, {82, 64}}})),
            strokedPart(5.5, Cap::butt, Join::miter, circle({{54, 27}, {18, 18}})),
            strokedPart(5.5, Cap::butt, Join::miter, circle({{28, 55}, {18, 18}}))};
}

MarkParts person() {
    DesignPath shoulders;
    // The move lands on the arc's own start, 50 - 23 = 27, so no extra line shows.
    shoulders.moveTo({27, 79}).arc({50, 79}, 23, 180, 360);
    return {strokedPart(6, Cap::butt, Join::miter, circle({{37, 22}, {26, 26}})),
            strokedPart(6, Cap::round, Join::miter, std::move(shoulders))};
}

MarkParts check() { return {strokedPart(9, Cap::round, Join::round, segments({{{23, 53}, {42, 72}, {79, 31}}}))}; }

MarkParts wifiOff() {
    DesignPath outer, inner;
    // Both sweeps are centred on 270 degrees, which makes them arches above their centres. The
    // paths are empty, so arc() begins them with a move.
    outer.arc({50, 71.6}, 28, 224.42, 315.58);
    inner.arc({50, 73.8}, 14, 224.42, 315.58);
    return {strokedPart(7, Cap::round, Join::miter, std::move(outer)),
            strokedPart(7, Cap::round, Join::miter, std::move(inner)), filledCircle({{46.5, 73.5}, {7, 7}}),
            strokedPart(7, Cap::round, Join::miter, segments({{{22, 24}, {80, 84}}}))};
}

MarkParts cloudOff() {
    DesignPath cloud;
    cloud.moveTo({30, 64}).quadTo({27, 47}, {41, 44}).quadTo({50, 29}, {62, 43}).quadTo({77, 47}, {72, 64}).lineTo({30, 64});
    return {strokedPart(6, Cap::round, Join::round, std::move(cloud)),
            strokedPart(7, Cap::round, Join::miter, segments({{{24, 24}, {80, 82}}}))};
}

MarkParts alert() {
    DesignPath triangle;
    triangle.moveTo({50, 22}).lineTo({82, 76}).lineTo({18, 76}).close();
    return {strokedPart(7, Cap::round, Join::round, std::move(triangle)),
            strokedPart(7, Cap::round, Join::miter, segments({{{50, 43}, {50, 60}}})), filledCircle({{46.5, 66}, {7, 7}})};
}

}  // namespace Marks

MarkView::MarkView(MarkParts parts, double side, platform::Color color)
    : parts_(std::move(parts)), side_(side), color_(color) {}

// The drawing follows the bounds the view was given, not side_, so a view placed larger scales its
// strokes as well.
void MarkView::draw(GraphicsContext& context) { drawMark(context, parts_, fitTransform(bounds().size), color_); }

std::shared_ptr<MarkView> AccessibilityMark(platform::Color c) { return std::make_shared<MarkView>(Marks::accessibility(), 36, c); }
std::shared_ptr<MarkView> DownloadMark(platform::Color c) { return std::make_shared<MarkView>(Marks::download(), 34, c); }
std::shared_ptr<MarkView> SlidersMark(platform::Color c) { return std::make_shared<MarkView>(Marks::sliders(), 34, c); }
std::shared_ptr<MarkView> PersonMark(platform::Color c) { return std::make_shared<MarkView>(Marks::person(), 32, c); }
std::shared_ptr<MarkView> CheckMark(platform::Color c) { return std::make_shared<MarkView>(Marks::check(), 36, c); }
std::shared_ptr<MarkView> WifiOffMark(platform::Color c) { return std::make_shared<MarkView>(Marks::wifiOff(), 34, c); }
std::shared_ptr<MarkView> CloudOffMark(platform::Color c) { return std::make_shared<MarkView>(Marks::cloudOff(), 34, c); }
std::shared_ptr<MarkView> AlertMark(platform::Color c) { return std::make_shared<MarkView>(Marks::alert(), 34, c); }

namespace {

// A fixed square tile with a glyph centred over it at the glyph's own size, never clipped.
class TileView : public platform::LayoutView {
public:
    TileView(platform::Color fill, platform::Color border, double borderWidth, platform::LayoutViewPtr glyph)
        : fill_(fill), border_(border), borderWidth_(borderWidth), glyph_(std::move(glyph)) {
        // A tile may have no glyph; it then draws just its fill and border.
        if (glyph_) adopt(glyph_);
    }
    Size sizeThatFits(platform::ProposedSize) override { return {54, 54}; }
    void placeChildren() override {
        if (!glyph_) return;
        Size s = glyph_->fittingSize();
        // A 30 × 22 glyph lands at (12, 16). One larger than the tile gets a negative origin and
        // overhangs equally on both sides.
        glyph_->place(Rect{{(54 - s.width) / 2, (54 - s.height) / 2}, s});
    }
    void draw(GraphicsContext& c) override {
        c.beginPath();
        platform::addContinuousRoundedRect(c, bounds(), 14);
        c.fillPath(fill_);
        c.save();
        c.setLineWidth(borderWidth_);
        c.setLineCap(Cap::butt);
        c.setLineJoin(Join::miter);
        // The outline is built again for the border, whose stroke is centred on the edge and so
        // extends half its width outside the bounds.
        c.beginPath();
        platform::addContinuousRoundedRect(c, bounds(), 14);
        c.strokePath(border_);
        c.restore();
    }

private:
    platform::Color fill_, border_;
    double borderWidth_;
    platform::LayoutViewPtr glyph_;
};

class ScreenRecordingMarkView : public platform::LayoutView {
public:
    Size sizeThatFits(platform::ProposedSize) override { return {30, 22}; }
    void draw(GraphicsContext& c) override {
        // The border lies inside the edge: the outline inset by half the line.
        c.save();
        c.setLineWidth(2.5);
        c.beginPath();
        // The line's full width comes off each side, 30 - 2.5 = 27.5 and 22 - 2.5 = 19.5, and half
        // of it off the radius, so the outer edge of the stroke keeps a radius of 4.
        platform::addContinuousRoundedRect(c, Rect{{1.25, 1.25}, {27.5, 19.5}}, 4 - 1.25);
        c.strokePath(Brand::olive);
        c.restore();
        c.beginPath();
        c.addEllipse(Rect{{4, 4}, {6, 6}});
        c.fillPath(Brand::warn);
    }
};

}  // namespace

platform::LayoutViewPtr GlyphTile(platform::Color fill, platform::Color border, platform::LayoutViewPtr glyph) {
    return std::make_shared<TileView>(fill, border, 1, std::move(glyph));
}

Size EyeMark::sizeThatFits(platform::ProposedSize p) {
    // Each dimension falls back separately: an absent or infinite width becomes 136 and such a
    // height 88, while a finite proposal is taken as it is.
    return {p.width && std::isfinite(*p.width) ? *p.width : 136, p.height && std::isfinite(*p.height) ? *p.height : 88};
}

// Fits a 136 × 88 design area instead of the 100-unit square. At 272 × 88 the scale is 1 and the x
// offset 68 - 2 = 66, which puts x = 70 at 136, the middle.
FitTransform EyeMark::transform(Size area) {
    const double s = std::min(area.height / 88, area.width / 136);
    // The -2 s puts the path's own centre (70, 44) on the centre of the view.
    return FitTransform{s, (area.width - 136 * s) / 2 - 2 * s, (area.height - 88 * s) / 2};
}

void EyeMark::draw(GraphicsContext& c) {
    DesignPath eye;
    // The lids do not reach their control points: halfway along, the upper curve is at y = 25 and
    // the lower at y = 63.
    eye.moveTo({10, 44}).quadTo({70, 6}, {130, 44}).quadTo({70, 82}, {10, 44}).close();
    MarkParts parts{strokedPart(lineWidth_, Cap::round, Join::round, std::move(eye))};
    drawMark(c, parts, transform(bounds().size), color_);
}

platform::LayoutViewPtr ScreenRecordingMark() { return std::make_shared<ScreenRecordingMarkView>(); }

namespace SystemSymbols {

namespace {

const platform::Log& symbolsLog() {
    static const platform::Log log("symbols");
    return log;
}

// Returns nothing for an unknown name. The weight affects the checkmark alone, whose stroke goes
// from 10 to 12.5 units when bold.
std::optional<MarkParts> partsFor(const std::string& name, double weight) {
    using P = Point;
    if (name == "checkmark") return MarkParts{strokedPart(10 * weight, Cap::round, Join::round, segments({{P{20, 54}, P{40, 74}, P{80, 28}}}))};
    if (name == "accessibility") return Marks::accessibility();
    if (name == "exclamationmark.triangle") return Marks::alert();
    if (name == "person.crop.circle") {
        DesignPath shoulders;
        // The arc starts near (26.4, 73), so the line from this move adds a short, almost vertical
        // edge on the left; the right side has none.
        shoulders.moveTo({26, 80}).arc({50, 84}, 26, 205, 335);
        return MarkParts{strokedPart(6, Cap::butt, Join::miter, circle({{8, 8}, {84, 84}})),
                         strokedPart(6, Cap::butt, Join::miter, circle({{37, 24}, {26, 26}})),
                         strokedPart(6, Cap::round, Join::round, std::move(shoulders))};
    }
    if (name == "pause.circle") {
        return MarkParts{strokedPart(6, Cap::butt, Join::miter, circle({{8, 8}, {84, 84}})),
                         strokedPart(7, Cap::round, Join::miter, segments({{P{41, 34}, P{41, 66}}, {P{59, 34}, P{59, 66}}}))};
    }
    if (name == "clock") {
        return MarkParts{strokedPart(6, Cap::butt, Join::miter, circle({{8, 8}, {84, 84}})),
                         strokedPart(6, Cap::round, Join::round, segments({{P{50, 26}, P{50, 50}, P{66, 60}}}))};
    }
    if (name == "doc.on.doc") {
        DesignPath back, front;
        back.roundedRect({{18, 10}, {50, 62}}, 8);
        front.roundedRect({{34, 28}, {50, 62}}, 8);
        return MarkParts{strokedPart(6, Cap::butt, Join::miter, std::move(back)),
                         strokedPart(6, Cap::butt, Join::miter, std::move(front))};
    }
    if (name == "gearshape") {
        DesignPath teeth;
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            // Eight spokes 45 degrees apart run from radius 30, the middle of the outer ring's
            // stroke, to 42. The move before each keeps them from being joined.
            teeth.moveTo({50 + 30 * std::cos(a), 50 + 30 * std::sin(a)}).lineTo({50 + 42 * std::cos(a), 50 + 42 * std::sin(a)});
        }
        return MarkParts{strokedPart(6, Cap::butt, Join::miter, circle({{20, 20}, {60, 60}})),
                         strokedPart(10, Cap::round, Join::miter, std::move(teeth)),
                         strokedPart(6, Cap::butt, Join::miter, circle({{38, 38}, {24, 24}}))};
    }
    if (name == "arrow.clockwise") {
        DesignPath ring;
        // An end of 600 carries the sweep past 360 for 300 degrees in all, leaving a 60-degree gap
        // at the top, with the arrowhead at its right end.
        ring.arc({50, 52}, 32, 300, 600);
        return MarkParts{strokedPart(7, Cap::round, Join::round, std::move(ring)),
                         strokedPart(7, Cap::round, Join::round, segments({{P{58, 10}, P{68, 24}, P{52, 32}}}))};
    }
    if (name == "arrow.up.right") {
        return MarkParts{strokedPart(8, Cap::round, Join::round, segments({{P{24, 76}, P{74, 26}}, {P{36, 26}, P{74, 26}, P{74, 64}}}))};
    }
    return std::nullopt;
}

class SymbolView : public platform::LayoutView {
public:
    SymbolView(std::optional<MarkParts> parts, double side, platform::Color color)
        : parts_(std::move(parts)), side_(side), color_(color) {}
    Size sizeThatFits(platform::ProposedSize) override { return {side_, side_}; }
    void draw(GraphicsContext& c) override {
        // An unknown symbol draws nothing but still takes its square, so the layout around it is
        // unchanged.
        if (parts_) drawMark(c, *parts_, fitTransform(bounds().size), color_);
    }

private:
    std::optional<MarkParts> parts_;
    double side_;
    platform::Color color_;
};

}  // namespace

// Builds the drawing and discards it; the weight passed does not matter, as it never decides
// whether a name is found.
bool isKnown(const std::string& name) { return partsFor(name, 1).has_value(); }

platform::LayoutViewPtr image(const std::string& name, double pointSize, platform::Color color, bool bold) {
    auto parts = partsFor(name, bold ? 1.25 : 1.0);
    if (!parts) {
        static std::mutex mutex;
        static std::set<std::string> logged;
        // The set is shared by all calls, so the lock covers it if views are built on several
        // threads. insert() reports true for a new name alone, which limits the log to one line
        // per name.
        std::lock_guard lock(mutex);
        if (logged.insert(name).second) symbolsLog().error("no drawing for system symbol %{public}s", name);
    }
    auto symbol = std::make_shared<SymbolView>(std::move(parts), pointSize, color);
    symbol->setAccessibilityRole("AXImage");
    return symbol;
}

}  // namespace SystemSymbols

platform::LayoutViewPtr IconTile(const std::string& symbol) {
    // The screen recording glyph has its own view because it uses two colours, while a symbol view
    // paints all its parts in one.
    platform::LayoutViewPtr glyph = symbol == BrandSymbol::screenRecording
                                        ? ScreenRecordingMark()
                                        : SystemSymbols::image(symbol, 30, Brand::olive);
    return std::make_shared<TileView>(Brand::tileBg, withAlpha(Brand::olive, 0.25), 1, std::move(glyph));
}

}  // namespace marlow::ui
