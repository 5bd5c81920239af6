#include "tests/MarlowCore/ui/KitTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "MarlowCore/ui/BrandFonts.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace marlow::ui::testing {

std::filesystem::path kitOutput(const std::string& name) {
    std::filesystem::path folder = std::filesystem::path(MARLOW_TEST_OUTPUT_DIR) / "ui";
    std::filesystem::create_directories(folder);
    return folder / name;
}

void useShippedBrandFonts() {
    static std::once_flag once;
    std::call_once(once, [] {
        // One bundle per process: test shards run side by side, and a font file rewritten under
        // another process's mapping of it kills that process.
        // Removed when the process ends (its mappings of the faces outlive their names).
        static const platform::testkit::TempDir folder;
        const std::filesystem::path app = folder / "FontHost.app";
        std::filesystem::create_directories(app / "Contents/Resources");
        for (std::string_view face : BrandFonts::faceKeys) {
            std::string file = std::string(face) + ".ttf";
            std::filesystem::copy_file(std::filesystem::path(MARLOW_SOURCE_DIR) / "third_party/fonts" / file,
                                       app / "Contents/Resources" / file,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        platform::Bundle::setMainForTesting(platform::Bundle(app, {}));
        BrandFonts::shared().ensureRegistered();
        platform::Bundle::setMainForTesting(std::nullopt);
    });
}

namespace {
// The faces are registered once per process, by whichever code first asks for one: registered
// before any test runs, every test draws with the shipped faces, whatever ran before it in its
// shard.
struct ShippedBrandFonts : ::testing::Environment {
    void SetUp() override { useShippedBrandFonts(); }
};
[[maybe_unused]] ::testing::Environment* const shippedBrandFonts = ::testing::AddGlobalTestEnvironment(new ShippedBrandFonts);
}  // namespace

platform::Image render(platform::LayoutView& view, double scale, std::optional<platform::Size> size,
                       platform::Color background) {
    platform::Size s = size ? *size : view.fittingSize();
    view.place(platform::Rect{{0, 0}, s});
    auto context = platform::GraphicsContext::make(s, scale);
    context->fillRect(platform::Rect{{0, 0}, s}, background);
    view.render(*context);
    return context->image();
}

RGB pixelAt(const platform::Image& image, double x, double y) {
    const int px = static_cast<int>(std::floor(x * image.scale)), py = static_cast<int>(std::floor(y * image.scale));
    const std::uint8_t* p = image.pixel(px, py);
    const double a = p[3] / 255.0;
    auto un = [&](std::uint8_t v) { return a > 0 ? static_cast<int>(std::lround(v / a)) : 0; };
    return {un(p[0]), un(p[1]), un(p[2])};
}

bool near(RGB a, platform::Color c, int tolerance) {
    auto d = [&](int v, double w) { return std::abs(v - static_cast<int>(std::lround(w * 255))) <= tolerance; };
    return d(a.r, c.red) && d(a.g, c.green) && d(a.b, c.blue);
}

std::string recognize(const platform::Image& image) {
    platform::TextRecognitionRequest request;
    request.usesLanguageCorrection = false;
    auto result = platform::Desktop::current()->textRecognizer().recognize(image, request);
    std::string text;
    if (!result) return text;
    for (const auto& o : *result) {
        if (!o.candidates.empty()) text += (text.empty() ? "" : " ") + o.candidates.front().string;
    }
    return text;
}

}  // namespace marlow::ui::testing
