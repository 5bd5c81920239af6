#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace text_layout_tests {
using namespace platform;

namespace {
FontSystem& fonts() { return Desktop::current()->fonts(); }
}  // namespace

TEST(Fonts, KnowsInstalledFacesByNameAndNothingElse) {
    testkit::TestEnvironment env;
    EXPECT_TRUE(Font::isAvailable(Font::systemFontName));
    EXPECT_TRUE(Font::isAvailable("DejaVu Sans"));        // a family
    EXPECT_TRUE(Font::isAvailable("DejaVuSans-Bold"));    // a PostScript name
    EXPECT_FALSE(Font::isAvailable("No Such Face 123"));
    EXPECT_FALSE(Font::named("No Such Face 123", 12));
    ASSERT_TRUE(Font::named("DejaVuSans-Bold", 12));
    // Faces only the simulated desktop knows are names without files, and still "exist".
    Font::registerFontName("Sim-Face-Only");
    EXPECT_TRUE(Font::named("Sim-Face-Only", 12));

    const Font bold = Font::systemFont(13, FontWeight::bold);
    EXPECT_NE(bold, Font::systemFont(13));
    EXPECT_EQ(bold.descriptor().weight, FontWeight::bold);
    EXPECT_GT(fonts().lineWidth("Weight", bold), fonts().lineWidth("Weight", Font::systemFont(13)));
    // A descriptor finds the face of a family closest to its weight.
    auto viaDescriptor = Font::withDescriptor(FontDescriptor{.fontName = std::nullopt, .familyName = "DejaVu Sans", .weight = FontWeight::bold}, 14);
    ASSERT_TRUE(viaDescriptor);
    EXPECT_EQ(viaDescriptor->fontName, "DejaVuSans-Bold");
    EXPECT_EQ(viaDescriptor->pointSize, 14);
    EXPECT_EQ(viaDescriptor->familyName(), "DejaVu Sans");
}

TEST(Fonts, RegistersAFontFileForTheProcess) {
    testkit::TestEnvironment env;
    const std::filesystem::path lato = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
    ASSERT_TRUE(std::filesystem::exists(lato));
    auto families = fonts().registerFontFile(lato);
    ASSERT_TRUE(families);
    EXPECT_EQ(*families, std::vector<std::string>{"Lato"});
    EXPECT_TRUE(Font::isAvailable("Lato"));
    EXPECT_TRUE(Font::isAvailable("Lato-Regular"));
    EXPECT_EQ(fonts().registerFontFile(env.home() / "missing.ttf").error(), FontSystem::RegistrationError::fileMissing);
    const auto notAFont = env.homeDir().write("fake.ttf", "not a font");
    EXPECT_EQ(fonts().registerFontFile(notAFont).error(), FontSystem::RegistrationError::notAFont);
    EXPECT_FALSE(Font::registerFontFile(notAFont));
}

TEST(Fonts, MetricsAreOrderedAndScaleWithSize) {
    testkit::TestEnvironment env;
    for (const auto& name : {std::string(Font::systemFontName), std::string("Lato-Regular"), std::string("DejaVu Sans Mono")}) {
        SCOPED_TRACE(name);
        const Font font{name, 20};
        const FontMetrics m = font.metrics();
        EXPECT_GT(m.ascender, m.capHeight);
        EXPECT_GT(m.capHeight, m.xHeight);
        EXPECT_GT(m.xHeight, 0);
        EXPECT_LT(m.descender, 0);
        EXPECT_GE(m.leading, 0);
        EXPECT_GT(m.lineHeight(), 20);
        const FontMetrics half = Font{name, 10}.metrics();
        EXPECT_NEAR(half.ascender * 2, m.ascender, 0.01 * m.ascender);
        EXPECT_NEAR(half.capHeight * 2, m.capHeight, 0.05 * m.capHeight);
    }
}

