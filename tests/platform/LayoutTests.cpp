#include "platform/desktop/Layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace layout_tests {

using namespace platform;

// A leaf of a fixed ideal size.
LayoutViewPtr box(double w, double h) { return Frame(Spacer(), {.width = w, .height = h}); }

TEST(LayoutTest, StacksAddSpacingAndAlign) {
    auto a = box(40, 10), b = box(80, 20);
    auto v = VStack({a, b}, 6, HorizontalAlignment::leading);
    EXPECT_EQ(v->fittingSize().width, 80);
    EXPECT_EQ(v->fittingSize().height, 36);
    v->layoutAtFittingSize();
    EXPECT_EQ(a->frame(), Rect::make(0, 0, 40, 10));
    EXPECT_EQ(b->frame(), Rect::make(0, 16, 80, 20));

    auto c = box(40, 10), d = box(80, 20);
    auto h = HStack({c, d}, 4, VerticalAlignment::center);
    h->layoutAtFittingSize();
    EXPECT_EQ(c->frame(), Rect::make(0, 5, 40, 10));
    EXPECT_EQ(d->frame(), Rect::make(44, 0, 80, 20));

    auto e = box(40, 10), f = box(80, 20);
    auto z = ZStack({e, f}, Alignment::topLeading());
    z->layoutAtFittingSize();
    EXPECT_EQ(e->frame(), Rect::make(0, 0, 40, 10));
}

TEST(LayoutTest, SpacersAndUnboundedFramesShareWhatIsLeft) {
    auto left = box(30, 10), right = box(20, 10);
    auto row = HStack({left, Spacer(), right}, 0);
    row->place(Rect::make(0, 0, 200, 10));
    EXPECT_EQ(right->frame().origin.x, 180);
    // Across its row a spacer takes no room: a row offered a tall box stays as tall as its items,
    // so a column around it is not stretched by it.
    auto tall = HStack({box(30, 10), Spacer(), box(20, 12)}, 0);
    EXPECT_EQ(tall->sizeThatFits({200.0, 300.0}).height, 12);
    EXPECT_TRUE(tall->isFlexible(true));
    EXPECT_FALSE(tall->isFlexible(false));

    auto wide = Frame(box(30, 10), {.maxWidth = unbounded});
    auto column = Frame(VStack({wide}, 0), {.width = 250});
    column->layoutAtFittingSize();
    EXPECT_EQ(wide->frame().size.width, 250);
    // Its child stays centred inside.
    EXPECT_EQ(wide->child()->frame().origin.x, 110);
}

TEST(LayoutTest, PaddingMinMaxAndOffset) {
    auto inner = box(50, 20);
    auto padded = Frame(inner, {.padding = EdgeInsets::symmetric(12, 7)});
    EXPECT_EQ(padded->fittingSize().width, 74);
    EXPECT_EQ(padded->fittingSize().height, 34);

    auto bounded = Frame(Spacer(), {.minWidth = 40, .maxWidth = 100});
    EXPECT_EQ(bounded->sizeThatFits({300.0, 10.0}).width, 100);
    EXPECT_EQ(bounded->sizeThatFits({10.0, 10.0}).width, 40);

    auto moved = box(10, 10);
    auto holder = Frame(moved, {.width = 50, .height = 10, .offset = {-15, 0}});
    holder->layoutAtFittingSize();
    EXPECT_EQ(moved->frame().origin.x, 5);  // centred at 20, moved 15 left
    EXPECT_EQ(holder->frame().size.width, 50);  // the offset leaves the layout as it was
}

TEST(LayoutTest, TextWrapsAtTheOfferedWidth) {
    testkit::TestEnvironment env;
    Font font = Font::systemFont(13);
    auto text = Label("A sentence long enough to wrap onto a few lines in a narrow column.", font, {0, 0, 0, 1}, 3);
    Size one = text->fittingSize();
    Size narrow = text->sizeThatFits({120.0, std::nullopt});
    EXPECT_LE(narrow.width, 120);
    EXPECT_GT(narrow.height, one.height * 2);
    auto layout = Desktop::current()->fonts().layout(text->text(), font, 120.0);
    // Three points between every two lines on top of the font's own spacing.
    EXPECT_NEAR(narrow.height, std::ceil(layout.size.height + 3 * (layout.lines.size() - 1)), 1);
}

