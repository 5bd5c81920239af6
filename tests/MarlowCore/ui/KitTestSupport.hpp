#pragma once
#include <filesystem>
#include <string>

#include "platform/desktop/Image.hpp"
#include "platform/desktop/Layout.hpp"

namespace marlow::ui::testing {

// Where rendered kit images are kept for a look after the run: the build folder's test output.
std::filesystem::path kitOutput(const std::string& name);
// Makes the brand's shipped fonts the process's, once: the faces from third_party/fonts in a
// bundle of their own, found by the brand font lookup like the app's.
void useShippedBrandFonts();
// Lays the view out at its fitting size (or the given size) and draws it at scale 2 on `background`.
platform::Image render(platform::LayoutView& view, double scale = 2, std::optional<platform::Size> size = std::nullopt,
                       platform::Color background = {1, 1, 1, 1});
// The colour of the pixel under a point (points, at the image's scale), unpremultiplied 0–255.
struct RGB {
    int r, g, b;
};
RGB pixelAt(const platform::Image& image, double x, double y);
bool near(RGB a, platform::Color c, int tolerance = 3);
// The text Tesseract reads in the image, lines joined by spaces.
std::string recognize(const platform::Image& image);

}  // namespace marlow::ui::testing