TEST(TextLayout, WrapsAtTheWidthAndCoversTheTextWithContiguousLines) {
    testkit::TestEnvironment env;
    const Font font = Font::systemFont(13);
    const std::string text = "The quick brown fox jumps over the lazy dog while the cat sleeps\nSecond paragraph é😀 here";
    const auto length = static_cast<std::int64_t>(Text::utf16Length(text));
    const TextLayout wide = fonts().layout(text, font);
    const TextLayout narrow = fonts().layout(text, font, 150.0);
    EXPECT_EQ(wide.lines.size(), 2u);  // one line per paragraph without a width
    EXPECT_GT(narrow.lines.size(), wide.lines.size());
    for (const TextLayout* layout : {&wide, &narrow}) {
        std::int64_t next = 0;
        double previousBaseline = -1;
        for (const auto& line : layout->lines) {
            EXPECT_EQ(line.range.location, next);
            next = line.range.end();
            EXPECT_GT(line.origin.y, previousBaseline);
            previousBaseline = line.origin.y;
            // Offsets grow through the line and end at its width (trailing spaces included).
            for (std::size_t i = 1; i < line.offsets.size(); ++i) EXPECT_GE(line.offsets[i] + 1e-6, line.offsets[i - 1]);
            EXPECT_LE(line.offsets.back(), line.width + 0.01);
        }
        EXPECT_EQ(next, length);
        EXPECT_EQ(layout->length16, length);
    }
    for (const auto& line : narrow.lines) EXPECT_LE(line.width, 150.0 + 8);  // a trailing space may hang
    // A line break belongs to the line it ends.
    const auto nl = static_cast<std::int64_t>(Text::utf16Offset(text, text.find('\n')));
    EXPECT_EQ(wide.lines[0].range.end(), nl + 1);
    // The end of the text is on the last line, at its end.
    EXPECT_EQ(wide.lineFor(length), &wide.lines.back());
    EXPECT_NEAR(wide.lines.back().xOffset(length), wide.lines.back().width, 0.01);
    // Height: the sum of the lines.
    EXPECT_NEAR(narrow.size.height, narrow.lines.back().bottom(), 0.5);
}

TEST(TextLayout, WidthsAndOffsetsAgree) {
    testkit::TestEnvironment env;
    const Font font = Font::systemFont(13);
    const double hello = fonts().lineWidth("hello", font);
    const double helloWorld = fonts().lineWidth("hello world", font);
    EXPECT_GT(hello, 0);
    EXPECT_GT(helloWorld, hello);
    EXPECT_NEAR(fonts().lineWidth("hello", Font::systemFont(26)), 2 * hello, 0.02 * hello);
    EXPECT_EQ(fonts().lineWidth("", font), 0);
    // The x offset of index 5 in "hello world" is the width of "hello".
    const TextLayout layout = fonts().layout("hello world", font);
    ASSERT_EQ(layout.lines.size(), 1u);
    EXPECT_NEAR(layout.lines[0].xOffset(5), hello, 0.01);
    EXPECT_NEAR(layout.lines[0].width, helloWorld, 0.01);
    // A word wider than the row is broken by characters.
    const TextLayout broken = fonts().layout("abcdefghijklmnopqrstuvwxyz", font, 40.0);
    EXPECT_GT(broken.lines.size(), 3u);
    // Empty text: one empty line.
    const TextLayout empty = fonts().layout("", font, 100.0);
    ASSERT_EQ(empty.lines.size(), 1u);
    EXPECT_EQ(empty.lines[0].range, (Range{0, 0}));
}

// One font map serves every thread that measures or draws text: threads doing both at once get
// what one thread alone gets. Under ThreadSanitizer (scripts/test-tsan.sh) this is also the check
// that they do so safely.
TEST(TextStack, ThreadsMeasureAndDrawAsOneThreadAlone) {
    testkit::TestEnvironment env;
    FontSystem& system = fonts();
    const Font font = Font::systemFont(13);
    const std::string text = "Grüße, the quick brown fox \xF0\x9F\x91\x8D jumps";
    auto render = [&] {
        auto context = GraphicsContext::make(Size{240, 60}, 2);
        context->drawText(text, font, Color{0, 0, 0, 1}, Point{4, 20});
        context->drawWrappedText(text, font, Color{0, 0, 1, 1}, Point{4, 28}, 120, {});
        return context->image().pixels;
    };
    const double width = system.lineWidth(text, font);
    const auto lines = system.layout(text, font, 120).lines.size();
    const auto pixels = render();

    constexpr int threads = 4;
    std::vector<int> agreed(threads, 0);
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = 0; i < 5; ++i) {
                    const bool same = system.lineWidth(text, font) == width &&
                                      system.layout(text, font, 120).lines.size() == lines && render() == pixels &&
                                      Font::systemFont(13, FontWeight::bold).metrics().ascender > 0;
                    agreed[static_cast<std::size_t>(t)] += same ? 1 : 0;
                }
            });
        }
    }
    EXPECT_EQ(agreed, std::vector<int>(threads, 5));
}

