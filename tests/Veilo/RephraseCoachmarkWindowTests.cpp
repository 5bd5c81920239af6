#include <gtest/gtest.h>

#include <cmath>

#include "Veilo/GhostGeometry.hpp"
#include "Veilo/RephraseCoachmarkWindow.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace rephrase_coachmark_window_tests {
using namespace veilo;
using platform::Rect;

namespace {

struct CoachmarkWindow : ::testing::Test {
    platform::testkit::TestEnvironment env{{.captureLog = true}};
    platform::sim::SimWindowServer& server = env.desktop().simWindowServer();
    std::shared_ptr<RephraseCoachmarkWindow> coachmark = RephraseCoachmarkWindow::make(env.sharedRunner());

    void SetUp() override {
        server.setScreens({platform::Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 2}});
    }
    double top() { return platform::ScreenGeometry::primaryHeight(server.screens()); }
    Rect frameAX() { return platform::ScreenGeometry::screenToAX(coachmark->panel()->frame(), top()); }
};

}  // namespace

TEST_F(CoachmarkWindow, SizesFollowTheAnchorsHeightWithinBounds) {
    struct Case {
        double anchorHeight;
        double badgeFont;
        double captionFont;
    };
    for (const Case& c : {Case{0, 13.6, 11.6}, Case{1, 13.6, 11.6}, Case{40, 15, 13}, Case{14, 11.9, 9.9}, Case{5, 11, 9}}) {
        SCOPED_TRACE(c.anchorHeight);
        ASSERT_TRUE(coachmark->show(Rect::make(200, 300, 2, c.anchorHeight), std::nullopt, CandidatePopupAppearancePreference::system));
        EXPECT_NEAR(coachmark->badge()->fontSize(), c.badgeFont, 1e-9);
        EXPECT_NEAR(coachmark->caption()->fontSize(), c.captionFont, 1e-9);
        EXPECT_DOUBLE_EQ(coachmark->badge()->eyeScale(), 1.1);
        EXPECT_DOUBLE_EQ(coachmark->badge()->eyeVerticalInset(), 3);
        // Right of the anchor by 8 pt, centred on it; whole-point content.
        const Rect f = frameAX();
        EXPECT_DOUBLE_EQ(f.minX(), 210);
        EXPECT_DOUBLE_EQ(f.size.width, std::ceil(f.size.width));
        EXPECT_DOUBLE_EQ(f.size.height, std::ceil(f.size.height));
        EXPECT_NEAR(f.minY() + f.size.height / 2, 300 + c.anchorHeight / 2, 0.5);
        const auto badge = coachmark->badge()->badgeSize();
        const auto caption = coachmark->caption()->intrinsicContentSize();
        EXPECT_DOUBLE_EQ(f.size.width, std::ceil(badge.width + 8 + caption.width));
        EXPECT_DOUBLE_EQ(coachmark->caption()->frame().minX(), badge.width + 8);
        EXPECT_TRUE(coachmark->badge()->isAnimating());
        EXPECT_TRUE(coachmark->isVisible());
    }
    coachmark->hide();
    EXPECT_FALSE(coachmark->isVisible());
    EXPECT_FALSE(coachmark->badge()->isAnimating());
    coachmark->hide();  // safe when hidden
}

TEST_F(CoachmarkWindow, ThePanelNeverTakesTheMouseOrTheKeyboard) {
    const auto& panel = coachmark->panel();
    EXPECT_TRUE(panel->ignoresMouseEvents());
    EXPECT_TRUE(panel->isNonActivating());
    EXPECT_FALSE(panel->canBecomeKey());
    EXPECT_EQ(panel->level(), platform::WindowLevel::forKey(14));
    EXPECT_EQ(panel->collectionBehavior(), 273u);
    EXPECT_FALSE(panel->hasShadow());
    EXPECT_FALSE(panel->isOpaque());
}

TEST_F(CoachmarkWindow, ANonFiniteAnchorOrNoScreenHidesIt) {
    ASSERT_TRUE(coachmark->show(Rect::make(200, 300, 2, 16), std::nullopt, CandidatePopupAppearancePreference::system));
    EXPECT_FALSE(coachmark->show(Rect::make(NAN, 300, 2, 16), std::nullopt, CandidatePopupAppearancePreference::system));
    EXPECT_FALSE(coachmark->isVisible());
    EXPECT_FALSE(coachmark->show(Rect::make(200, 300, 2, INFINITY), std::nullopt, CandidatePopupAppearancePreference::system));
    server.setScreens({});
    EXPECT_FALSE(coachmark->show(Rect::make(200, 300, 2, 16), std::nullopt, CandidatePopupAppearancePreference::system));
    EXPECT_FALSE(coachmark->isVisible());
}

