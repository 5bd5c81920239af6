#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/testing/TestEnvironment.hpp"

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
