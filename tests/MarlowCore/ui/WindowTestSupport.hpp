#pragma once
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarlowCore/ui/BrandButton.hpp"
#include "MarlowCore/ui/WindowSupport.hpp"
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

}  // namespace marlow::ui::testing
