#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Veilo/AXFixture+SimDesktop.hpp"
#include "devtools/HarnessScenes.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "tests/Veilo/AXTestSupport.hpp"

// The app's start scene, the first thing a new user sees: the Messages window of the bundle's
// fixture as the simulated window server draws it.

namespace messages_start_scene_tests {

using platform::Rect;

const std::filesystem::path& startFixturePath() {
    static const std::filesystem::path path = std::filesystem::path(MARLOW_SOURCE_DIR) / "resources/bundle/sim/messages-start.json";
    return path;
}

// Bands of rows (points of the window) with dark ink inside an area of a capture: text, not the
// light title bar or the white window.
struct Band {
    double top = 0, bottom = 0;
};
std::vector<Band> inkBands(const platform::Image& image, Rect area) {
    std::vector<Band> bands;
    const double s = image.scale;
    bool open = false;
    for (int y = std::max(0, static_cast<int>(area.minY() * s)); y < std::min(image.height, static_cast<int>(area.maxY() * s)); ++y) {
        bool ink = false;
        for (int x = std::max(0, static_cast<int>(area.minX() * s)); x < std::min(image.width, static_cast<int>(area.maxX() * s)) && !ink; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            ink = (p[0] + p[1] + p[2]) / 3 < 160;
        }
        if (!ink) {
            open = false;
            continue;
        }
        if (!open) bands.push_back({y / s, y / s});
        open = true;
        bands.back().bottom = (y + 1) / s;
    }
    return bands;
}

std::string recognised(platform::TextRecognizer& recognizer, const platform::Image& image, Rect area) {
    const double s = image.scale;
    const int x0 = static_cast<int>(area.minX() * s), y0 = static_cast<int>(area.minY() * s);
    const int w = static_cast<int>(area.size.width * s), h = static_cast<int>(area.size.height * s);
    platform::Image crop = platform::Image::filled(w + 40, h + 40, platform::Color{1, 1, 1, 1});
    for (int y = 0; y < h; ++y) std::copy_n(image.pixel(x0, y0 + y), static_cast<std::size_t>(w) * 4, crop.pixel(20, 20 + y));
    platform::TextRecognitionRequest request;
    request.usesLanguageCorrection = false;
    auto lines = recognizer.recognize(crop, request);
    std::string out;
    if (lines)
        for (const auto& line : *lines)
            if (!line.candidates.empty()) out += line.candidates.front().string + " ";
    return out;
}

struct MessagesStartScene : AXTest {};

// The bundle's fixture is what the harness records of its "messages-start" scene.
TEST_F(MessagesStartScene, TheBundlesFixtureIsTheHarnessRecording) {
    auto stored = veilo::AXFixture::load(startFixturePath());
    ASSERT_TRUE(stored);
    auto recorded = marlow::devtools::HarnessScenes::record("messages-start", *desktop, {});
    ASSERT_TRUE(recorded);
    EXPECT_TRUE(*recorded == *stored) << "resources/bundle/sim/messages-start.json is out of date";
}

// The window's title sits in its title bar and the conversation's header below it: two lines of
// ink apart, each read as itself. The composer stays focused, as the app's start needs it.
TEST_F(MessagesStartScene, TheConversationHeaderStandsApartFromTheWindowTitle) {
    env.desktop().simWindowServer().setScreens({platform::Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 2}});
    auto fixture = veilo::AXFixture::load(startFixturePath());
    ASSERT_TRUE(fixture);
    auto scene = veilo::addFixtureToDesktop(*fixture, *desktop, 4101);
    ASSERT_TRUE(scene.window);
    ASSERT_TRUE(scene.focused);
    const auto number = platform::sim::World::windowNumberOf(scene.window);
    ASSERT_TRUE(number);
    auto image = env.desktop().simWindowServer().windowImage(*number, 2);
    ASSERT_TRUE(image);
    platform::PNG::write(*image, std::filesystem::path(MARLOW_TEST_OUTPUT_DIR) / "messages-start-scene.png");

    // Window points: the 28-point title bar on top, the header's frame 34 points down, around the
    // middle of the 1200-point window.
    constexpr double bar = 28;
    const auto bands = inkBands(*image, Rect::make(400, 0, 400, 80));
    ASSERT_EQ(bands.size(), 2u) << "the title and the header run into each other";
    EXPECT_GT(bands[0].top, 0);
    EXPECT_LT(bands[0].bottom, bar);
    EXPECT_GT(bands[1].top, bar + 2);
    EXPECT_GT(bands[1].top, bands[0].bottom + 4);

    auto& recognizer = env.desktop().textRecognizer();
    const std::string title = recognised(recognizer, *image, Rect::make(400, 0, 400, bar));
    const std::string header = recognised(recognizer, *image, Rect::make(400, bar, 400, bands[1].bottom + 4 - bar));
    EXPECT_NE(title.find("Messages"), std::string::npos) << title;
    EXPECT_EQ(title.find("Jordan"), std::string::npos) << title;
    EXPECT_NE(header.find("Jordan Reyes"), std::string::npos) << header;
    EXPECT_EQ(header.find("Messages"), std::string::npos) << header;
}

}  // namespace messages_start_scene_tests
