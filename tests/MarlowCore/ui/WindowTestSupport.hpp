#pragma once
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "MarlowCore/ui/BrandButton.hpp"
#include "MarlowCore/ui/WindowSupport.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/Layout.hpp"
#include "platform/desktop/Window.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/sim/World.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "tests/MarlowCore/ui/KitTestSupport.hpp"

namespace marlow::ui::testing {

// Drives windows through the simulated desktop: clicks at views, keys, captures.
class WindowDriver {
public:
    WindowDriver(platform::sim::SimDesktop& desktop, platform::MockTimeTaskRunner& runner) : desktop_(desktop), runner_(runner) {}

    // A point of the window (top left, y down) in the accessibility space.
    platform::Point ax(const platform::Window& window, platform::Point p) const {
        const platform::Rect f = window.frame();
        const double top = desktop_.simWindowServer().screens().empty() ? 900 : desktop_.simWindowServer().screens().front().frame.maxY();
        return {f.minX() + p.x, top - f.maxY() + p.y};
    }
    // Lays out what changed, then clicks the centre of the view as the user would.
    bool clickView(const platform::Window& window, const platform::View& view) {
        settle();
        const platform::Rect r = view.frameInRoot();
        return desktop_.simWindowServer().click(ax(window, {r.minX() + r.size.width / 2, r.minY() + r.size.height / 2}));
    }
    bool clickAt(const platform::Window& window, platform::Point p) {
        settle();
        return desktop_.simWindowServer().click(ax(window, p));
    }
    // A point of the window (top left, y down) on the screen (origin bottom left, y up), where the
    // user's pointer events are.
    platform::Point screen(const platform::Window& window, platform::Point p) const {
        const platform::Rect f = window.frame();
        return {f.minX() + p.x, f.maxY() - p.y};
    }
    // The user's pointer moves to a point of the window, or over the middle of a view.
    void pointAt(const platform::Window& window, platform::Point p) {
        settle();
        desktop_.world().userEvent(platform::InputEvent::mouse(platform::InputEventType::mouseMoved, screen(window, p)));
        settle();
    }
    void pointAtView(const platform::Window& window, const platform::View& view) {
        settle();
        const platform::Rect r = view.frameInRoot();
        pointAt(window, {r.minX() + r.size.width / 2, r.minY() + r.size.height / 2});
    }
    // The pointer goes to the bare desktop at the bottom right of the screen.
    void pointAway() {
        desktop_.world().userEvent(platform::InputEvent::mouse(platform::InputEventType::mouseMoved, {1430, 10}));
        settle();
    }
    // The user's click (mouse down) at a point of the window, as the hardware delivers it.
    void userClick(const platform::Window& window, platform::Point p) {
        settle();
        desktop_.world().userEvent(platform::InputEvent::mouse(platform::InputEventType::leftMouseDown, screen(window, p)));
        settle();
    }
    void userClickView(const platform::Window& window, const platform::View& view) {
        settle();
        const platform::Rect r = view.frameInRoot();
        userClick(window, {r.minX() + r.size.width / 2, r.minY() + r.size.height / 2});
    }
    // Another application with one window at the top left of the screen, which the user can switch
    // to by clicking it.
    platform::sim::SimApplicationPtr otherApplication(const std::string& name, std::int32_t pid = 4242) {
        auto app = desktop_.world().addApplication({pid, "com.example." + name, name, std::nullopt});
        auto window = platform::sim::SimElement::make("AXWindow");
        window->setTitle(name);
        window->setFrame(platform::Rect::make(0, 30, 200, 200));
        app->addWindow(window);
        return app;
    }
    // A click into that window (accessibility space: top left, y down).
    void clickOtherApplication() {
        desktop_.world().userEvent(platform::InputEvent::mouse(platform::InputEventType::leftMouseDown, {100, 900 - 130}));
        settle();
    }
    // The button of the window's content with this label (the last one drawn on top wins).
    std::shared_ptr<BrandButton> button(const platform::Window& window, const std::string& label) {
        std::shared_ptr<BrandButton> found;
        forEachView(*window.contentView(), [&](platform::View& v) {
            if (auto* b = dynamic_cast<BrandButton*>(&v); b && b->label() == label && !hiddenUp(v))
                found = std::static_pointer_cast<BrandButton>(b->shared_from_this());
        });
        return found;
    }
    bool clickButton(const platform::Window& window, const std::string& label) {
        auto b = button(window, label);
        EXPECT_TRUE(b) << "no button " << label;
        return b && clickView(window, *b);
    }
    bool clickText(const platform::Window& window, const std::string& text) {
        auto v = findText(*window.contentView(), text);
        EXPECT_TRUE(v) << "no text " << text;
        return v && clickView(window, *v);
    }
    bool hasText(const platform::Window& window, const std::string& text) {
        auto v = findText(*window.contentView(), text);
        return v && !hiddenUp(*v);
    }
    void key(std::uint16_t code, std::uint64_t flags = 0, std::string characters = {}) {
        desktop_.world().userKey(code, flags, std::move(characters));
        settle();
    }
    void settle() { runner_.runUntilIdle(); }
    // The window as the window server draws it, at scale 2, saved for a look after the run.
    platform::Image capture(const platform::Window& window, const std::string& png = {}) {
        settle();
        window.panel().display();
        auto image = desktop_.simWindowServer().windowImage(window.panel().windowNumber(), 2);
        EXPECT_TRUE(image);
        if (image && !png.empty()) platform::PNG::write(*image, kitOutput(png));
        return image.value_or(platform::Image{});
    }

private:
    static bool hiddenUp(const platform::View& v) {
        for (const platform::View* p = &v; p;) {
            if (p->isHidden() || p->alpha() <= 0) return true;
            auto parent = p->superview();
            p = parent.get();
        }
        return false;
    }
    platform::sim::SimDesktop& desktop_;
    platform::MockTimeTaskRunner& runner_;
};

// The lines a window shows inside an area of its content (points), as read from a capture at
// scale 2: bands of rows with ink (pixels clearly darker than the light window), each with the
// leftmost and rightmost inked point.
struct InkLine {
    double top = 0, bottom = 0, left = 0, right = 0;
    double width() const { return right - left; }
    double centre() const { return (left + right) / 2; }
};
inline std::vector<InkLine> inkLines(const platform::Image& image, platform::Rect area) {
    std::vector<InkLine> lines;
    bool open = false;
    const int x0 = std::max(0, static_cast<int>(area.minX() * 2)), x1 = std::min(image.width, static_cast<int>(area.maxX() * 2));
    const int y0 = std::max(0, static_cast<int>(area.minY() * 2)), y1 = std::min(image.height, static_cast<int>(area.maxY() * 2));
    for (int y = y0; y < y1; ++y) {
        int left = -1, right = -1;
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            if (p[3] < 200 || (p[0] + p[1] + p[2]) / 3 > 190) continue;
            if (left < 0) left = x;
            right = x;
        }
        if (left < 0) {
            open = false;
            continue;
        }
        if (!open) lines.push_back({y / 2.0, y / 2.0, left / 2.0, (right + 1) / 2.0});
        open = true;
        InkLine& l = lines.back();
        l.bottom = (y + 1) / 2.0;
        l.left = std::min(l.left, left / 2.0);
        l.right = std::max(l.right, (right + 1) / 2.0);
    }
    return lines;
}

