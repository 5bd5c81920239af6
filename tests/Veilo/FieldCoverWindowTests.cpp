/*
 * Checks a panel that covers a text field with a picture of it, against a simulated window server
 * and a mock clock. The tests pass a frame measured from the top-left of the screen to show, then
 * read back the panel's state, the picture it holds, or what other captures and clicks meet at
 * that place. The picture is taken at show, so changes made to the field afterwards must not reach
 * it. The fade moves when a test advances the runner, not in real time.
 */
#include "tests/Veilo/AXTestSupport.hpp"

#include <cmath>

#include "Veilo/FieldCoverWindow.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

namespace field_cover_window_tests {
using namespace veilo;
using platform::Rect;
using platform::sim::SimElement;

namespace {

// Joins the first candidate of each observation with single spaces. A failed recognition gives an
// empty string, the same as a picture without text, so a check that a word is absent needs a
// partner that finds a word.
std::string recognise(const platform::Image& image) {
    platform::TextRecognitionRequest request;
    request.usesLanguageCorrection = false;
    auto result = platform::Desktop::current()->textRecognizer().recognize(image, request);
    std::string out;
    if (!result) return out;
    for (const auto& o : *result)
        if (!o.candidates.empty()) out += (out.empty() ? "" : " ") + o.candidates.front().string;
    return out;
}

}  // namespace

struct FieldCover : AXTest {
    platform::sim::SimWindowServer& server = env.desktop().simWindowServer();
    // Built on the environment's runner, which is what lets fastForwardBy drive the fade.
    std::shared_ptr<FieldCoverWindow> cover = FieldCoverWindow::make(env.sharedRunner());

    void SetUp() override {
        AXTest::SetUp();
        // The later numbers rest on this screen: its height of 900 for flipping y, and its scale
        // of 2 for the picture's pixels.
        server.setScreens({platform::Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 2}});
    }
    double top() { return platform::ScreenGeometry::primaryHeight(server.screens()); }
};

TEST_F(FieldCover, ThePanelCoversTheFieldWithAMargin) {
    const auto& panel = cover->panel();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(panel->ignoresMouseEvents());
    EXPECT_TRUE(panel->isNonActivating());
    // Keeps the panel out of other captures, which the recognition test below confirms with a real
    // capture.
    EXPECT_EQ(panel->sharingType(), platform::WindowSharingType::none);
    EXPECT_EQ(panel->collectionBehavior(), 273u);
    EXPECT_EQ(panel->level(), platform::WindowLevel::forKey(14));

    cover->show(Rect::make(100, 200, 300, 24));
    EXPECT_TRUE(panel->isVisible());
    // Margin of 3 pt on each side, and y counted from the bottom: x = 100 − 3 = 97, y = 900 − (200
    // + 24) − 3 = 673, size 300 + 6 by 24 + 6.
    EXPECT_EQ(panel->frame(), Rect::make(97, 673, 306, 30));
    EXPECT_DOUBLE_EQ(panel->alphaValue(), 1);
    ASSERT_TRUE(cover->imageView()->image());
    // Pixels, not points: 306 × 2 = 612 and 30 × 2 = 60.
    EXPECT_EQ(cover->imageView()->image()->width, 612);
    EXPECT_EQ(cover->imageView()->image()->height, 60);
    EXPECT_EQ(cover->imageView()->frame(), Rect::make(0, 0, 306, 30));

    // A zero size is still a valid frame: the margins alone make a 6 × 6 panel, at y = 900 − 500 −
    // 3 = 397.
    cover->show(Rect::make(500, 500, 0, 0));
    EXPECT_EQ(panel->frame(), Rect::make(497, 397, 6, 6));
}

TEST_F(FieldCover, ADegenerateFrameOrAFailedCaptureShowsNothing) {
    for (const Rect& frame : {Rect::make(NAN, 200, 300, 24), Rect::make(100, INFINITY, 300, 24), Rect::make(100, 200, -5, 24),
                              Rect::make(100, 200, 300, -5)}) {
        cover->show(frame);
        EXPECT_FALSE(cover->panel()->isVisible());
    }
    // With a valid frame the missing picture is the sole reason left to stay hidden.
    server.setScreenCaptureAllowed(false);
    cover->show(Rect::make(100, 200, 300, 24));
    EXPECT_FALSE(cover->panel()->isVisible());
}