TEST(LayoutTest, WrappingTextInARowIsOfferedWhatTheOthersLeave) {
    testkit::TestEnvironment env;
    auto text = Label("A sentence long enough to wrap onto a few lines in a narrow column.", Font::systemFont(13), {0, 0, 0, 1});
    auto row = HStack({box(20, 10), text}, 8);
    Size size = row->sizeThatFits({200.0, std::nullopt});
    EXPECT_LE(size.width, 200);
    row->place(Rect{{0, 0}, size});
    EXPECT_LE(text->frame().size.width, 200 - 20 - 8);
    EXPECT_LE(text->frame().maxX(), 200);
}

// Bands of rows with ink in an image drawn at scale 2 on white.
int inkedLineCount(const Image& image) {
    int lines = 0;
    bool open = false;
    for (int y = 0; y < image.height; ++y) {
        bool inked = false;
        for (int x = 0; x < image.width && !inked; ++x) inked = image.pixel(x, y)[3] > 100 && image.pixel(x, y)[0] < 160;
        if (inked && !open) ++lines;
        open = inked;
    }
    return lines;
}

// A text is drawn with the layout it was measured with: tracked capitals, tabular digits and a
// centred paragraph show as many lines as were measured, at the size the layout gave them, with
// room below for any broken-off rest to show.
TEST(LayoutTest, TextIsDrawnOnTheLinesItWasMeasuredOn) {
    testkit::TestEnvironment env;
    struct Case {
        std::string text;
        Font font;
        TextStyle style;
        std::optional<double> offered;
        std::size_t lines;
    };
    const Font semibold = Desktop::current()->fonts().systemFont(11.5, FontWeight::semibold);
    const Case cases[] = {
        {"ACCESSIBILITY", semibold, {.tracking = 0.46}, 500.0, 1},
        {"SCREEN RECORDING", semibold, {.tracking = 0.46}, std::nullopt, 1},
        {"Version 0.1.0 (525)", Font::systemFont(11.5), {.fontFeatures = "tnum"}, 400.0, 1},
        {"Welcome to marlow", Font::systemFont(30), {.tracking = -0.45}, 500.0, 1},
        {"A paragraph long enough to wrap onto a few centred lines in a narrow column of text.", Font::systemFont(13),
         {.alignment = TextAlignment::center, .lineSpacing = 4, .tracking = 0.3}, 160.0, 0},
    };
    for (const Case& k : cases) {
        auto text = Label(k.text, k.font, {0, 0, 0, 1}, k.style);
        const Size size = text->sizeThatFits({k.offered, std::nullopt});
        const std::size_t measured =
            Desktop::current()->fonts().layout(k.text, k.font, k.offered, k.style).lines.size();
        if (k.lines) {
            EXPECT_EQ(measured, k.lines) << k.text;
        }
        // Placed at the size it asked for, on a canvas with room around it.
        text->place(Rect{{0, 0}, size});
        const Size canvas{size.width + 40, size.height * 3};
        auto context = GraphicsContext::make(canvas, 2);
        context->fillRect(Rect{{0, 0}, canvas}, {1, 1, 1, 1});
        text->render(*context);
        EXPECT_EQ(inkedLineCount(context->image()), static_cast<int>(measured)) << k.text;
    }
}

