#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/desktop/Geometry.hpp"

namespace platform {

// A bitmap: 8 bits per component, RGBA in that byte order, alpha last and premultiplied, rows top
// to bottom without padding (bytes per row = width × 4). Captures and drawings hand these out; the
// caret finder and the appearance sampler read the first three bytes of a pixel as its colour.
// `scale` is pixels per point of what the image shows (2 for a capture of a Retina screen at best
// resolution).
struct Image {
    int width = 0;
    int height = 0;
    double scale = 1;
    std::vector<std::uint8_t> pixels;

    static constexpr int bitsPerComponent = 8;
    static constexpr int bitsPerPixel = 32;
    int bytesPerRow() const { return width * 4; }
    bool isEmpty() const { return width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * height * 4; }

    static Image filled(int width, int height, Color color, double scale = 1) {
        Image image{width, height, scale, {}};
        image.pixels.resize(static_cast<std::size_t>(width > 0 ? width : 0) * (height > 0 ? height : 0) * 4);
        const auto c = [&](double v) { return static_cast<std::uint8_t>(v * color.alpha * 255.0 + 0.5); };
        const std::uint8_t px[4] = {c(color.red), c(color.green), c(color.blue), static_cast<std::uint8_t>(color.alpha * 255.0 + 0.5)};
        for (std::size_t i = 0; i < image.pixels.size(); i += 4)
            for (int k = 0; k < 4; ++k) image.pixels[i + k] = px[k];
        return image;
    }
    const std::uint8_t* pixel(int x, int y) const { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
    std::uint8_t* pixel(int x, int y) { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
    // The point size of what the image shows.
    Size pointSize() const { return Size{width / scale, height / scale}; }
    bool operator==(const Image&) const = default;
};

// PNG files of images, for tests and diagnostics.
namespace PNG {
bool write(const Image& image, const std::filesystem::path& path);
std::optional<Image> read(const std::filesystem::path& path);
}  // namespace PNG

}  // namespace platform
