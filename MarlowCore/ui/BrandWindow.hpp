#pragma once
#include <memory>

#include "platform/desktop/Layout.hpp"

namespace marlow::ui {

// The 44-point title bar: the eye mark and the product word centred, a hairline at the bottom.
platform::LayoutViewPtr WindowTitleBar();

// The brand's window card: the title bar over the content, exactly `width` wide (the height
// follows the content), on a 12-point rounded card with a hairline border. The content is not
// clipped.
std::shared_ptr<platform::FrameView> BrandWindow(double width, platform::LayoutViewPtr content);

}  // namespace marlow::ui
