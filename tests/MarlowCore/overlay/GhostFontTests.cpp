/*
 * Pins down how the ghost text gets its font and how the Lato face is found and registered. In the
 * first half a request goes from a simulated text field into chooseGhostFont, which starts from
 * the host's reported font, or from a fallback when there is none or the caret is bogus, and
 * settles the size from the caret, recognised or calibrated height; the environment switch can
 * then replace the result. In the second half each case builds an app folder on disk, gives it to
 * a BundledLato of its own and compares the log lines, so that once-only behaviour is seen from
 * outside.
 */
#include "tests/Veilo/AXTestSupport.hpp"

#include <filesystem>
#include <fstream>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/overlay/BundledLato.hpp"
#include "MarlowCore/overlay/GhostRenderer.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/foundation/Bundle.hpp"

using marlow::overlay::BundledLato;
using marlow::overlay::GhostRenderer;
using platform::AXValue;
using platform::Font;
using platform::Range;
using platform::Rect;
using platform::sim::SimElement;
using platform::testkit::ScopedEnv;

namespace {

// Copied into the made-up bundles below. copy_file without an error code throws when the source is
// absent, so the cases that copy it need this face installed.
const std::filesystem::path kLatoFile = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";

// The font attribute as a dictionary of name and size, the shape in which the text runs below
// report it.
AXValue axFont(const std::string& name, double size) {
    return AXValue(AXValue::Dictionary{{"AXFontName", AXValue(name)}, {"AXFontSize", AXValue(size)}});
}

// The descender is negative, so its magnitude is added: ascender 15, descender -4 and leading 0
// make a line of 19. The caret heights in the cases are multiples of this natural height.
double lineHeightOf(const Font& font) {
    const auto m = font.metrics();
    return m.ascender + std::abs(m.descender) + m.leading;
}

}  // namespace

// The ghost font on real faces of this machine, read through the simulated host's accessibility.
struct GhostFont : AXTest {
    platform::sim::SimApplicationPtr app;
    platform::sim::SimElementPtr field;
    // Keeps a value from the surrounding shell from forcing a face on cases that expect the
    // computed one; a case that wants the switch sets its own inside a block.
    ScopedEnv noFake{"MARLOW_FAKE_GHOST_FONT", std::nullopt};

    void SetUp() override {
        AXTest::SetUp();
        app = addApp(9801, "com.example.Writer", "Writer");
        field = addElement(app, "AXTextArea");
        field->setFrame(Rect::make(100, 100, 400, 60));
        field->setText("Hello world");
        // Location 11 is the end of the eleven characters and matches the default location in
        // request, so a case that passes no location asks about the last letter.
        field->setSelection({11, 0});
    }

    // The caret rectangle and the bogus flag are separate, because a missing rectangle alone keeps
    // the host font while a bogus caret leads to another fallback. Calibrated height, recognised
    // caret and profile keep their defaults until a case sets them on the returned value.
    GhostRenderer::FontRequest request(std::optional<Rect> caret, bool bogus, std::int64_t location = 11) {
        GhostRenderer::FontRequest r;
        r.focused = handle(field);
        r.caretLocation = location;
        r.caretRect = caret;
        r.caretIsBogus = bogus;
        return r;
    }
};

