#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/sim/World.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace window_server_tests {
using namespace platform;
using platform::sim::SimElement;
using platform::sim::SimWindowServer;

namespace {

// A window of a simulated application with a text area showing `text` at `fieldFrame`.
sim::SimElementPtr addTextWindow(sim::World& world, std::int32_t pid, std::uint32_t number, Rect windowFrame, Rect fieldFrame,
                                 std::string text) {
    auto app = world.application(pid);
    if (!app) app = world.addApplication({pid, "com.example.app" + std::to_string(pid), "App" + std::to_string(pid), std::nullopt});
    auto window = SimElement::make("AXWindow");
    window->setFrame(windowFrame);
    app->addWindow(window, number);
    auto field = window->addChild(SimElement::make("AXTextArea"));
    field->setFrame(fieldFrame);
    field->setText(std::move(text));
    return window;
}

// The mean colour of a rectangle of an image (points, relative to the image's origin).
std::array<double, 3> meanColor(const Image& image, Rect points) {
    const int x0 = static_cast<int>(points.minX() * image.scale), y0 = static_cast<int>(points.minY() * image.scale);
    const int x1 = static_cast<int>(points.maxX() * image.scale), y1 = static_cast<int>(points.maxY() * image.scale);
    std::array<double, 3> sum{0, 0, 0};
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(image.width, x1); ++x) {
            const auto* p = image.pixel(x, y);
            for (int k = 0; k < 3; ++k) sum[k] += p[k];
            ++n;
        }
    for (auto& s : sum) s = n ? s / n / 255.0 : 0;
    return sum;
}

std::shared_ptr<Panel> makeColoredPanel(WindowServer& server, const std::shared_ptr<TaskRunner>& runner, Rect axFrame, Color color,
                                        double primaryTop) {
    auto panel = server.makePanel(runner);
    auto view = std::make_shared<View>();
    view->setBackgroundColor(color);
    panel->setContentView(view);
    panel->setLevel(WindowLevel::forKey(14));
    panel->setFrame(ScreenGeometry::axToScreen(axFrame, primaryTop));
    panel->orderFront();
    return panel;
}

std::string joinedText(const std::vector<TextObservation>& observations) {
    std::string out;
    for (const auto& o : observations) {
        if (o.candidates.empty()) continue;
        if (!out.empty()) out += "\n";
        out += o.candidates.front().string;
    }
    return out;
}

}  // namespace

