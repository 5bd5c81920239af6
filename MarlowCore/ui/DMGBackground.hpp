#pragma once
#include <filesystem>

#include "platform/desktop/Layout.hpp"

namespace marlow::ui {

// The picture behind the installer disk image's window: the wordmark and "Double-click to
// install" on a pale green gradient, 410 by 400 points. Nothing in the app shows it.
namespace DMGBackground {

inline constexpr double width = 410;
inline constexpr double height = 400;
inline constexpr const char* caption = "Double-click to install";

platform::LayoutViewPtr make();
// Renders it at the scale into a PNG file; false when it cannot be written.
bool writePNG(const std::filesystem::path& file, double scale = 2);

}  // namespace DMGBackground

}  // namespace marlow::ui