// A selection sees the lines where they are drawn: a selection of all of a wrapped text covers
// every inked pixel with one rectangle per line, and a point at either end of a line, above the
// text or below it, finds the boundary there; leading and centred lines alike.
TEST(LayoutTest, ASelectionFollowsTheDrawnLines) {
    testkit::TestEnvironment env;
    const std::string words = "A paragraph long enough to wrap onto a few lines in a narrow column of text.";
    for (const TextAlignment alignment : {TextAlignment::leading, TextAlignment::center}) {
        auto text = Label(words, Font::systemFont(13), {0, 0, 0, 1}, TextStyle{.alignment = alignment});
        const Size size = text->sizeThatFits({150.0, std::nullopt});
        text->place(Rect{{0, 0}, size});
        const auto length = static_cast<std::int64_t>(words.size());
        const auto rects = text->rectsForRange({0, length});
        const auto layout = Desktop::current()->fonts().layout(words, text->font(), 150.0, text->style());
        ASSERT_GT(layout.lines.size(), 2u);
        ASSERT_EQ(rects.size(), layout.lines.size());
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const Rect& r = rects[i];
            EXPECT_GE(r.minX(), -0.5);
            EXPECT_LE(r.maxX(), size.width + 0.5);
            if (i) {
                EXPECT_GE(r.minY(), rects[i - 1].maxY() - 0.5);
            }
            const double y = r.minY() + r.size.height / 2;
            EXPECT_EQ(text->characterIndex({r.minX() + 0.2, y}), layout.lines[i].range.location) << i;
            const std::int64_t end = text->characterIndex({r.maxX() + 30, y});
            EXPECT_GT(end, layout.lines[i].range.location) << i;
            EXPECT_LE(end, layout.lines[i].range.end()) << i;
        }
        EXPECT_EQ(text->characterIndex({rects.front().minX() + 0.2, -20}), 0);
        EXPECT_EQ(text->characterIndex({size.width + 30, size.height + 20}), length);
        EXPECT_TRUE(text->rectsForRange({3, 0}).empty());

        auto context = GraphicsContext::make(size, 2);
        context->fillRect(Rect{{0, 0}, size}, {1, 1, 1, 1});
        text->render(*context);
        const Image image = context->image();
        int inked = 0, outside = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                if (image.pixel(x, y)[0] > 128) continue;
                ++inked;
                const Point p{x / 2.0, y / 2.0};
                const bool covered = std::any_of(rects.begin(), rects.end(), [&](const Rect& r) {
                    return p.x >= r.minX() - 1 && p.x <= r.maxX() + 1 && p.y >= r.minY() - 1 && p.y <= r.maxY() + 1;
                });
                if (!covered) ++outside;
            }
        EXPECT_GT(inked, 200);
        EXPECT_EQ(outside, 0) << static_cast<int>(alignment);
    }
}

// An overlay takes no part in the layout: the view is its base's size, its neighbours stay where
// they were, and the overlay sits at its ideal size at the alignment, moved by the offset.
TEST(LayoutTest, AnOverlayMovesNothing) {
    auto column = [](bool withOverlay) {
        LayoutViewPtr anchor = box(100, 20);
        if (withOverlay) anchor = Overlay(anchor, box(240, 90), Alignment::topLeading(), {0, -100});
        auto above = box(60, 30), below = box(80, 10);
        auto stack = VStack({above, anchor, below}, 5);
        stack->place(Rect{{0, 0}, stack->fittingSize()});
        return std::vector<Rect>{stack->frame(), above->frame(), anchor->frame(), below->frame()};
    };
    EXPECT_EQ(column(true), column(false));
    auto base = box(100, 20), bubble = box(240, 90);
    auto overlay = Overlay(base, bubble, Alignment::topLeading(), {0, -100});
    overlay->place(Rect{{10, 10}, overlay->fittingSize()});
    EXPECT_EQ(overlay->frame().size, (Size{100, 20}));
    EXPECT_EQ(bubble->frame(), (Rect{{0, -100}, {240, 90}}));
}