// A label the window draws on one line: its text view is laid out one line high, and the capture
// shows one line of ink from its top to `below` points under it (where a broken-off rest would be
// drawn), within its width and inside the window.
inline void expectOneLine(WindowDriver& driver, const platform::Window& window, const std::string& text, double below,
                          const std::string& where) {
    std::shared_ptr<platform::TextView> view;
    forEachView(*window.contentView(), [&](platform::View& v) {
        if (auto* t = dynamic_cast<platform::TextView*>(&v); t && !view && t->text() == text)
            view = std::static_pointer_cast<platform::TextView>(t->shared_from_this());
    });
    ASSERT_TRUE(view) << where << ": no label \"" << text << "\"";
    const platform::Image image = driver.capture(window);
    const platform::Rect r = view->frameInRoot();
    const double lineHeight = platform::Desktop::current()->fonts().metrics(view->font()).lineHeight();
    EXPECT_LT(r.size.height, lineHeight * 1.5) << where << ": \"" << text << "\" laid out " << r.size.height << " high";
    // Bands less than a point apart are one line: the faint tails of descenders and brackets.
    std::vector<InkLine> lines;
    for (const InkLine& band : inkLines(image, platform::Rect::make(r.minX() - 2, r.minY() - 1, r.size.width + 4, r.size.height + 1 + below))) {
        if (!lines.empty() && band.top - lines.back().bottom < 1) {
            InkLine& l = lines.back();
            l = {l.top, band.bottom, std::min(l.left, band.left), std::max(l.right, band.right)};
        } else {
            lines.push_back(band);
        }
    }
    std::ostringstream bands;
    for (const InkLine& l : lines) bands << " [" << l.left << "…" << l.right << " × " << l.top << "…" << l.bottom << "]";
    EXPECT_EQ(lines.size(), 1u) << where << ": \"" << text << "\" in " << r.minX() << "," << r.minY() << " " << r.size.width << "x"
                                << r.size.height << " drawn on " << lines.size() << " lines:" << bands.str();
    if (lines.empty()) return;
    EXPECT_LE(lines.back().bottom, r.maxY() + 1) << where << ": \"" << text << "\" drawn below its frame";
    EXPECT_LE(r.maxY(), window.contentView()->frame().size.height) << where << ": \"" << text << "\" outside the window";
}

