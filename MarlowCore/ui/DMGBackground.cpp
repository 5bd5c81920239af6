/*
 * Composes the installer picture as a layout view, a gradient with the wordmark and caption over
 * it, and can render that view off screen into a PNG. The writer builds a fresh view on each call,
 * so both paths give the same picture.
 */
#include "MarlowCore/ui/DMGBackground.hpp"

#include "MarlowCore/ui/BrandTheme.hpp"
#include "MarlowCore/ui/OnboardingIcons.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/Image.hpp"

namespace marlow::ui::DMGBackground {

namespace {

// Takes channels from 0 to 255; 243 becomes about 0.953.
constexpr platform::Color dmgRGB(int r, int g, int b) {
    return platform::Color{r / 255.0, g / 255.0, b / 255.0, 1.0, platform::ColorSpace::sRGB};
}

}  // namespace

platform::LayoutViewPtr make() {
    auto gradient = platform::Shape([](platform::GraphicsContext& context, platform::Rect rect) {
        context.beginPath();
        context.addRect(rect);
        // Start and end share their x, so the colour changes only downwards; at a height of 400
        // the middle stop lies 200 below the top.
        context.fillPathWithLinearGradient(rect.origin, {rect.origin.x, rect.origin.y + rect.size.height},
                                           {{0.0, dmgRGB(243, 246, 232)}, {0.5, dmgRGB(230, 240, 206)}, {1.0, dmgRGB(216, 233, 180)}});
    });
    auto eye = platform::Frame(std::make_shared<EyeMark>(Brand::ink, 12), {.width = 27, .height = 17});
    // The serif brand face ("Newsreader-Medium" where it registered).
    auto word = platform::Label("marlow", Brand::serif(25), Brand::ink, platform::TextStyle{.tracking = -0.3});
    auto wordmark = platform::HStack({eye, word}, 9);
    auto caption = platform::Label(DMGBackground::caption, Brand::sans(13.5), Brand::bodyText);
    auto column = platform::Frame(platform::VStack({wordmark, caption}, 9),
                                  {.padding = {44, 0, 0, 0}, .maxWidth = platform::unbounded, .maxHeight = platform::unbounded,
                                   .alignment = platform::Alignment::top()});
    return platform::Frame(platform::ZStack({gradient, column}), {.width = width, .height = height});
}

bool writePNG(const std::filesystem::path& file, double scale) {
    // No window lays this view out, so it is placed by hand before it is rendered. At the default
    // scale, 410 by 400 points give 820 by 800 pixels.
    auto view = make();
    const platform::Size size{width, height};
    view->place(platform::Rect{{0, 0}, size});
    auto context = platform::GraphicsContext::make(size, scale);
    view->render(*context);
    return platform::PNG::write(context->image(), file);
}

}  // namespace marlow::ui::DMGBackground