// The factor is the caret height over the natural line height, and it multiplies the reported
// size: 16 x 1.25 = 20 and 16 x 0.6 = 9.6. A factor within 0.05 of one changes nothing, and
// neither do 0.5 and 3 themselves, so the range that scales excludes its end points.
TEST_F(GhostFont, AHostFontIsScaledToTheCaretOnlyOutsideTheTolerance) {
    field->setTextRuns({{Range{0, 11}, {{"AXFont", axFont("DejaVu Serif", 16)}}}});
    const double L = lineHeightOf(Font{"DejaVu Serif", 16});
    struct Case {
        const char* name;
        double caretHeight;
        double expectedSize;
    };
    for (const Case& c : {Case{"ratio 1.25", 1.25 * L, 20}, Case{"within 0.05", 1.03125 * L, 16},
                          Case{"exactly half", 0.5 * L, 16}, Case{"exactly three times", 3 * L, 16},
                          Case{"ratio 0.6", 0.6 * L, 9.6}}) {
        SCOPED_TRACE(c.name);
        const auto choice = GhostRenderer::chooseGhostFont(request(Rect::make(150, 110, 1, c.caretHeight), false));
        EXPECT_EQ(choice.font.fontName, "DejaVu Serif");
        EXPECT_NEAR(choice.font.pointSize, c.expectedSize, 1e-9);
        // The info keeps the host's own name and size beside the scaled ghost size, so what was
        // reported can be told from what is drawn.
        EXPECT_EQ(choice.info.axFontName, "DejaVu Serif");
        EXPECT_EQ(choice.info.axPointSize, 16);
        EXPECT_EQ(choice.info.ghostFontName, "DejaVu Serif");
        EXPECT_NEAR(choice.info.ghostPointSize, c.expectedSize, 1e-9);
        EXPECT_GT(choice.info.ghostAscender, 0);
        EXPECT_LT(choice.info.ghostDescender, 0);
    }
    // Without a caret rectangle the line height stands in: the host font as it is.
    EXPECT_EQ(GhostRenderer::chooseGhostFont(request(std::nullopt, false)).font, (Font{"DejaVu Serif", 16}));
}

// Location n looks at character n - 1: location 1 reads character 0 in the Mono run, location 5
// reads character 4 in the Serif run. Location 0 has nothing before it and reads character 0.
TEST_F(GhostFont, TheCharacterBeforeTheCaretGivesTheFontAndTheFirstOneAtZero) {
    field->setTextRuns({{Range{0, 1}, {{"AXFont", axFont("DejaVu Sans Mono", 12)}}},
                        {Range{1, 10}, {{"AXFont", axFont("DejaVu Serif", 14)}}}});
    // Just the names are compared below, so it does not matter that this height suits the Serif
    // run and not the Mono one.
    const Rect natural = Rect::make(150, 110, 1, lineHeightOf(Font{"DejaVu Serif", 14}));
    EXPECT_EQ(GhostRenderer::chooseGhostFont(request(natural, false, 0)).info.axFontName, "DejaVu Sans Mono");
    EXPECT_EQ(GhostRenderer::chooseGhostFont(request(natural, false, 1)).info.axFontName, "DejaVu Sans Mono");
    EXPECT_EQ(GhostRenderer::chooseGhostFont(request(natural, false, 5)).info.axFontName, "DejaVu Serif");
}

TEST_F(GhostFont, WithoutAnAccessibilityFontTheSystemFontIsSizedFromTheCaret) {
    struct Case {
        double caretHeight;
        double expected;
    };
    // The size is 0.8 of the caret height, within limits: 30 gives 24 and 15 gives 12, while 8
    // would give 6.4 and is raised to 9. A height of 5 is not used at all and yields the default
    // 13 instead of that minimum.
    for (const Case& c : {Case{30, 24}, Case{5, 13}, Case{15, 12}, Case{8, 9}}) {
        SCOPED_TRACE(c.caretHeight);
        const auto choice = GhostRenderer::chooseGhostFont(request(Rect::make(150, 110, 1, c.caretHeight), false));
        EXPECT_EQ(choice.font.fontName, Font::systemFont(c.expected, platform::FontWeight::regular).fontName);
        EXPECT_DOUBLE_EQ(choice.font.pointSize, c.expected);
        EXPECT_EQ(choice.info.axFontName, choice.font.fontName);
        // The name is filled in from the chosen system font, but the size stays empty, which marks
        // that the host reported no font.
        EXPECT_FALSE(choice.info.axPointSize);
    }
    // A calibrated height above 6 pt wins over the caret's.
    auto r = request(Rect::make(150, 110, 1, 30), false);
    // 20 x 0.8 = 16. At exactly 6 the calibrated height no longer counts, and the caret's 30 gives
    // 24 again.
    r.calibratedHeight = 20;
    EXPECT_DOUBLE_EQ(GhostRenderer::chooseGhostFont(r).font.pointSize, 16);
    r.calibratedHeight = 6;
    EXPECT_DOUBLE_EQ(GhostRenderer::chooseGhostFont(r).font.pointSize, 24);
    // A profile that wants Lato gets it at 13 pt whatever the caret.
    r.profile.rendering.missingAXFontFallback = marlow::profiles::GhostFontFallback::bundledLato();
    const auto lato = GhostRenderer::chooseGhostFont(r);
    EXPECT_EQ(lato.font, (Font{"Lato", 13}));
    EXPECT_EQ(lato.info.axFontName, "Lato");
}