TEST(ScreenGeometry, ConvertsBetweenTheTwoOriginsOnTwoScreens) {
    // A 1440 × 900 primary screen and a 1920 × 1080 screen to its right whose top is 180 pt higher.
    const std::vector<Screen> screens = {Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 2},
                                         Screen{Rect::make(1440, -0, 1920, 1080), Rect::make(1440, 0, 1920, 1080), 1}};
    const double top = ScreenGeometry::primaryHeight(screens);
    EXPECT_EQ(top, 900);
    // The field-cover example: (100, 200, 300, 24) grown by 3 is (97, 673, 306, 30) bottom-left.
    EXPECT_EQ(ScreenGeometry::axToScreen(Rect::make(97, 197, 306, 30), top), Rect::make(97, 673, 306, 30));
    EXPECT_EQ(ScreenGeometry::screenToAX(Rect::make(97, 673, 306, 30), top), Rect::make(97, 197, 306, 30));
    // The second screen reaches above the primary one: negative y in the accessibility space.
    EXPECT_EQ(ScreenGeometry::screenToAX(screens[1].frame, top), Rect::make(1440, -180, 1920, 1080));
    EXPECT_EQ(ScreenGeometry::screenContaining(screens, Point{100, 100}), 0u);
    EXPECT_EQ(ScreenGeometry::screenContaining(screens, Point{2000, -100}), 1u);
    EXPECT_FALSE(ScreenGeometry::screenContaining(screens, Point{100, 950}));
    EXPECT_EQ(ScreenGeometry::pointsToPixels(10, 2), 20);
    EXPECT_EQ(ScreenGeometry::pixelsToPoints(20, 2), 10);

    // Captures take each screen's scale at best resolution, one pixel per point at nominal.
    testkit::TestEnvironment env;
    auto& server = env.desktop().simWindowServer();
    server.setScreens(screens);
    auto onPrimary = server.createImage(Rect::make(10, 10, 50, 20), WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
    auto onSecond = server.createImage(Rect::make(2000, -100, 50, 20), WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
    auto nominal = server.createImage(Rect::make(10, 10, 50, 20), WindowListOption::onScreenOnly, 0, WindowImageOption::nominalResolution);
    ASSERT_TRUE(onPrimary && onSecond && nominal);
    EXPECT_EQ(onPrimary->width, 100);
    EXPECT_EQ(onPrimary->height, 40);
    EXPECT_EQ(onSecond->width, 50);
    EXPECT_EQ(nominal->width, 50);
}

TEST(SimWindowServer, ListsWindowsByLayerThenOrderWithOwners) {
    testkit::TestEnvironment env;
    auto& world = env.world();
    auto& server = env.desktop().windowServer();
    addTextWindow(world, 501, 101, Rect::make(0, 25, 600, 400), Rect::make(20, 80, 400, 100), "one");
    addTextWindow(world, 502, 201, Rect::make(100, 100, 600, 400), Rect::make(120, 160, 400, 100), "two");
    world.activate(501);

    auto list = server.windowList(WindowListOption::onScreenOnly, 0);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // The frontmost application's window is in front.
    EXPECT_EQ((*list)[0].number, 101u);
    EXPECT_EQ((*list)[0].ownerPID, 501);
    EXPECT_EQ((*list)[0].ownerName, "App501");
    EXPECT_EQ((*list)[0].bounds, Rect::make(0, 25, 600, 400));
    EXPECT_EQ((*list)[1].number, 201u);

    world.activate(502);
    list = server.windowList(WindowListOption::onScreenOnly, 0);
    EXPECT_EQ((*list)[0].number, 201u);

    // A panel of this process at the maximum level is above every application window.
    auto panel = makeColoredPanel(server, env.sharedRunner(), Rect::make(10, 30, 50, 20), Color{1, 0, 0, 1}, 900);
    list = server.windowList(WindowListOption::onScreenOnly, 0);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].number, panel->windowNumber());
    EXPECT_EQ((*list)[0].ownerPID, server.currentProcessIdentifier());
    EXPECT_EQ((*list)[0].layer, WindowLevel::maximum);
    EXPECT_EQ((*list)[0].bounds, Rect::make(10, 30, 50, 20));

    // Below the panel: the two application windows; above the back window: the panel and 201.
    auto below = server.windowList(WindowListOption::onScreenBelowWindow, panel->windowNumber());
    ASSERT_EQ(below->size(), 2u);
    EXPECT_EQ((*below)[0].number, 201u);
    auto above = server.windowList(WindowListOption::onScreenAboveWindow, 101);
    ASSERT_EQ(above->size(), 2u);
    auto only = server.windowList(WindowListOption::includingWindow, 101);
    ASSERT_EQ(only->size(), 1u);
    EXPECT_EQ((*only)[0].number, 101u);

    // Ordered out, the panel leaves the on-screen list but stays in the full one.
    panel->orderOut();
    EXPECT_EQ(server.windowList(WindowListOption::onScreenOnly, 0)->size(), 2u);
    EXPECT_EQ(server.windowList(WindowListOption::all, 0)->size(), 3u);
}

