/*
 * Tests the pieces the brand interface is drawn from: colour tokens, font lookup and fallback,
 * vector marks, window chrome and the help bubbles. Stroke styles are read from a recording
 * graphics context, while finished views are rendered and checked by pixel and by reading their
 * text back. The font tests lay out bundles in a temporary folder and pass in callbacks in place
 * of registration and file reading, so they can observe the search order without real fonts.
 * Placement and fitting are plain calculations and are compared as numbers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "MarlowCore/ui/BrandFonts.hpp"
#include "MarlowCore/ui/BrandSymbol.hpp"
#include "MarlowCore/ui/BrandTheme.hpp"
#include "MarlowCore/ui/BrandWindow.hpp"
#include "MarlowCore/ui/HelpTooltip.hpp"
#include "MarlowCore/ui/OnboardingIcons.hpp"
#include "MarlowCore/ui/UIStrings.hpp"
#include "MarlowCore/ui/WindowSupport.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/testing/LogCapture.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/MarlowCore/ui/KitTestSupport.hpp"

namespace brand_kit_tests {

using namespace marlow::ui;
using namespace marlow::ui::testing;
using platform::Color;
using platform::Point;
using platform::Rect;
using platform::Size;
namespace fs = std::filesystem;

// Records the stroke and fill calls of a drawing, for widths and caps.
class RecordingContext final : public platform::GraphicsContext {
public:
    // The pen settings in force at the moment a path is stroked.
    struct Stroke {
        double width;
        LineCap cap;
        LineJoin join;
    };
    // Kept in call order, so an index picks out one particular stroke of a mark.
    std::vector<Stroke> strokes;
    int fills = 0;

    Size size() const override { return {100, 100}; }
    double scale() const override { return 1; }
    // Only the pen settings are saved, as nothing else is recorded. Each restore() needs an
    // earlier save(), because taking the back of an empty vector is undefined.
    void save() override { stack_.push_back(state_); }
    void restore() override {
        state_ = stack_.back();
        stack_.pop_back();
    }
    // Transforms, clips and path geometry are dropped. This context can prove how a mark is
    // stroked, not where; positions are checked on rendered images.
    void translate(double, double) override {}
    void setAlpha(double) override {}
    void clip(Rect) override {}
    void clipRoundedRect(Rect, double) override {}
    void beginPath() override {}
    void moveTo(Point) override {}
    void lineTo(Point) override {}
    void curveTo(Point, Point, Point) override {}
    void closePath() override {}
    void addRect(Rect) override {}
    void addRoundedRect(Rect, double) override {}
    void addEllipse(Rect) override {}
    void setLineWidth(double w) override { state_.width = w; }
    void setLineDash(std::vector<double>, double) override {}
    void setLineCap(LineCap cap) override { state_.cap = cap; }
    void setLineJoin(LineJoin join) override { state_.join = join; }
    // Counts plain fills only; a gradient fill goes through its own call and is not counted.
    void fillPath(Color) override { ++fills; }
    // Stores a copy, so later changes to the pen do not alter strokes already recorded.
    void strokePath(Color) override { strokes.push_back(state_); }
    void fillPathWithLinearGradient(Point, Point, const std::vector<std::pair<double, Color>>&) override {}
    void clearRect(Rect, Color) override {}
    void drawText(const std::string&, const platform::Font&, Color, Point) override {}
    void drawWrappedText(const std::string&, const platform::Font&, Color, Point, double, const std::vector<ColorRun>&) override {}
    void drawImage(const platform::Image&, Rect) override {}
    platform::Image image() const override { return {}; }

private:
    // The starting pen is 1 wide with butt caps and mitre joins. A recorded round cap or join
    // therefore proves that the drawing code set it.
    Stroke state_{1, LineCap::butt, LineJoin::miter};
    std::vector<Stroke> stack_;
};

// The top byte, where a packed colour may carry alpha, must not affect the result: 0xFFFBFBF9 and
// 0xFBFBF9 are the same opaque colour.
TEST(BrandTokensTest, HexIgnoresTheTopByteAndMatchesTheTokens) {
    EXPECT_EQ(colorHex(0xFFFBFBF9), colorHex(0xFBFBF9));
    EXPECT_EQ(colorHex(0xFBFBF9), Brand::windowBg);
    // Multiplied back to bytes, the components are 95, 125 and 0, which is hex 5F7D00.
    EXPECT_DOUBLE_EQ(Brand::olive.red * 255, 95);
    EXPECT_DOUBLE_EQ(Brand::olive.green * 255, 125);
    EXPECT_DOUBLE_EQ(Brand::olive.blue * 255, 0);
    EXPECT_EQ(Brand::tooltipBg, Brand::ink);
    EXPECT_EQ(Brand::danger.space, platform::ColorSpace::sRGB);
    EXPECT_EQ(Brand::danger.alpha, 1);
}

// Gives each test an empty folder to build bundles in and a log to read. Registration is replaced
// by noting the path, so registeredFiles shows which file was chosen for each face and in what
// order.
class BrandFontsTest : public ::testing::Test {
protected:
    platform::testkit::TestEnvironment env{{.captureLog = true}};
    platform::testkit::TempDir dir;
    std::vector<fs::path> registeredFiles;

    // Creates just the resource folder of a bundle and returns the bundle's root, which place()
    // can then fill.
    fs::path bundleAt(const std::string& name) {
        fs::create_directories(dir / name / "Contents/Resources");
        return dir / name;
    }
    // The content is a dummy word. That is enough because the fixture's name reader looks only at
    // the file name.
    void place(const fs::path& folder, std::string_view face) {
        fs::create_directories(folder);
        std::ofstream(folder / (std::string(face) + ".ttf")) << "font";
    }
    std::unique_ptr<BrandFonts> fonts(std::optional<platform::Bundle> main, std::optional<platform::Bundle> code = {}) {
        // The sources hand out pointers into these two members, so the bundles must stay in place
        // while the BrandFonts object is in use. A second call to this helper would change what an
        // earlier object sees.
        main_ = std::move(main);
        code_ = std::move(code);
        return std::make_unique<BrandFonts>(
            BrandFonts::Sources{[this]() -> const platform::Bundle* { return main_ ? &*main_ : nullptr; },
                                [this]() -> const platform::Bundle* { return code_ ? &*code_ : nullptr; }},
            [this](const fs::path& file) { registeredFiles.push_back(file); },
            [](const fs::path& file) { return std::vector<std::string>{"PS-" + file.stem().string()}; });
    }
    // Filters by category, so messages from other parts of the environment cannot upset the exact
    // comparisons.
    std::vector<std::string> fontLines() {
        std::vector<std::string> out;
        for (const auto& r : env.log().records()) {
            if (r.category == "fonts") out.push_back(r.message);
        }
        return out;
    }

private:
    std::optional<platform::Bundle> main_, code_;
};

TEST_F(BrandFontsTest, NoFilesAnywhereLogsThreeFacesInOrderAndNamesFamilies) {
    auto f = fonts(platform::Bundle(bundleAt("Marlow.app"), {}));
    // No ensureRegistered() call comes first: the search has taken place by the time the names are
    // read, and the names fall back to the family. Both Onest weights then share one name.
    EXPECT_EQ(f->newsreader(), "Newsreader");
    EXPECT_EQ(f->onestRegular(), "Onest");
    EXPECT_EQ(f->onestSemibold(), "Onest");
    EXPECT_TRUE(f->registered().empty());
    EXPECT_EQ(fontLines(), (std::vector<std::string>{"brand font Newsreader-Medium not found in bundle",
                                                     "brand font Onest-Regular not found in bundle",
                                                     "brand font Onest-SemiBold not found in bundle"}));
    // Asking again must not repeat the search messages, so the count stays at three.
    f->ensureRegistered();
    EXPECT_EQ(fontLines().size(), 3u);
    EXPECT_TRUE(registeredFiles.empty());
}

TEST_F(BrandFontsTest, LookupOrderAndSecondRegistrationSilent) {
    // Each face tests one step of the search: Resources first, then its Fonts folder, then a
    // bundle lying beside the app. Newsreader is in both of the first two places, so a reversed
    // order would show up in registeredFiles.
    fs::path app = bundleAt("Marlow.app");
    place(app / "Contents/Resources", "Newsreader-Medium");
    place(app / "Contents/Resources/Fonts", "Newsreader-Medium");  // the plain resource wins
    place(app / "Contents/Resources/Fonts", "Onest-Regular");
    place(dir / "Extras.bundle", "Onest-SemiBold");               // beside the app
    auto f = fonts(platform::Bundle(app, {}));
    f->ensureRegistered();
    // If the second call registered again, the list below would hold six paths instead of three.
    f->ensureRegistered();
    EXPECT_EQ(registeredFiles, (std::vector<fs::path>{app / "Contents/Resources/Newsreader-Medium.ttf",
                                                      app / "Contents/Resources/Fonts/Onest-Regular.ttf",
                                                      dir / "Extras.bundle/Onest-SemiBold.ttf"}));
    EXPECT_EQ(f->newsreader(), "PS-Newsreader-Medium");
    EXPECT_EQ(f->onestSemibold(), "PS-Onest-SemiBold");
    EXPECT_TRUE(fontLines().empty());
}

TEST_F(BrandFontsTest, CodeBundleResourceBeforeTheFolderScan) {
    fs::path app = bundleAt("Marlow.app");
    fs::path kit = bundleAt("Kit.framework");
    place(kit / "Contents/Resources", "Onest-Regular");
    place(dir / "Other.bundle", "Onest-Regular");
    // The main bundle has no copy of the face, so the choice is between the code bundle and the
    // neighbouring Other.bundle, both of which do.
    const platform::Bundle main(app, {}), code(kit, {});
    EXPECT_EQ(BrandFonts::locate("Onest-Regular", &main, &code), kit / "Contents/Resources/Onest-Regular.ttf");
}

TEST_F(BrandFontsTest, UnreadableFileGetsNoEntry) {
    fs::path app = bundleAt("Marlow.app");
    for (auto face : BrandFonts::faceKeys) place(app / "Contents/Resources", face);
    // Built by hand because the fixture's reader returns a name for any file. Here the files are
    // found but yield no names, and the second source is left empty.
    auto f = std::make_unique<BrandFonts>(
        BrandFonts::Sources{[b = platform::Bundle(app, {})]() -> const platform::Bundle* { return &b; }, {}},
        [](const fs::path&) {}, [](const fs::path&) { return std::vector<std::string>{}; });
    EXPECT_EQ(f->onestRegular(), "Onest");
    EXPECT_EQ(fontLines().size(), 3u);
    // The message differs from the one for a missing file, so the log tells a file that cannot be
    // read from one that is absent.
    EXPECT_EQ(fontLines().front(), "failed to read Newsreader-Medium");
}

TEST(BrandFontFilesTest, ShippedFilesNameTheirFacesAndTheWeightChoosesTheFace) {
    platform::testkit::TestEnvironment env;
    for (auto face : BrandFonts::faceKeys) {
        // Reads the real font files from the source tree, unlike the fixture tests above, so a
        // damaged or swapped file is noticed here.
        auto names = BrandFonts::postScriptNames(fs::path(MARLOW_SOURCE_DIR) / "third_party/fonts" / (std::string(face) + ".ttf"));
        ASSERT_FALSE(names.empty()) << face;
        // Only the first five letters are compared, Newsr or Onest, so this checks the family and
        // not the weight.
        EXPECT_NE(names.front().find(face.substr(0, 5)), std::string::npos) << names.front();
    }
    useShippedBrandFonts();
    EXPECT_EQ(BrandFonts::shared().registered().size(), 3u);
    EXPECT_EQ(Brand::serif(30).fontName, BrandFonts::shared().newsreader());
    EXPECT_EQ(Brand::serif(30).pointSize, 30);
    using W = platform::FontWeight;
    // Together the two loops fix the boundary: medium is the heaviest weight still drawn with the
    // regular face, and semibold the first to use the other.
    for (W w : {W::ultraLight, W::thin, W::light, W::regular, W::medium}) {
        EXPECT_EQ(Brand::sans(12, w).fontName, BrandFonts::shared().onestRegular());
    }
    for (W w : {W::semibold, W::bold, W::heavy, W::black}) {
        EXPECT_EQ(Brand::sans(12, w).fontName, BrandFonts::shared().onestSemibold());
    }
    // Without this check both loops could pass with the two names equal, which is what the family
    // fallback would give.
    EXPECT_NE(BrandFonts::shared().onestRegular(), BrandFonts::shared().onestSemibold());
    // The registered face is the one the font system draws.
    EXPECT_TRUE(platform::Font::isAvailable(BrandFonts::shared().onestSemibold()));
}

TEST(MarksTest, StrokeWidthsScaleApartFromThePathAndCapsFollowTheTable) {
    RecordingContext check;
    // A 36-point square has a fit scale of 0.36, so 3.24 corresponds to a stroke 9 units wide in
    // the mark's own coordinates. For the person below, 1.92 at 0.32 corresponds to 6.
    drawMark(check, Marks::check(), fitTransform({36, 36}), Brand::olive);
    ASSERT_EQ(check.strokes.size(), 1u);
    EXPECT_NEAR(check.strokes[0].width, 3.24, 1e-9);
    EXPECT_EQ(check.strokes[0].cap, platform::GraphicsContext::LineCap::round);

    RecordingContext person;
    drawMark(person, Marks::person(), fitTransform({32, 32}), Brand::olive);
    // An ASSERT, because the lines after it index into the vector.
    ASSERT_EQ(person.strokes.size(), 2u);
    EXPECT_NEAR(person.strokes[0].width, 1.92, 1e-9);
    EXPECT_EQ(person.strokes[0].cap, platform::GraphicsContext::LineCap::butt);  // a closed ring
    EXPECT_EQ(person.strokes[1].cap, platform::GraphicsContext::LineCap::round);

    RecordingContext ax;
    drawMark(ax, Marks::accessibility(), fitTransform({36, 36}), Brand::olive);
    ASSERT_EQ(ax.strokes.size(), 3u);
    EXPECT_EQ(ax.fills, 1);
    EXPECT_EQ(ax.strokes[2].join, platform::GraphicsContext::LineJoin::round);
}

TEST(MarksTest, FitTransformOfANonSquareArea) {
    // The shorter side sets the scale, 30 / 100 = 0.3. The picture is then 30 points wide, and the
    // remaining 30 points of width are split evenly, giving an offset of 15.
    EXPECT_EQ(fitTransform({60, 30}), (FitTransform{0.3, 15, 0}));
    EXPECT_EQ(fitTransform({36, 36}), (FitTransform{0.36, 0, 0}));
    // The eye has its own transform: at 136 × 88 the scale is 1 and the drawing moves 2 points
    // left. In a 136-point square the extra 48 points of height are halved to 24.
    EXPECT_EQ(EyeMark::transform({136, 88}), (FitTransform{1, -2, 0}));
    const FitTransform square = EyeMark::transform({136, 136});
    EXPECT_DOUBLE_EQ(square.scale, 1);
    EXPECT_DOUBLE_EQ(square.dy, 24);  // centred vertically, bands above and below
}

TEST(MarksTest, MarksDrawInTheirColourInsideTheFittedSquare) {
    platform::testkit::TestEnvironment env;
    // A 60 × 30 area: the 30-point picture sits centred horizontally.
    MarkView alert(Marks::alert(), 30, markErrorRed);
    platform::Image image = render(alert, 2, Size{60, 30});
    platform::PNG::write(image, kitOutput("alert-60x30.png"));
    EXPECT_TRUE(near(pixelAt(image, 30, 20.75), markErrorRed, 10));  // the bar, at x = 50 design units
    EXPECT_TRUE(near(pixelAt(image, 5, 15), {1, 1, 1, 1}, 0));         // left of the picture: nothing
    EXPECT_TRUE(near(pixelAt(image, 55, 15), {1, 1, 1, 1}, 0));

    EyeMark eye(Brand::ink, 6);
    platform::Image eyeImage = render(eye, 2, Size{136, 88});
    platform::PNG::write(eyeImage, kitOutput("eye-136x88.png"));
    // Shifted 2 left: the corners of the eye at x = 8 and 128, its lids through (68, 25) and (68, 63).
    EXPECT_TRUE(near(pixelAt(eyeImage, 68, 25.5), Brand::ink, 12));
    EXPECT_TRUE(near(pixelAt(eyeImage, 68, 62.5), Brand::ink, 12));
    // The middle must stay white, which shows that the eye is an outline and not a filled shape.
    EXPECT_TRUE(near(pixelAt(eyeImage, 68, 44), {1, 1, 1, 1}, 0));
    // A wide tolerance is used at the corners, where the lids meet and the pixel may be only
    // partly covered.
    EXPECT_TRUE(near(pixelAt(eyeImage, 9, 44), Brand::ink, 40));
    EXPECT_TRUE(near(pixelAt(eyeImage, 127, 44), Brand::ink, 40));
    // The corner is at 128 and half of the 6-point stroke adds 3, hence 131.
    EXPECT_TRUE(near(pixelAt(eyeImage, 133, 44), {1, 1, 1, 1}, 0));  // the round cap ends at 131
}

TEST(IconTileTest, ScreenRecordingMarkOnlyForTheExactName) {
    platform::testkit::TestEnvironment env;
    // The 30 × 22 mark is centred in the 54-point tile, so it starts at ((54 − 30) / 2, (54 − 22)
    // / 2) = (12, 16). Adding 7 each way gives the point (19, 23) on the dot.
    auto tile = IconTile(std::string(BrandSymbol::screenRecording));
    EXPECT_EQ(tile->fittingSize().width, 54);
    platform::Image image = render(*tile);
    platform::PNG::write(image, kitOutput("icon-tile-screen.png"));
    // The mark's warning dot sits 4 points into the 30 × 22 screen, centred in the tile.
    EXPECT_TRUE(near(pixelAt(image, 12 + 7, 16 + 7), Brand::warn, 12));
    EXPECT_TRUE(near(pixelAt(image, 27, 2), Brand::tileBg, 4));

    // Differs from the real name only in its capitals, which shows that the match is
    // case-sensitive. The same point (19, 23) is sampled again and must show bare tile.
    auto other = IconTile("Brand.ScreenRecording");
    platform::Image plain = render(*other);
    EXPECT_TRUE(near(pixelAt(plain, 19, 23), Brand::tileBg, 4));  // no dot: an unknown symbol draws nothing
    EXPECT_TRUE(SystemSymbols::isKnown("checkmark"));
    EXPECT_FALSE(SystemSymbols::isKnown("Brand.ScreenRecording"));
}

TEST(BrandWindowTest, TitleBarPlusContentAtTheGivenWidth) {
    platform::testkit::TestEnvironment env;
    useShippedBrandFonts();
    // The content height is chosen so that the 44-point title bar brings the window to 470. Its
    // width of 300 is smaller than the window's on purpose: the given 588 must win.
    auto content = platform::Frame(platform::Spacer(), {.width = 300, .height = 426});
    auto window = BrandWindow(588, content);
    EXPECT_EQ(window->fittingSize().width, 588);
    EXPECT_EQ(window->fittingSize().height, 470);
    // Rendered on a clear background, so that the alpha of the corner pixel shows whether the
    // corner is cut away.
    platform::Image image = render(*window, 2, std::nullopt, {0, 0, 0, 0});
    platform::PNG::write(image, kitOutput("brand-window-588.png"));
    EXPECT_TRUE(near(pixelAt(image, 294, 300), Brand::windowBg, 2));
    EXPECT_EQ(image.pixel(0, 0)[3], 0);  // outside the rounded corner: clear
    // The title bar's hairline at its bottom edge is darker than the window.
    RGB hairline = pixelAt(image, 100, 43.5);
    // The window background has a red value of 251, so a value under 240 can only come from the
    // line.
    EXPECT_LT(hairline.r, 240);
    // The product word, read from the title bar.
    auto bar = WindowTitleBar();
    // Drawn at scale 3 to give the text recognition more pixels for the small word.
    platform::Image barImage = render(*bar, 3, platform::Size{200, 44});
    platform::PNG::write(barImage, kitOutput("title-bar.png"));
    std::string read = recognize(barImage);
    EXPECT_NE(read.find("marlow"), std::string::npos) << read;
}

TEST(BubblesTest, TooltipAndCoachmarkSizes) {
    platform::testkit::TestEnvironment env;
    useShippedBrandFonts();
    auto one = HelpTooltip({"Help", Brand::tooltipText, {}}, 0);
    Size small = one->fittingSize();
    // The width is the same for one word and for a sentence; only the height depends on the text.
    EXPECT_EQ(small.width, 268);
    const std::string sentence =
        "If your Mac is managed by your employer, ask your IT team to allow Marlow in Privacy and Security.";
    auto longer = HelpTooltip({sentence, Brand::tooltipText, {}}, -84);
    Size tall = longer->fittingSize();
    EXPECT_EQ(tall.width, 268);
    EXPECT_GT(tall.height, small.height + 10);  // wrapped onto more lines, growing downwards
    platform::Image image = render(*longer);
    platform::PNG::write(image, kitOutput("help-tooltip.png"));
    // The tail moved 84 points left of centre, at the bottom edge.
    EXPECT_TRUE(near(pixelAt(image, 134 - 84, tall.height - 7), Brand::tooltipBg, 8));
    // Near the bottom edge under the centre there must be nothing. Together with the check before
    // it, this shows that the tail moved and was not drawn twice.
    EXPECT_TRUE(near(pixelAt(image, 134, tall.height - 4), {1, 1, 1, 1}, 0));
    std::string read = recognize(image);
    EXPECT_NE(read.find("managed"), std::string::npos) << read;

    const std::string hint = "Marlow lives up here. Click it anytime to pause or sign out.";
    auto coach = MenuBarCoachmark(hint, 0);
    Size c = coach->fittingSize();
    EXPECT_EQ(c.width, 282);
    platform::Image coachImage = render(*coach);
    platform::PNG::write(coachImage, kitOutput("menu-bar-coachmark.png"));
    EXPECT_TRUE(near(pixelAt(coachImage, 141, 7), Brand::tooltipBg, 8));  // the tail, centred on top
    std::string coachRead = recognize(coachImage);
    EXPECT_NE(coachRead.find("lives up here"), std::string::npos) << coachRead;
}

// The support address in the help text is a run of its own, drawn in the link colour and in the
// semibold face: it covers more link-coloured pixels than the same run at the regular weight.
TEST(BubblesTest, TheHelpTextSetsTheAddressSemiboldInTheLinkColour) {
    platform::testkit::TestEnvironment env;
    useShippedBrandFonts();
    const StyledText help = supportHelpText(UIStrings::helpTrail);
    ASSERT_EQ(help.weightRuns.size(), 1u);
    // The weight and the colour must cover the same characters, or part of the address would look
    // different from the rest.
    EXPECT_EQ(help.weightRuns[0].range, help.runs.at(0).range);
    // The copy differs from the original in its weight run alone, so any difference in the pixel
    // counts below comes from the weight.
    StyledText regular = help;
    regular.weightRuns.clear();
    auto linkPixels = [](const StyledText& text) {
        auto bubble = HelpTooltip(text, -90);
        const platform::Image image = render(*bubble);
        int count = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const std::uint8_t* p = image.pixel(x, y);
                if (p[1] > 120 && p[2] < p[1] - 40) ++count;  // green-yellow: the link colour, not the light text
            }
        return count;
    };
    const int semibold = linkPixels(help), plain = linkPixels(regular);
    // A minimum count makes sure the address is really drawn; otherwise the ratio after it could
    // be met by a few stray pixels.
    EXPECT_GT(plain, 100);
    EXPECT_GT(semibold, plain * 1.1);
}

TEST(BubblesTest, CoachmarkPlacementKeepsInsideTheScreen) {
    // Half the width is 141, so centring under the item gives x = 700 − 141 = 559 and the tail
    // needs no shift.
    auto centred = placeCoachmark(282, 700, 0, 1440);
    EXPECT_DOUBLE_EQ(centred.x, 559);
    EXPECT_DOUBLE_EQ(centred.tailInset, 0);
    // Centring would put the left edge at 1289, so it is held at 1440 − 282 − 8 = 1150. The
    // bubble's centre is then 1291 and the tail would need to move 139, but it stops at 125 to
    // stay 16 points from the edge.
    auto right = placeCoachmark(282, 1430, 0, 1440);
    EXPECT_DOUBLE_EQ(right.x, 1440 - 282 - 8);
    EXPECT_DOUBLE_EQ(right.tailInset, 141 - 16);  // as far right as the bubble allows
}

TEST(BubblesTest, CoachmarkTooNarrowForItsTailMarginsKeepsTheTailCentred) {
    struct Case {
        double width, itemCentre;
    };
    // Under the item, left of it and right of it, for bubbles narrower than 32 points and one exactly 32.
    for (const Case& c : {Case{0, 700}, Case{20, 700}, Case{20, 100}, Case{20, 1430}, Case{31.5, 5}, Case{32, 1430}}) {
        const auto placed = placeCoachmark(c.width, c.itemCentre, 0, 1440);
        EXPECT_DOUBLE_EQ(placed.tailInset, 0) << c.width << " at " << c.itemCentre;
        // Even when the tail cannot follow the item, the bubble keeps its 8-point distance from
        // both screen edges.
        EXPECT_GE(placed.x, 8) << c.width << " at " << c.itemCentre;
        EXPECT_LE(placed.x + c.width, 1440 - 8) << c.width << " at " << c.itemCentre;
    }
    // Just wide enough for a margin on each side: the tail moves by what is left.
    EXPECT_DOUBLE_EQ(placeCoachmark(40, 1439, 0, 1440).tailInset, 4);
    EXPECT_DOUBLE_EQ(placeCoachmark(40, 0, 0, 1440).tailInset, -4);
}

}  // namespace brand_kit_tests