// Every leaf view of a tree with its type, text or label, and frame in the window, leaving out
// what an overlay lays over its base and the clear layers (a tap area `clearWidth` wide or
// wider) that close a bubble: what must stay where it is when a bubble opens and closes.
inline std::vector<std::string> framesBesideOverlays(platform::View& root, double clearWidth) {
    std::vector<std::string> out;
    std::function<void(platform::View&)> walk = [&](platform::View& v) {
        if (auto* o = dynamic_cast<platform::OverlayView*>(&v)) {
            walk(*o->base());
            return;
        }
        if (dynamic_cast<TapArea*>(&v) && v.frame().size.width >= clearWidth) return;
        if (v.subviews().empty()) {
            std::ostringstream line;
            const platform::Rect f = v.frameInRoot();
            line << typeid(v).name();
            if (auto* t = dynamic_cast<platform::TextView*>(&v)) line << " \"" << t->text() << "\"";
            if (auto* b = dynamic_cast<BrandButton*>(&v)) line << " [" << b->label() << "]";
            line << " " << f.minX() << "," << f.minY() << " " << f.size.width << "x" << f.size.height;
            out.push_back(line.str());
        }
        for (const auto& child : std::vector(v.subviews())) walk(*child);
    };
    walk(root);
    return out;
}

// A colour sampled at rest, part-way into an animation started by `change`, and once it ended:
// the part-way sample is taken `into` seconds of the window's clock after the change.
struct AnimationSamples {
    RGB rest, partWay, end;
    // The part-way colour lies clearly between the two ends, in every channel that changes.
    bool between(int margin = 2) const {
        auto strictly = [margin](int a, int m, int b) {
            if (std::abs(a - b) <= 2 * margin) return std::abs(m - a) <= margin;
            return std::min(a, b) + margin <= m && m <= std::max(a, b) - margin;
        };
        return strictly(rest.r, partWay.r, end.r) && strictly(rest.g, partWay.g, end.g) && strictly(rest.b, partWay.b, end.b) &&
               (std::abs(rest.r - end.r) + std::abs(rest.g - end.g) + std::abs(rest.b - end.b)) > 2 * margin;
    }
};
inline std::ostream& operator<<(std::ostream& o, const RGB& c) { return o << "(" << c.r << "," << c.g << "," << c.b << ")"; }
inline std::ostream& operator<<(std::ostream& o, const AnimationSamples& s) {
    return o << "rest " << s.rest << ", part-way " << s.partWay << ", end " << s.end;
}
inline AnimationSamples sampleAnimation(platform::MockTimeTaskRunner& runner, const std::function<RGB()>& sample,
                                        const std::function<void()>& change, double into = 0.03) {
    AnimationSamples s;
    runner.fastForwardBy(platform::Seconds(0.5));
    s.rest = sample();
    change();
    runner.fastForwardBy(platform::Seconds(into));
    s.partWay = sample();
    runner.fastForwardBy(platform::Seconds(0.5));
    s.end = sample();
    return s;
}

}  // namespace marlow::ui::testing