TEST_F(CoachmarkWindow, NearTheScreensEdgeItStaysInsideAndTheFitTestRejectsIt) {
    const Rect anchor = Rect::make(1430, 400, 2, 16);
    // Without a field frame there is no fit test: kept 6 pt inside the visible frame.
    ASSERT_TRUE(coachmark->show(anchor, std::nullopt, CandidatePopupAppearancePreference::system));
    const Rect f = frameAX();
    EXPECT_DOUBLE_EQ(f.maxX(), 1440 - 6);
    EXPECT_LT(f.minX(), anchor.maxX());
    // With one, a hint pushed back over the anchor is not drawn.
    env.log().clear();
    EXPECT_FALSE(coachmark->show(anchor, Rect::make(1000, 390, 440, 40), CandidatePopupAppearancePreference::system));
    EXPECT_FALSE(coachmark->isVisible());
    EXPECT_TRUE(env.log().contains("coachmark skip: doesn't fit (endX=1434 fieldMaxX=1440)"));
}

TEST_F(CoachmarkWindow, ACaretNearTheRightEdgeOfANarrowFieldHidesTheHint) {
    const Rect field = Rect::make(100, 300, 400, 30);
    ASSERT_TRUE(coachmark->show(Rect::make(120, 306, 1, 18), field, CandidatePopupAppearancePreference::system));
    const double width = frameAX().size.width;
    // The hint's end must stay 8 pt inside the field's right edge.
    const double lastFitting = field.maxX() - 8 - width - 8;
    EXPECT_TRUE(coachmark->show(Rect::make(lastFitting - 1, 306, 1, 18), field, CandidatePopupAppearancePreference::system));
    EXPECT_FALSE(coachmark->show(Rect::make(lastFitting + 1, 306, 1, 18), field, CandidatePopupAppearancePreference::system));
    EXPECT_FALSE(coachmark->isVisible());
    // A field of no width skips the test.
    EXPECT_TRUE(coachmark->show(Rect::make(300, 306, 1, 18), Rect::make(100, 300, 0, 30), CandidatePopupAppearancePreference::system));
}

TEST_F(CoachmarkWindow, TheCaptionIsThreeStyledRuns) {
    const auto runs = coachmark->caption()->attributed();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text + runs[1].text + runs[2].text, "press tab twice to rephrase");
    EXPECT_EQ(runs[0].color.name, "MRDimmedLabel");
    EXPECT_EQ(runs[1].color.name, "MRCoachmarkKey");
    EXPECT_EQ(runs[0].font, runs[2].font);
    EXPECT_DOUBLE_EQ(runs[0].font.pointSize, 12);
    EXPECT_DOUBLE_EQ(runs[1].font.pointSize, 11);
    EXPECT_NE(runs[1].font.fontName, runs[0].font.fontName);
    EXPECT_DOUBLE_EQ(runs[1].color.light.alpha, runs[1].color.dark.alpha);
}

TEST_F(CoachmarkWindow, TheScreenShowsTheCaption) {
    server.setDesktopColor(platform::Color{1, 1, 1, 1});
    ASSERT_TRUE(coachmark->show(Rect::make(200, 300, 2, 40), std::nullopt, CandidatePopupAppearancePreference::light));
    EXPECT_EQ(coachmark->caption()->appearanceDark(), false);
    const Rect f = frameAX();
    const Rect captionArea = Rect::make(f.minX() + coachmark->caption()->frame().minX() - 2, f.minY(),
                                        coachmark->caption()->frame().size.width + 4, f.size.height);
    auto image = server.createImage(captionArea, platform::WindowListOption::onScreenOnly, 0,
                                    platform::WindowImageOption::bestResolution);
    ASSERT_TRUE(image);
    platform::PNG::write(*image, env.home() / "coachmark.png");
    platform::TextRecognitionRequest request;
    request.usesLanguageCorrection = false;
    auto result = platform::Desktop::current()->textRecognizer().recognize(*image, request);
    ASSERT_TRUE(result);
    std::string text;
    for (const auto& o : *result)
        if (!o.candidates.empty()) text += (text.empty() ? "" : " ") + o.candidates.front().string;
    EXPECT_NE(text.find("press tab twice to rephrase"), std::string::npos) << text;
    // Captures below the hint leave it out.
    auto below = server.createImage(captionArea, platform::WindowListOption::onScreenBelowWindow, coachmark->windowID(),
                                    platform::WindowImageOption::bestResolution);
    ASSERT_TRUE(below);
    EXPECT_NE(*below, *image);
}

}  // namespace rephrase_coachmark_window_tests