// A view's animations run on the clock of the window it is in; outside one they end at once.
TEST(LayoutTest, AViewAnimatesOnItsWindowsClock) {
    testkit::TestEnvironment env;
    auto view = std::make_shared<ShapeView>([](GraphicsContext&, Rect) {}, Size{10, 10});
    WindowAnimator animator(*view);
    std::vector<double> values;
    animator.animate(0.12, Animator::Curve::linear(), [&](double v) { values.push_back(v); });
    EXPECT_EQ(values, std::vector<double>{1.0});
    auto root = VStack({view});
    root->layoutAtFittingSize();
    auto panel = env.desktop().windowServer().makePanel(env.sharedRunner());
    panel->setContentView(root);
    EXPECT_EQ(view->windowRunner(), env.sharedRunner());
    values.clear();
    animator.animate(0.12, Animator::Curve::linear(), [&](double v) { values.push_back(v); });
    EXPECT_EQ(values, std::vector<double>{0.0});
    env.runner().fastForwardBy(Seconds(0.06));
    ASSERT_FALSE(values.empty());
    EXPECT_GT(values.back(), 0.3);
    EXPECT_LT(values.back(), 0.7);
    env.runner().fastForwardBy(Seconds(0.1));
    EXPECT_EQ(values.back(), 1.0);
    panel->setContentView(nullptr);
    EXPECT_EQ(view->windowRunner(), nullptr);
}

TEST(LayoutTest, HoverReachesTrackingViewsUnderThePointer) {
    struct Tracker : ShapeView, HoverTracking {
        Tracker() : ShapeView([](GraphicsContext&, Rect) {}, {20, 20}) {}
        bool hovering = false;
        void setHovering(bool h) override { hovering = h; }
    };
    auto a = std::make_shared<Tracker>(), b = std::make_shared<Tracker>();
    auto row = HStack({a, b}, 10);
    row->layoutAtFittingSize();
    updateHover(*row, Point{35, 5});
    EXPECT_FALSE(a->hovering);
    EXPECT_TRUE(b->hovering);
    updateHover(*row, std::nullopt);
    EXPECT_FALSE(b->hovering);
}

TEST(LayoutTest, ContinuousCornersStayInsideTheRectangle) {
    auto context = GraphicsContext::make({100, 60}, 2);
    context->beginPath();
    addContinuousRoundedRect(*context, Rect::make(0, 0, 100, 60), 14);
    context->fillPath({0, 0, 0, 1});
    Image image = context->image();
    auto alpha = [&](double x, double y) { return image.pixel(static_cast<int>(x * 2), static_cast<int>(y * 2))[3]; };
    EXPECT_EQ(alpha(50, 30), 255);
    EXPECT_EQ(alpha(50, 0.2), 255);  // the straight edge
    EXPECT_EQ(alpha(0.5, 0.5), 0);   // the corner is cut
    // Smoother than a circle of the same radius: the curve starts further from the corner.
    EXPECT_LT(alpha(15, 0.3), 255);
}

TEST(AnimatorTest, CurvesOnTheRunnersClock) {
    auto runner = std::make_shared<MockTimeTaskRunner>();
    Animator animator(runner);
    std::vector<double> values;
    bool done = false;
    animator.animate(0.12, Animator::Curve::easeOut(), [&](double v) { values.push_back(v); }, [&] { done = true; });
    EXPECT_TRUE(animator.isAnimating());
    runner->fastForwardBy(Seconds(0.2));
    EXPECT_TRUE(done);
    ASSERT_GE(values.size(), 7u);
    EXPECT_EQ(values.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // Ease-out: ahead of linear half way.
    EXPECT_GT(Animator::Curve::easeOut().value(0.06, 0.12), 0.6);
    EXPECT_DOUBLE_EQ(Animator::Curve::linear().value(0.06, 0.12), 0.5);
    // An underdamped spring overshoots, a critically damped one does not.
    const auto bouncy = Animator::Curve::spring(0.5, 0.3);
    double peak = 0;
    for (double t = 0; t < 1.5; t += 0.01) peak = std::max(peak, bouncy.value(t, 0));
    EXPECT_GT(peak, 1.05);
    const auto firm = Animator::Curve::spring(0.5, 1.0);
    for (double t = 0; t < 1.5; t += 0.01) EXPECT_LE(firm.value(t, 0), 1.0);
}

}  // namespace layout_tests