TEST_F(GhostFont, ABogusCaretInACanvasDocumentIsSizedFromTheRecognisedCaretOrTheCalibration) {
    auto canvas = addElement(app, "AXScrollArea");
    canvas->setFrame(Rect::make(100, 100, 600, 400));
    auto r = request(std::nullopt, true, 0);
    r.focused = handle(canvas);
    // Stops here if the element is not taken for a canvas, since the checks below would then
    // exercise another path.
    ASSERT_TRUE(marlow::accessibility::AccessibilityReader::isCanvasDocument(r.focused));

    r.recognisedCaret = Rect::make(300, 200, 2, 40);
    auto choice = GhostRenderer::chooseGhostFont(r);
    EXPECT_EQ(choice.font, (Font{"Lato", 20}));  // 40 / 1.3 = 30.8, at most 20
    EXPECT_FALSE(choice.info.axFontName);
    // The calibrated height beats the recognised caret, which is still 40 high and would give 20.
    // With both removed, the default 13 remains.
    r.calibratedHeight = 20;
    EXPECT_EQ(GhostRenderer::chooseGhostFont(r).font, (Font{"Lato", 18}));
    r.recognisedCaret.reset();
    r.calibratedHeight.reset();
    EXPECT_EQ(GhostRenderer::chooseGhostFont(r).font, (Font{"Lato", 13}));
    // A small recognised caret does not count; a profile wanting the system font gets it.
    r.recognisedCaret = Rect::make(300, 200, 2, 6);
    // Asks for 0.8 of the caret height, but the recognised height of 6 is discarded, so there is
    // nothing to scale and the size is 13 rather than a multiple of 6.
    r.profile.rendering.bogusCaretFontFallback = marlow::profiles::GhostFontFallback::systemFromCaretHeight(0.8);
    choice = GhostRenderer::chooseGhostFont(r);
    EXPECT_EQ(choice.font, Font::systemFont(13, platform::FontWeight::regular));
}

// With a bogus caret the host contributes a size and not a face: 17 reaches the ten-point floor
// and is kept, 9 falls below it and becomes the default 13. The info goes on naming the host's
// face.
TEST_F(GhostFont, ABogusCaretKeepsAHostFontOfTenPointsOrMoreAsItsSize) {
    field->setTextRuns({{Range{0, 11}, {{"AXFont", axFont("DejaVu Serif", 17)}}}});
    auto choice = GhostRenderer::chooseGhostFont(request(std::nullopt, true));
    EXPECT_EQ(choice.font, (Font{"Lato", 17}));
    EXPECT_EQ(choice.info.axFontName, "DejaVu Serif");
    EXPECT_EQ(choice.info.axPointSize, 17);
    field->setTextRuns({{Range{0, 11}, {{"AXFont", axFont("DejaVu Serif", 9)}}}});
    EXPECT_EQ(GhostRenderer::chooseGhostFont(request(std::nullopt, true)).font, (Font{"Lato", 13}));
}