TEST(SimWindowServer, ComposesWindowsInOrderAndCapturesBelowAWindowWithoutIt) {
    testkit::TestEnvironment env;
    auto& world = env.world();
    auto& sim = env.desktop().simWindowServer();
    WindowServer& server = sim;
    addTextWindow(world, 501, 101, Rect::make(0, 25, 300, 300), Rect::make(20, 80, 200, 50), "");
    addTextWindow(world, 502, 201, Rect::make(100, 100, 300, 300), Rect::make(120, 160, 200, 50), "");
    sim.setWindowBackground(101, Color{0, 0, 1, 1});
    sim.setWindowBackground(201, Color{0, 1, 0, 1});
    world.activate(501);
    const Rect overlap = Rect::make(250, 250, 20, 20);  // inside both windows, below their fields

    auto image = server.createImage(overlap, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
    ASSERT_TRUE(image);
    auto c = meanColor(*image, Rect::make(0, 0, 20, 20));
    EXPECT_GT(c[2], 0.9) << "the front window (blue) covers the other";
    sim.orderWindowFront(201);
    image = server.createImage(overlap, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
    c = meanColor(*image, Rect::make(0, 0, 20, 20));
    EXPECT_GT(c[1], 0.9) << "after ordering 201 front, green covers blue";

    // A red panel over the same spot: on screen it is red; below it the windows show.
    auto panel = makeColoredPanel(server, env.sharedRunner(), Rect::make(240, 240, 40, 40), Color{1, 0, 0, 1}, 900);
    image = server.createImage(overlap, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
    c = meanColor(*image, Rect::make(0, 0, 20, 20));
    EXPECT_GT(c[0], 0.9);
    EXPECT_LT(c[1], 0.1);
    image = server.createImage(overlap, WindowListOption::onScreenBelowWindow, panel->windowNumber(), WindowImageOption::bestResolution);
    ASSERT_TRUE(image);
    c = meanColor(*image, Rect::make(0, 0, 20, 20));
    EXPECT_LT(c[0], 0.1);
    EXPECT_GT(c[1], 0.9);
    // One window alone shows its own pixels even where others cover it.
    image = server.createImage(overlap, WindowListOption::includingWindow, 101, WindowImageOption::bestResolution);
    c = meanColor(*image, Rect::make(0, 0, 20, 20));
    EXPECT_GT(c[2], 0.9);
    // Composed from a list: only those windows.
    image = server.createImage(overlap, std::vector<std::uint32_t>{101}, WindowImageOption::bestResolution);
    c = meanColor(*image, Rect::make(0, 0, 20, 20));
    EXPECT_GT(c[2], 0.9);

    // A panel that shares nothing never appears in a capture; half transparent, it blends.
    panel->setSharingType(WindowSharingType::none);
    image = server.createImage(overlap, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
    EXPECT_LT(meanColor(*image, Rect::make(0, 0, 20, 20))[0], 0.1);
    panel->setSharingType(WindowSharingType::readOnly);
    panel->setAlphaValue(0.5);
    image = server.createImage(overlap, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
    c = meanColor(*image, Rect::make(0, 0, 20, 20));
    EXPECT_NEAR(c[0], 0.5, 0.05);
    EXPECT_NEAR(c[1], 0.5, 0.05);

    // The window under a point that takes clicks: a panel that ignores the mouse lets it through.
    EXPECT_EQ(server.windowNumberAt(Point{260, 260}), panel->windowNumber());
    panel->setIgnoresMouseEvents(true);
    EXPECT_EQ(server.windowNumberAt(Point{260, 260}), 201u);
}

TEST(SimWindowServer, ScreenRecordingSwitchRefusesCaptures) {
    testkit::TestEnvironment env;
    auto& sim = env.desktop().simWindowServer();
    EXPECT_TRUE(sim.preflightScreenCaptureAccess());
    sim.setScreenCaptureAllowed(false);
    EXPECT_FALSE(sim.preflightScreenCaptureAccess());
    EXPECT_FALSE(sim.requestScreenCaptureAccess());
    EXPECT_EQ(sim.screenCaptureRequests(), 1);
    EXPECT_FALSE(sim.createImage(Rect::make(0, 0, 100, 100), WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution));
    EXPECT_FALSE(sim.createImage(Rect::make(0, 0, 100, 100), std::vector<std::uint32_t>{1}, WindowImageOption::bestResolution));
    sim.setScreenCaptureAllowed(true);
    EXPECT_TRUE(sim.createImage(Rect::make(0, 0, 100, 100), WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution));
    // An empty rectangle or an unknown window gives nothing.
    EXPECT_FALSE(sim.createImage(Rect::make(0, 0, 0, 100), WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution));
    EXPECT_FALSE(sim.createImage(Rect::make(0, 0, 100, 100), WindowListOption::includingWindow, 4242, WindowImageOption::bestResolution));
    // The headless desktop has no screens and captures nothing.
    auto headless = Desktop::headless();
    EXPECT_TRUE(headless->windowServer().screens().empty());
    EXPECT_FALSE(headless->windowServer().preflightScreenCaptureAccess());
    EXPECT_FALSE(headless->windowServer().createImage(Rect::make(0, 0, 10, 10), 1, 0, 8));
}

// A capture into a kept image gives what a fresh capture gives, in the buffer it already had when
// that is large enough, whatever the image held before; a refused capture answers false.
TEST(SimWindowServer, CaptureIntoAKeptImageMatchesAFreshOneAndReusesItsBuffer) {
    testkit::TestEnvironment env;
    auto& world = env.world();
    auto& server = env.desktop().windowServer();
    addTextWindow(world, 701, 301, Rect::make(40, 40, 400, 300), Rect::make(60, 80, 300, 120), "Kept buffers\nsecond line");
    const Rect big = Rect::make(50, 60, 320, 160);
    const Rect small = Rect::make(70, 90, 100, 40);
    Image kept = Image::filled(3, 3, Color{1, 0, 0, 1});
    for (const Rect rect : {big, small, big}) {
        SCOPED_TRACE(rect.size.width);
        const auto fresh = server.createImage(rect, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
        ASSERT_TRUE(fresh);
        const std::size_t capacity = kept.pixels.capacity();
        const std::uint8_t* before = kept.pixels.data();
        ASSERT_TRUE(server.createImageInto(rect, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution, kept));
        EXPECT_EQ(kept, *fresh);
        if (capacity >= fresh->pixels.size()) {
            EXPECT_EQ(kept.pixels.data(), before);
        }
    }
    EXPECT_FALSE(server.createImageInto(Rect::make(0, 0, 0, 10), WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution, kept));
    EXPECT_FALSE(server.createImageInto(big, WindowListOption::includingWindow, 4242, WindowImageOption::bestResolution, kept));
}

TEST(SimWindowServer, AppearanceIsASettingOfTheSimulatedDesktop) {
    testkit::TestEnvironment env;
    EXPECT_EQ(Desktop::current()->appearance().settings(), AppearanceSettings{});
    env.desktop().simWindowServer().setAppearance({.dark = true, .reduceTransparency = true, .increaseContrast = false, .reduceMotion = true});
    const auto s = Desktop::current()->appearance().settings();
    EXPECT_TRUE(s.dark);
    EXPECT_TRUE(s.reduceTransparency);
    EXPECT_FALSE(s.increaseContrast);
    EXPECT_TRUE(s.reduceMotion);
}

TEST(Panel, AlphaAnimatesOnTheInjectedClock) {
    testkit::TestEnvironment env;
    auto panel = env.desktop().windowServer().makePanel(env.sharedRunner());
    panel->setFrame(Rect::make(0, 0, 10, 10));
    panel->orderFront();
    bool done = false;
    panel->animateAlpha(0, Seconds{0.16}, TimingFunction::linear, [&] { done = true; });
    EXPECT_EQ(panel->alphaValue(), 1);
    env.runner().fastForwardBy(Seconds{0.08});
    EXPECT_NEAR(panel->alphaValue(), 0.5, 0.11);
    EXPECT_FALSE(done);
    env.runner().fastForwardBy(Seconds{0.1});
    EXPECT_EQ(panel->alphaValue(), 0);
    EXPECT_TRUE(done);
    EXPECT_FALSE(panel->isAnimating());

    // A new animation cancels the running one: its completion never runs.
    bool first = false, second = false;
    panel->animateAlpha(1, Seconds{1}, TimingFunction::easeOut, [&] { first = true; });
    env.runner().fastForwardBy(Seconds{0.2});
    const double partway = panel->alphaValue();
    EXPECT_GT(partway, 0.2);  // ease-out is ahead of linear
    EXPECT_LT(partway, 1);
    panel->animateAlpha(0, Seconds{0.1}, TimingFunction::linear, [&] { second = true; });
    env.runner().fastForwardUntilNoTasksRemain();
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(panel->alphaValue(), 0);
}

TEST(Panel, RendersItsViewsIntoTheBackingImageWhenTheyChange) {
    testkit::TestEnvironment env;
    auto panel = env.desktop().windowServer().makePanel(env.sharedRunner());
    auto root = std::make_shared<View>();
    auto child = std::make_shared<View>(Rect::make(10, 10, 20, 20));
    child->setBackgroundColor(Color{0, 0, 1, 1});
    root->addSubview(child);
    panel->setContentView(root);
    panel->setFrame(Rect::make(0, 0, 50, 50));
    auto image = panel->backingImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 100);  // the screen's scale
    EXPECT_GT(meanColor(*image, Rect::make(12, 12, 16, 16))[2], 0.9);
    EXPECT_LT(meanColor(*image, Rect::make(35, 35, 10, 10))[2], 0.1);
    const auto displays = panel->displayCount();
    child->setHidden(true);
    EXPECT_EQ(panel->displayCount(), displays);  // displayed on the runner, not at once
    env.runner().runUntilIdle();
    EXPECT_EQ(panel->displayCount(), displays + 1);
    EXPECT_LT(meanColor(*panel->backingImage(), Rect::make(12, 12, 16, 16))[2], 0.1);
    // Hit testing finds the deepest visible view.
    child->setHidden(false);
    EXPECT_EQ(root->hitTest(Point{15, 15}), child);
    EXPECT_EQ(root->hitTest(Point{40, 40}), root);
    EXPECT_EQ(root->hitTest(Point{60, 60}), nullptr);
}

// An image drawn at its own size lands pixel for pixel, each channel in its place, alpha
// included (the bytes go through the drawing library's own pixel order and back).
TEST(GraphicsContext, DrawsAnImageAtItsSizeUnchanged) {
    testkit::TestEnvironment env;
    Image source = Image::filled(5, 3, Color{0, 0, 0, 0});
    const std::uint8_t colours[][4] = {{200, 10, 60, 255}, {0, 128, 30, 128}, {7, 6, 250, 255}, {0, 0, 0, 0}};
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) std::copy_n(colours[(x + y) % 4], 4, source.pixel(x, y));
    auto context = GraphicsContext::make(Size{5, 3}, 1);
    context->drawImage(source, Rect::make(0, 0, 5, 3));
    EXPECT_EQ(context->image().pixels, source.pixels);
}

TEST(PNG, RoundTripKeepsEveryPixel) {
    testkit::TestEnvironment env;
    auto context = GraphicsContext::make(Size{40, 30}, 2);
    context->fillRect(Rect::make(0, 0, 40, 30), Color{1, 1, 1, 1});
    context->beginPath();
    context->moveTo(Point{2, 2});
    context->curveTo(Point{10, 30}, Point{30, -10}, Point{38, 28});
    context->setLineWidth(2);
    context->setLineDash({4, 2});
    context->strokePath(Color{0.8, 0.1, 0.2, 1});
    context->beginPath();
    context->addRoundedRect(Rect::make(5, 5, 20, 10), 4);
    context->fillPathWithLinearGradient(Point{5, 5}, Point{25, 5}, {{0, Color{0, 0, 1, 1}}, {1, Color{0, 1, 0, 0.5}}});
    context->drawText("Hi", Font::systemFont(12), Color{0, 0, 0, 1}, Point{26, 24});
    const Image image = context->image();
    const auto path = env.home() / "roundtrip.png";
    ASSERT_TRUE(PNG::write(image, path));
    auto back = PNG::read(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 80);
    EXPECT_EQ(back->height, 60);
    EXPECT_EQ(back->pixels, image.pixels);
    EXPECT_FALSE(PNG::read(env.home() / "missing.png"));
}

// The real round trip: text drawn by the simulated window server, captured, read back by
// Tesseract, with its boxes where the text is on the screen.
TEST(TextRecognition, ReadsBackTheTextOfASimulatedWindow) {
    testkit::TestEnvironment env;
    auto& world = env.world();
    auto& server = env.desktop().windowServer();
    addTextWindow(world, 501, 101, Rect::make(100, 100, 700, 300), Rect::make(120, 160, 640, 120),
                  "Meeting moved to Thursday afternoon\nPlease bring the quarterly report");
    world.activate(501);
    const Rect region = Rect::make(110, 150, 660, 140);
    auto image = server.createImage(region, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
    ASSERT_TRUE(image);
    PNG::write(*image, env.home() / "window.png");
    for (const auto level : {RecognitionLevel::fast, RecognitionLevel::accurate}) {
        SCOPED_TRACE(level == RecognitionLevel::fast ? "fast" : "accurate");
        TextRecognitionRequest request;
        request.recognitionLevel = level;
        request.usesLanguageCorrection = level == RecognitionLevel::accurate;
        auto result = Desktop::current()->textRecognizer().recognize(*image, request);
        ASSERT_TRUE(result);
        auto lines = *result;
        // Top to bottom: greatest minY first (boxes have their origin at the bottom left).
        std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.boundingBox.minY() > b.boundingBox.minY(); });
        EXPECT_EQ(joinedText(lines), "Meeting moved to Thursday afternoon\nPlease bring the quarterly report");
        ASSERT_EQ(lines.size(), 2u);
        // The first line: drawn at y 160…176 in a region starting at y 150 of 140 pt, x from 120.
        const Rect box = lines[0].boundingBox;
        const double top = region.minY() + (1 - box.maxY()) * region.size.height;
        const double bottom = region.minY() + (1 - box.minY()) * region.size.height;
        const double left = region.minX() + box.minX() * region.size.width;
        EXPECT_NEAR(left, 120, 4);
        EXPECT_GT(top, 158);
        EXPECT_LT(bottom, 178);
        EXPECT_GT(lines[0].candidates.front().confidence, 0.5);
        const double secondTop = region.minY() + (1 - lines[1].boundingBox.maxY()) * region.size.height;
        EXPECT_GT(secondTop, 174);
    }
}

// A tall capture with many lines is read in parts: every line still comes back once, whole, with
// its box where it is on the screen.
TEST(TextRecognition, ReadsEveryLineOfATallWindowOnceAndInPlace) {
    testkit::TestEnvironment env;
    auto& world = env.world();
    auto& server = env.desktop().windowServer();
    const std::vector<std::string> lines = {
        "Meeting moved to Thursday afternoon", "Please bring the quarterly report", "The office opens at nine",
        "Lunch is booked for twelve people",   "Send the slides before noon",        "Parking is on the second floor",
        "The printer needs new paper",         "Call the client about the contract", "Our guests arrive by train",
        "The budget review starts on Monday",  "Keep the minutes of the meeting",    "Water the plants on Friday",
        "The kitchen closes at four",          "Book a room for the workshop",       "Thanks for the quick answer",
        "See you all next week"};
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    addTextWindow(world, 501, 101, Rect::make(100, 100, 700, 560), Rect::make(120, 120, 640, 520), text);
    world.activate(501);
    const Rect region = Rect::make(110, 110, 660, 540);
    auto image = server.createImage(region, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
    ASSERT_TRUE(image);
    TextRecognitionRequest request;
    request.recognitionLevel = RecognitionLevel::fast;
    auto result = Desktop::current()->textRecognizer().recognize(*image, request);
    ASSERT_TRUE(result);
    auto found = *result;
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.boundingBox.minY() > b.boundingBox.minY(); });
    std::string expected;
    for (const auto& line : lines) expected += (expected.empty() ? "" : "\n") + line;
    EXPECT_EQ(joinedText(found), expected);
    ASSERT_EQ(found.size(), lines.size());
    // Lines follow each other down the field at one pitch: each box lies below the one before,
    // at most two pitches further down.
    double previousTop = region.minY();
    for (const auto& o : found) {
        const double top = region.minY() + (1 - o.boundingBox.maxY()) * region.size.height;
        EXPECT_GT(top, previousTop);
        EXPECT_LT(top, previousTop + 2 * 520.0 / double(lines.size()));
        previousTop = top;
    }
}

// Recognitions on several threads at once each read what one read alone does.
TEST(TextRecognition, ReadsTheSameTextOnSeveralThreadsAtOnce) {
    testkit::TestEnvironment env;
    auto& world = env.world();
    addTextWindow(world, 501, 101, Rect::make(100, 100, 700, 300), Rect::make(120, 160, 640, 120),
                  "Meeting moved to Thursday afternoon\nPlease bring the quarterly report");
    world.activate(501);
    auto image = env.desktop().windowServer().createImage(Rect::make(110, 150, 660, 140), WindowListOption::onScreenOnly, 0,
                                                          WindowImageOption::bestResolution);
    ASSERT_TRUE(image);
    auto& recognizer = Desktop::current()->textRecognizer();
    TextRecognitionRequest request;
    request.recognitionLevel = RecognitionLevel::fast;
    request.usesLanguageCorrection = false;
    const auto alone = recognizer.recognize(*image, request);
    ASSERT_TRUE(alone);
    ASSERT_EQ(joinedText(*alone), "Meeting moved to Thursday afternoon\nPlease bring the quarterly report");
    // Each thread reads pixels not read before (one corner pixel a shade off white, which the
    // engine does not see as ink), so that none is answered from an earlier read.
    std::vector<Image> images(3, *image);
    for (std::size_t i = 0; i < images.size(); ++i) images[i].pixel(0, 0)[0] = static_cast<std::uint8_t>(254 - i);
    std::vector<std::optional<std::vector<TextObservation>>> together(3);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < together.size(); ++i)
            threads.emplace_back([&, i] {
                if (auto read = recognizer.recognize(images[i], request)) together[i] = std::move(*read);
            });
    }
    for (const auto& result : together) {
        ASSERT_TRUE(result);
        EXPECT_EQ(joinedText(*result), joinedText(*alone));
        ASSERT_EQ(result->size(), alone->size());
        // The same computation gives the same figures, confidences included.
        for (std::size_t i = 0; i < alone->size(); ++i) {
            EXPECT_EQ((*result)[i].boundingBox, (*alone)[i].boundingBox);
            EXPECT_EQ((*result)[i].candidates, (*alone)[i].candidates);
        }
    }
}

