#pragma once
#include <filesystem>
#include <optional>

#include "platform/desktop/Image.hpp"
#include "platform/desktop/Layout.hpp"

namespace marlow::ui {

// The app's icon: the bundle's "AppIcon.svg" resource drawn with librsvg, stretched to the view.
inline constexpr const char* appIconResource = "AppIcon.svg";
// The icon of a bundle rendered at a pixel size; absent when the resource is missing or unreadable.
std::optional<platform::Image> renderAppIcon(const std::filesystem::path& bundlePath, int pixelWidth, int pixelHeight);
platform::LayoutViewPtr AppIconView(std::filesystem::path bundlePath);

}  // namespace marlow::ui