namespace {

// Rows of ink (alpha above a threshold) in an image, grouped into bands of touching rows, each
// with the leftmost and rightmost inked column: the drawn lines of a paragraph.
struct InkBand {
    int top = 0, bottom = 0, left = 0, right = 0;
};
std::vector<InkBand> inkBands(const Image& image, int threshold = 60) {
    std::vector<InkBand> bands;
    bool open = false;
    for (int y = 0; y < image.height; ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < image.width; ++x) {
            if (image.pixel(x, y)[3] < threshold) continue;
            if (left < 0) left = x;
            right = x;
        }
        if (left < 0) {
            open = false;
            continue;
        }
        if (!open) bands.push_back({y, y, left, right});
        open = true;
        InkBand& b = bands.back();
        b.bottom = y;
        b.left = std::min(b.left, left);
        b.right = std::max(b.right, right);
    }
    return bands;
}

const std::string paragraph = "A paragraph long enough to wrap into several lines of different widths when it is laid out "
                              "in a narrow column, ending short.";

}  // namespace

// Lines of a wrapped paragraph sit in the wrap width as the style says: drawn centred, each line's
// ink has equal margins on both sides; trailing, the right margins are equal instead. Measured
// line origins say the same.
TEST(StyledText, WrappedLinesFollowTheirAlignment) {
    testkit::TestEnvironment env;
    const Font font = Font::systemFont(13);
    const double width = 220;
    for (TextAlignment alignment : {TextAlignment::center, TextAlignment::trailing}) {
        const TextStyle style{.alignment = alignment};
        const TextLayout layout = fonts().layout(paragraph, font, width, style);
        ASSERT_GE(layout.lines.size(), 3u);
        auto context = GraphicsContext::make(Size{width, layout.size.height + 4}, 2);
        context->drawStyledText(paragraph, font, Color{0, 0, 0, 1}, Point{0, 0}, width, style);
        const Image image = context->image();
        const std::vector<InkBand> bands = inkBands(image);
        ASSERT_EQ(bands.size(), layout.lines.size());
        double shortest = width, longest = 0;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const double left = bands[i].left / 2.0, right = width - (bands[i].right + 1) / 2.0;
            shortest = std::min(shortest, width - left - right);
            longest = std::max(longest, width - left - right);
            const TextLine& line = layout.lines[i];
            if (alignment == TextAlignment::center) {
                EXPECT_NEAR(left, right, 1.5) << "line " << i;
                EXPECT_NEAR(line.origin.x, (width - line.width) / 2, 0.5) << "line " << i;
            } else {
                EXPECT_LT(right, 1.5) << "line " << i;
                EXPECT_NEAR(line.origin.x + line.width, width, 0.5) << "line " << i;
            }
        }
        // Lines of different lengths: left-aligned lines would fail the margins above.
        EXPECT_GT(longest - shortest, 20);
    }
}

// Without a width, lines broken at line breaks are aligned in the widest of them.
TEST(StyledText, UnwrappedLinesAlignInTheWidestLine) {
    testkit::TestEnvironment env;
    const Font font = Font::systemFont(13);
    const TextLayout layout = fonts().layout("A rather long first line\nshort", font, std::nullopt,
                                             TextStyle{.alignment = TextAlignment::center});
    ASSERT_EQ(layout.lines.size(), 2u);
    EXPECT_NEAR(layout.lines[0].origin.x, 0, 0.5);
    EXPECT_NEAR(layout.lines[1].origin.x, (layout.lines[0].width - layout.lines[1].width) / 2, 0.5);
}

