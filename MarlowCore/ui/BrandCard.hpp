#pragma once
#include <memory>

#include "platform/desktop/Layout.hpp"

namespace marlow::ui {

// The white card look: an 11-point rounded white fill behind the view and a hairline of black at
// 10 % over it. Adds no padding.
std::shared_ptr<platform::FrameView> brandCardSurface(platform::LayoutViewPtr content);

}  // namespace marlow::ui
