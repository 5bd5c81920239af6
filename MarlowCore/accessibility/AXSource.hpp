#pragma once
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/context/GenericWebsiteObservation.hpp"
#include "Veilo/AXSourceElement.hpp"

namespace marlow::accessibility {

// Questions about the frontmost application as a whole, answered by the live system or by a
// recorded fixture through the same interface.
class AXSource {
public:
    virtual ~AXSource() = default;

    virtual std::string activeAppName() = 0;
    virtual std::optional<std::string> activeBundleID() { return std::nullopt; }
    virtual veilo::AXSourceElementPtr systemWideFocusedElement() = 0;
    virtual std::string getVisibleWindowText() = 0;
    virtual std::string getWebsiteObservation(const veilo::AXSourceElementPtr& focused, const std::vector<std::string>& ownTexts) {
        return context::GenericWebsiteObservation::read(focused, ownTexts);
    }
    virtual std::optional<bool> isScrolledAwayFromLatest() = 0;
};

}  // namespace marlow::accessibility