// Tracking adds space after every character (negative takes it away); extra line spacing lies
// between lines only.
TEST(StyledText, TrackingAndLineSpacing) {
    testkit::TestEnvironment env;
    const Font font = Font::systemFont(15);
    const std::string word = "Welcome";
    const double plain = fonts().layout(word, font).size.width;
    const double wide = fonts().layout(word, font, std::nullopt, TextStyle{.tracking = 2}).size.width;
    const double tight = fonts().layout(word, font, std::nullopt, TextStyle{.tracking = -0.45}).size.width;
    EXPECT_NEAR(wide - plain, 2 * 7, 2.5);
    EXPECT_LT(tight, plain - 2);
    // Drawn, the ink widens too.
    auto inkWidth = [&](const TextStyle& style) {
        auto context = GraphicsContext::make(Size{200, 30}, 2);
        context->drawStyledText(word, font, Color{0, 0, 0, 1}, Point{2, 2}, std::nullopt, style);
        const auto bands = inkBands(context->image());
        return bands.empty() ? 0.0 : (bands.front().right - bands.front().left) / 2.0;
    };
    EXPECT_GT(inkWidth(TextStyle{.tracking = 2}), inkWidth(TextStyle{}) + 10);

    const TextLayout one = fonts().layout("one\ntwo\nthree", font);
    const TextLayout spaced = fonts().layout("one\ntwo\nthree", font, std::nullopt, TextStyle{.lineSpacing = 4});
    ASSERT_EQ(spaced.lines.size(), 3u);
    EXPECT_NEAR(spaced.size.height - one.size.height, 8, 0.01);
    EXPECT_NEAR(spaced.lines[2].origin.y - one.lines[2].origin.y, 8, 0.01);
}

// "tnum" gives every digit of a face with proportional figures the same advance.
TEST(StyledText, TabularDigitsHaveOneWidth) {
    testkit::TestEnvironment env;
    ASSERT_TRUE(fonts().registerFontFile(std::filesystem::path(MARLOW_SOURCE_DIR) / "third_party/fonts/Onest-Regular.ttf"));
    const Font onest{"Onest-Regular", 20};
    const TextStyle tabular{.fontFeatures = "tnum"};
    EXPECT_GT(fonts().layout("8888", onest).size.width, fonts().layout("1111", onest).size.width + 4);
    EXPECT_NEAR(fonts().layout("8888", onest, std::nullopt, tabular).size.width,
                fonts().layout("1111", onest, std::nullopt, tabular).size.width, 0.01);
}

// A weight run sets its range in the heavier face of the family; the rest keeps the font's.
TEST(StyledText, AWeightRunSetsItsRangeInAnotherWeight) {
    testkit::TestEnvironment env;
    const Font font = Font::systemFont(14);
    const std::string text = "Email help@example.com today";
    const TextStyle bold{.weightRuns = {{Range{6, 16}, FontWeight::bold}}};
    const TextLayout plain = fonts().layout(text, font), heavy = fonts().layout(text, font, std::nullopt, bold);
    EXPECT_NEAR(heavy.lines[0].xOffset(6), plain.lines[0].xOffset(6), 0.01);
    EXPECT_GT(heavy.lines[0].xOffset(22) - heavy.lines[0].xOffset(6), plain.lines[0].xOffset(22) - plain.lines[0].xOffset(6) + 3);
}

// A blurred fill fades over a band around the shape's edge, as a shadow does, instead of stopping
// at a hard edge or in steps.
TEST(BlurredFill, FadesAcrossABandAroundTheEdge) {
    testkit::TestEnvironment env;
    auto context = GraphicsContext::make(Size{80, 80}, 2);
    context->beginPath();
    context->addRect(Rect::make(20, 20, 40, 40));
    context->fillPathBlurred(Color{0, 0, 0, 1}, 6);
    const Image image = context->image();
    // Along the middle row, from outside the blur into the shape.
    std::vector<int> alpha;
    for (int x = 0; x < 80; ++x) alpha.push_back(image.pixel(x, 80)[3]);
    EXPECT_EQ(alpha[0], 0);
    EXPECT_GE(alpha[79], 250);                // the middle of the shape stays solid
    EXPECT_NEAR(alpha[40], 128, 12);          // half covered at the edge
    int partial = 0, largestStep = 0;
    for (int x = 1; x < 80; ++x) {
        if (alpha[x] > 8 && alpha[x] < 247) ++partial;
        largestStep = std::max(largestStep, std::abs(alpha[x] - alpha[x - 1]));
        EXPECT_GE(alpha[x], alpha[x - 1]) << x;
    }
    // Deviation 3 points (6 pixels): the ramp is wider than 10 pixels and has no steps.
    EXPECT_GE(partial, 10);
    EXPECT_LE(largestStep, 30);
    // A radius of nothing is a sharp fill.
    auto sharp = GraphicsContext::make(Size{10, 10}, 1);
    sharp->beginPath();
    sharp->addRect(Rect::make(2, 2, 4, 4));
    sharp->fillPathBlurred(Color{0, 0, 0, 1}, 0);
    EXPECT_EQ(sharp->image().pixel(1, 3)[3], 0);
    EXPECT_EQ(sharp->image().pixel(2, 3)[3], 255);
}

}  // namespace text_layout_tests
