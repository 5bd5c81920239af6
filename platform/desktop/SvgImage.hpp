#pragma once
#include <filesystem>
#include <optional>

#include "platform/desktop/Image.hpp"

namespace platform::SVG {

// Renders an SVG file scaled to fill `size` points at `scale` pixels per point; absent when the
// file is missing or is not SVG, or when this machine cannot render SVG.
std::optional<Image> render(const std::filesystem::path& file, Size size, double scale);

}  // namespace platform::SVG