// A window read again answers as it did, and a part of it that changed is read anew: kept
// answers never stand in for other pixels.
TEST(TextRecognition, ReadsAChangedPartOfAWindowAnewAndTheRestAsBefore) {
    testkit::TestEnvironment env;
    auto& world = env.world();
    std::vector<std::string> lines = {
        "Meeting moved to Thursday afternoon", "Please bring the quarterly report", "The office opens at nine",
        "Lunch is booked for twelve people",   "Send the slides before noon",        "Parking is on the second floor",
        "The printer needs new paper",         "Call the client about the contract", "Our guests arrive by train",
        "The budget review starts on Monday",  "Keep the minutes of the meeting",    "See you all next week"};
    const auto joined = [](const std::vector<std::string>& all) {
        std::string text;
        for (const auto& line : all) text += (text.empty() ? "" : "\n") + line;
        return text;
    };
    auto window = addTextWindow(world, 501, 101, Rect::make(100, 100, 700, 460), Rect::make(120, 120, 640, 420), joined(lines));
    world.activate(501);
    const auto capture = [&] {
        return env.desktop().windowServer().createImage(Rect::make(110, 110, 660, 440), WindowListOption::onScreenOnly, 0,
                                                        WindowImageOption::bestResolution);
    };
    const auto topToBottom = [](std::vector<TextObservation> found) {
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.boundingBox.minY() > b.boundingBox.minY(); });
        return found;
    };
    auto& recognizer = Desktop::current()->textRecognizer();
    TextRecognitionRequest request;
    request.recognitionLevel = RecognitionLevel::fast;
    auto first = capture();
    ASSERT_TRUE(first);
    const auto before = recognizer.recognize(*first, request);
    ASSERT_TRUE(before);
    ASSERT_EQ(joinedText(topToBottom(*before)), joined(lines));
    const auto again = recognizer.recognize(*capture(), request);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), before->size());
    for (std::size_t i = 0; i < before->size(); ++i) {
        EXPECT_EQ((*again)[i].boundingBox, (*before)[i].boundingBox);
        EXPECT_EQ((*again)[i].candidates, (*before)[i].candidates);
    }
    // The last line changes: its part of the window is read anew, every other line stays in place.
    lines.back() = "Thanks for the quick answer";
    window->children().front()->setText(joined(lines));
    const auto after = recognizer.recognize(*capture(), request);
    ASSERT_TRUE(after);
    const auto found = topToBottom(*after);
    EXPECT_EQ(joinedText(found), joined(lines));
    const auto old = topToBottom(*before);
    ASSERT_EQ(found.size(), old.size());
    for (std::size_t i = 0; i + 1 < found.size(); ++i) {
        EXPECT_NEAR(found[i].boundingBox.minY(), old[i].boundingBox.minY(), 0.01);
        EXPECT_NEAR(found[i].boundingBox.minX(), old[i].boundingBox.minX(), 0.01);
    }
}

