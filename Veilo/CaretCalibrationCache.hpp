#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/Geometry.hpp"

namespace veilo {

// The offset between a synthesised caret and the caret seen on the screen: the screen caret's
// min x and min y minus the synthesised one's, and the screen caret's width and height. The
// neutral calibration (all zeros) leaves the synthesised caret as it is.
struct CaretCalibration {
    double dx = 0;
    double dy = 0;
    double cursorWidth = 0;
    double detectedHeight = 0;
    bool operator==(const CaretCalibration&) const = default;
};

// Calibrations per application and field frame, so a field's screen is searched once. Main thread
// only; never more than 64 entries.
class CaretCalibrationCache {
public:
    static constexpr std::size_t capacity = 64;

    CaretCalibrationCache() = default;

    // "bundleID|x|y|w|h" with the frame's values truncated towards zero; absent for a frame with a
    // non-finite value (or one too large for a whole number), which has no key.
    static std::optional<std::string> key(std::string_view bundleID, platform::Rect inputFrame);

    std::optional<CaretCalibration> get(const std::string& key) const;
    // Stores the calibration; a map that reaches 65 entries is emptied whole, the new one included.
    void set(const std::string& key, CaretCalibration calibration);
    void clear();
    std::size_t count() const { return cache_.size(); }

private:
    std::map<std::string, CaretCalibration, std::less<>> cache_;
};

}  // namespace veilo