TEST_F(GhostFont, TheEnvironmentSwitchForcesAnInstalledFace) {
    field->setTextRuns({{Range{0, 11}, {{"AXFont", axFont("DejaVu Serif", 16)}}}});
    // This caret would scale the host font to 16 x 1.25 = 20, so a result of 18 or 16 shows that
    // the size came from elsewhere.
    const Rect caret = Rect::make(150, 110, 1, 1.25 * lineHeightOf(Font{"DejaVu Serif", 16}));
    {
        ScopedEnv fake("MARLOW_FAKE_GHOST_FONT", "DejaVu Sans Mono/18");
        EXPECT_EQ(GhostRenderer::chooseGhostFont(request(caret, false)).font, (Font{"DejaVu Sans Mono", 18}));
        EXPECT_EQ(GhostRenderer::chooseGhostFont(request(std::nullopt, true)).font, (Font{"DejaVu Sans Mono", 18}));
    }
    {
        // The name alone: the size the case computed (the host's 16 pt, the bogus caret's 16 pt).
        ScopedEnv fake("MARLOW_FAKE_GHOST_FONT", "DejaVu Sans Mono");
        EXPECT_EQ(GhostRenderer::chooseGhostFont(request(caret, false)).font, (Font{"DejaVu Sans Mono", 16}));
        // Replaces the plain name for the rest of the block. The empty parts around the slashes
        // are skipped, and with no size given 16 applies as before.
        ScopedEnv fakeSlash("MARLOW_FAKE_GHOST_FONT", "/DejaVu Sans Mono/");
        EXPECT_EQ(GhostRenderer::chooseGhostFont(request(caret, false)).font, (Font{"DejaVu Sans Mono", 16}));
    }
    {
        // An unknown face leaves the computed font in place, size included: the scaled 20, not the
        // 18 named in the switch.
        ScopedEnv fake("MARLOW_FAKE_GHOST_FONT", "No Such Face Anywhere/18");
        const auto f = GhostRenderer::chooseGhostFont(request(caret, false)).font;
        EXPECT_EQ(f, (Font{"DejaVu Serif", 20})) << f.fontName << " " << f.pointSize;
    }
    {
        // Without an accessibility font the switch's default size is the fallback's.
        field->setTextRuns({});
        ScopedEnv fake("MARLOW_FAKE_GHOST_FONT", "DejaVu Sans Mono");
        const auto choice = GhostRenderer::chooseGhostFont(request(Rect::make(150, 110, 1, 30), false));
        EXPECT_EQ(choice.font, (Font{"DejaVu Sans Mono", 24}));
        // The switch replaces the font to draw and leaves the accessibility side of the info
        // alone, which still names the fallback's system font.
        EXPECT_EQ(choice.info.axFontName, Font::systemFont(24, platform::FontWeight::regular).fontName);
    }
}

// Registration of the Lato face shipped with the app.
struct LatoRegistration : ::testing::Test {
    platform::testkit::TestEnvironment env{{.captureLog = true}};

    std::filesystem::path makeApp(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder / "Marlow.app/Contents/Resources");
        return folder / "Marlow.app";
    }
    // Stands in for the system lookup, which could find an installed Lato and hide a failed
    // registration. The flag is held by pointer and must outlive the registrar; both cases that
    // use it leave it false, so the lookup yields nothing.
    static BundledLato::Lookup lookupUnless(bool* registeredFlag) {
        // "Lato" counts as known only once this registrar's file was found and registered.
        return [registeredFlag](std::string_view name, double size) -> std::optional<Font> {
            if (!*registeredFlag) return std::nullopt;
            return Font::named(name, size);
        };
    }
    // Filters by category and keeps the order, so whole lists can be compared: an extra or
    // repeated line fails as well as a missing one.
    std::vector<std::string> rendererLines() {
        std::vector<std::string> lines;
        for (const auto& r : env.log().records())
            if (r.category == "renderer") lines.push_back(r.message);
        return lines;
    }
};