// GCC's OpenMP entry point for a parallel region, as compiled code calls it.
extern "C" void GOMP_parallel(void (*body)(void*), void* data, unsigned threads, unsigned flags);

// The process's text recognition runs the engine's OpenMP regions inline on the threads that
// recognise; a region opened by anyone else still gets the team it asks for.
TEST(TextRecognition, OpenMPRegionsOutsideRecognitionKeepTheirThreads) {
    Desktop::headless()->textRecognizer().recognize(Image::filled(200, 100, Color{1, 1, 1, 1}), {});
    using Query = int (*)();
    const auto numThreads = reinterpret_cast<Query>(::dlsym(RTLD_DEFAULT, "omp_get_num_threads"));
    const auto threadNum = reinterpret_cast<Query>(::dlsym(RTLD_DEFAULT, "omp_get_thread_num"));
    const auto threadLimit = reinterpret_cast<Query>(::dlsym(RTLD_DEFAULT, "omp_get_thread_limit"));
    ASSERT_TRUE(numThreads && threadNum && threadLimit);
    // The environment may cap every team (OMP_THREAD_LIMIT).
    const int team = std::min(2, threadLimit());
    struct Seen {
        Query numThreads, threadNum;
        std::atomic<int> bodies{0}, team{0}, threadMask{0};
    } seen{numThreads, threadNum};
    // On a thread of its own: the thread that recognised keeps its own regions to one thread.
    std::jthread([&] {
        GOMP_parallel(
            [](void* data) {
                auto& s = *static_cast<Seen*>(data);
                ++s.bodies;
                s.team = s.numThreads();
                s.threadMask |= 1 << s.threadNum();
            },
            &seen, 2, 0);
    }).join();
    EXPECT_EQ(seen.bodies.load(), team);
    EXPECT_EQ(seen.team.load(), team);
    EXPECT_EQ(seen.threadMask.load(), (1 << team) - 1);
}

TEST(TextRecognition, RefusesEmptyImagesAndMissingLanguages) {
    auto& recognizer = Desktop::headless()->textRecognizer();
    EXPECT_EQ(recognizer.recognize(Image{}, {}).error(), TextRecognitionError::invalidImage);
    TextRecognitionRequest request;
    request.recognitionLanguages = {"xx-XX"};
    EXPECT_EQ(recognizer.recognize(Image::filled(20, 20, Color{1, 1, 1, 1}), request).error(), TextRecognitionError::unsupportedLanguage);
    auto blank = recognizer.recognize(Image::filled(200, 100, Color{1, 1, 1, 1}), {});
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->empty());
}

}  // namespace window_server_tests