TEST_F(FieldCover, TheFieldAsItWasStaysOnScreenAndClicksReachTheField) {
    auto app = addApp(9901, "com.example.Notes", "Notes");
    auto window = app->windows().front();
    window->setFrame(Rect::make(50, 100, 900, 400));
    auto field = window->addChild(SimElement::make("AXTextField"));
    field->setFrame(Rect::make(100, 200, 600, 30));
    field->setText("Original words here");
    field->setSelection({19, 0});
    app->focus(field);

    cover->show(Rect::make(100, 200, 600, 30));
    ASSERT_TRUE(cover->panel()->isVisible());
    // Changed after show, so the old words can come only from the stored picture and the new ones
    // only from the field.
    field->setText("Something else entirely");

    // What the user sees over the field is the picture taken at show.
    auto seen = cover->panel()->backingImage();
    ASSERT_TRUE(seen);
    platform::PNG::write(*seen, env.home() / "field-cover.png");
    const std::string covered = recognise(*seen);
    // Must hold for the next check to mean anything, since an empty recognition would also lack
    // "Something".
    EXPECT_NE(covered.find("Original"), std::string::npos) << covered;
    EXPECT_EQ(covered.find("Something"), std::string::npos) << covered;
    // The cover shares no pixels: other processes' captures see the field itself.
    auto capture = server.createImage(Rect::make(97, 197, 606, 36), platform::WindowListOption::onScreenOnly, 0,
                                      platform::WindowImageOption::bestResolution);
    // The captured area is the field grown by the 3 pt margin, in top-left coordinates, so it
    // matches the panel exactly.
    ASSERT_TRUE(capture);
    EXPECT_NE(recognise(*capture).find("Something"), std::string::npos);
    // Clicks go through to the host window.
    std::optional<std::uint32_t> hostWindow;
    for (const auto& info : server.windowList(platform::WindowListOption::onScreenOnly, 0).value_or(std::vector<platform::WindowInfo>{}))
        if (info.ownerPID == 9901) hostWindow = info.number;
    ASSERT_TRUE(hostWindow);
    // The point lies inside both the field and the panel, so the host window is found there only
    // if the panel is passed over.
    EXPECT_EQ(server.windowNumberAt(platform::Point{150, 215}), hostWindow);
}

TEST_F(FieldCover, HideFadesOutOnTheClockThenResets) {
    cover->show(Rect::make(100, 200, 300, 24));
    ASSERT_TRUE(cover->panel()->isVisible());
    cover->hide();
    env.runner().fastForwardBy(platform::Seconds(0.08));
    // At 0.08 s the fade is under way: the panel is still up, with an opacity strictly between 0
    // and 1.
    EXPECT_TRUE(cover->panel()->isVisible());
    EXPECT_GT(cover->panel()->alphaValue(), 0);
    EXPECT_LT(cover->panel()->alphaValue(), 1);
    env.runner().fastForwardBy(platform::Seconds(0.1));
    // By 0.18 s in all the fade is over. The picture is dropped and the opacity returns to 1, so
    // the next show does not start transparent.
    EXPECT_FALSE(cover->panel()->isVisible());
    EXPECT_FALSE(cover->imageView()->image());
    EXPECT_DOUBLE_EQ(cover->panel()->alphaValue(), 1);
    // Hiding a hidden cover leaves it hidden.
    cover->hide();
    env.runner().fastForwardBy(platform::Seconds(0.2));
    EXPECT_FALSE(cover->panel()->isVisible());
    // A show during the fade wins over it.
    cover->show(Rect::make(100, 200, 300, 24));
    cover->hide();
    env.runner().fastForwardBy(platform::Seconds(0.05));
    cover->show(Rect::make(100, 200, 300, 24));
    // Runs well past the point where the interrupted fade would have ended, so a leftover step of
    // it would hide the panel or lower its opacity here.
    env.runner().fastForwardBy(platform::Seconds(0.3));
    EXPECT_TRUE(cover->panel()->isVisible());
    EXPECT_DOUBLE_EQ(cover->panel()->alphaValue(), 1);
}

}  // namespace field_cover_window_tests