TEST_F(LatoRegistration, TheFileInTheBundlesResourcesIsRegisteredOnce) {
    const auto app = makeApp(env.home() / "Applications");
    std::filesystem::copy_file(kLatoFile, app / "Contents/Resources/Lato-Regular.ttf");
    platform::Bundle bundle(app, {});
    EXPECT_EQ(BundledLato::locateFontFile(&bundle, nullptr), app / "Contents/Resources/Lato-Regular.ttf");
    // The callback refers to the local bundle, which is declared first and therefore outlives the
    // registrar.
    BundledLato lato({[&] { return &bundle; }, {}}, [](std::string_view n, double s) { return Font::named(n, s); });
    EXPECT_EQ(lato.ensureRegistered(), (Font{"Lato", 15}));
    EXPECT_EQ(lato.ensureRegistered(), (Font{"Lato", 15}));
    EXPECT_EQ(rendererLines(), std::vector<std::string>{"loaded bundled Lato font"});
}

// A bundle inside the app folder wins over one beside it, so adding the second copy changes the
// answer. The file is found both at a bundle's top level and under Contents/Resources, and
// Empty.bundle must not end the search.
TEST_F(LatoRegistration, ANeighbouringResourceBundleIsSearchedWhenTheResourcesLackIt) {
    const auto app = makeApp(env.home() / "Build");
    std::filesystem::create_directories(env.home() / "Build/Marlow_Veilo.bundle");
    std::filesystem::create_directories(env.home() / "Build/Empty.bundle");
    std::filesystem::copy_file(kLatoFile, env.home() / "Build/Marlow_Veilo.bundle/Lato-Regular.ttf");
    platform::Bundle bundle(app, {});
    EXPECT_EQ(BundledLato::locateFontFile(&bundle, nullptr), env.home() / "Build/Marlow_Veilo.bundle/Lato-Regular.ttf");
    // One inside the app's own folder comes first.
    std::filesystem::create_directories(app / "Fonts.bundle/Contents/Resources");
    std::filesystem::copy_file(kLatoFile, app / "Fonts.bundle/Contents/Resources/Lato-Regular.ttf");
    EXPECT_EQ(BundledLato::locateFontFile(&bundle, nullptr), app / "Fonts.bundle/Contents/Resources/Lato-Regular.ttf");
    BundledLato lato({[&] { return &bundle; }, {}}, [](std::string_view n, double s) { return Font::named(n, s); });
    EXPECT_EQ(lato.ensureRegistered(), (Font{"Lato", 15}));
    EXPECT_EQ(rendererLines(), std::vector<std::string>{"loaded bundled Lato font"});
}

TEST_F(LatoRegistration, AMissingFileIsLoggedOnceAndTheSystemFontIsUsed) {
    const auto app = makeApp(env.home() / "Nowhere");
    platform::Bundle bundle(app, {});
    EXPECT_FALSE(BundledLato::locateFontFile(&bundle, nullptr));
    bool known = false;
    BundledLato lato({[&] { return &bundle; }, {}}, lookupUnless(&known));
    // Three requests leave a single log line, so the failure is remembered, while the fallback
    // still follows the size asked for.
    EXPECT_EQ(lato.font(14), Font::systemFont(14));
    EXPECT_EQ(lato.font(18), Font::systemFont(18));
    EXPECT_FALSE(lato.ensureRegistered());
    EXPECT_EQ(rendererLines(), std::vector<std::string>{"Lato-Regular.ttf not found in bundle"});
    for (const auto& r : env.log().records())
        if (r.category == "renderer") {
            EXPECT_EQ(r.level, platform::Log::Level::error);
        }
}

TEST_F(LatoRegistration, AFileThatIsNoFontIsReported) {
    const auto app = makeApp(env.home() / "Broken");
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the registrar reads it.
        std::ofstream(app / "Contents/Resources/Lato-Regular.ttf") << "not a font";
    }
    platform::Bundle bundle(app, {});
    bool known = false;
    BundledLato lato({[&] { return &bundle; }, {}}, lookupUnless(&known));
    EXPECT_FALSE(lato.ensureRegistered());
    // The lookup is tried even after the failed registration, hence a second line after the first.
    EXPECT_EQ(rendererLines(), (std::vector<std::string>{"failed to register Lato-Regular.ttf",
                                                         "Lato font registered but NSFont init failed"}));
}
