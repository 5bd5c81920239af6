#pragma once
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/accessibility/AXSource.hpp"
#include "platform/desktop/Geometry.hpp"

namespace marlow::accessibility {

// The element source of the live system: every question is asked of the frontmost application
// afresh (nothing is kept between calls) through the guarded accessibility reads, on the caller's
// thread.
class LiveAXSource final : public AXSource {
public:
    // The frontmost application's name; "" without one or without a name.
    std::string activeAppName() override;
    std::optional<std::string> activeBundleID() override;
    veilo::AXSourceElementPtr systemWideFocusedElement() override;
    std::string getVisibleWindowText() override;
    // The page observation with screen text recognised in the frontmost application's focused
    // window only.
    std::string getWebsiteObservation(const veilo::AXSourceElementPtr& focused, const std::vector<std::string>& ownTexts) override;
    std::optional<bool> isScrolledAwayFromLatest() override;

    // The recognition step of the page observation: the rectangle read in a capture of the
    // frontmost application's focused window alone, fast; "" when this process is in front or
    // there is no such window.
    static std::string recognizeInFocusedWindow(platform::Rect rect);
};

}  // namespace marlow::accessibility
