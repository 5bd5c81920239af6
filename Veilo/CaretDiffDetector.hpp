#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/desktop/Geometry.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace veilo {

// A caret found on the screen.
struct CaretDetectionResult {
    platform::Rect caret;
    bool operator==(const CaretDetectionResult&) const = default;
};

// Finds the caret in screen captures when accessibility reports none that can be used:
// - the blink search compares two captures of a rectangle taken half a second apart, in which a
//   blinking caret is the only thing that changes, and takes the narrow band of columns that
//   changed most;
// - the end-of-text scan puts the caret just right of the last text column of the lowest line;
// - the selection search compares captures from before and after a keyboard selection.
// Rectangles are in accessibility coordinates (points, origin top left, y down), which is also
// the space of the captures. Pixels are read as 24 or more bits with alpha last: a pixel's gray is
// the sum of its first three bytes / 3. Main thread only; the blink search's delay runs on the
// main runner and holds the detector weakly. Create it with make().
class CaretDiffDetector : public std::enable_shared_from_this<CaretDiffDetector> {
public:
    struct SelectionRegion {
        platform::Rect bounds;
        platform::Rect caret;
        bool operator==(const SelectionRegion&) const = default;
    };
    using Completion = std::function<void(std::optional<CaretDetectionResult>)>;

    static constexpr int selectionChangeThreshold = 12;
    static constexpr int selectionMinChangedPixels = 200;
    static constexpr double selectionMaxChangedFraction = 0.5;
    static constexpr int selectionSampleStride = 4;

    static std::shared_ptr<CaretDiffDetector> make(std::shared_ptr<platform::TaskRunner> mainRunner);

    const double captureInterval = 0.5;
    const int minChangedPixels = 4;
    const int maxChangedPixels = 1500;
    const int changeThreshold = 12;
    // True from the first capture of a blink search until its second capture.
    bool inFlight() const { return inFlight_; }

    // The blink search: the completion runs on the main runner, once (at once with none when a
    // search is in flight, the rectangle is 1 pt or less either way, or the first capture fails).
    void detect(platform::Rect rect, std::uint32_t excludingWindow, Completion completion);
    // The end-of-text scan of one capture without the listed windows (0 entries ignored).
    std::optional<platform::Rect> detectEndOfTextCaret(platform::Rect rect, const std::vector<std::uint32_t>& excludingWindows);
    // The same without one window (0: none).
    std::optional<platform::Rect> detectEndOfTextCaret(platform::Rect rect, std::uint32_t excludingWindow);
    // A capture without the listed windows, falling back to a capture below the first of them and
    // then to a plain capture (overlays included).
    std::optional<platform::Image> captureFrame(platform::Rect rect, const std::vector<std::uint32_t>& excludingWindows);
    // The x of the right edge of the rightmost text column of a capture below the window.
    std::optional<double> detectTypedTextRightEdge(platform::Rect rect, std::uint32_t excludingWindow);

    static bool caretsAgree(platform::Rect a, platform::Rect b, double tolerance);
    // The popup's window number when not 0, then the coachmark's when given and not 0.
    static std::vector<std::uint32_t> overlayCaptureExclusions(std::uint32_t candidateBar, std::optional<std::uint32_t> coachmark);
    static std::optional<platform::Rect> endOfTextCaret(platform::Rect rect, const platform::Image& image);
    static std::optional<platform::Rect> changedCaretRegion(const platform::Image& frame1, const platform::Image& frame2, platform::Rect rect,
                                                            int changeThreshold, int minChangedPixels, int maxChangedPixels);
    static std::optional<SelectionRegion> changedSelectionRegion(const platform::Image& frame1, const platform::Image& frame2,
                                                                 platform::Rect rect, int changeThreshold, int minChangedPixels,
                                                                 double maxChangedFraction, int sampleStride);
    static std::optional<platform::Rect> changedRegionBounds(const platform::Image& frame1, const platform::Image& frame2,
                                                             platform::Rect rect, int changeThreshold, int minChangedPixels,
                                                             double maxChangedFraction, int sampleStride);

    // The capture without the listed windows, composed from every other on-screen window (absent
    // when nothing is left or the capture fails); a plain capture when nothing is excluded.
    static std::optional<platform::Image> captureExcludingWindows(platform::Rect rect, const std::vector<std::uint32_t>& excludingWindows);

private:
    struct PassKey {};

public:
    CaretDiffDetector(PassKey, std::shared_ptr<platform::TaskRunner> mainRunner);

private:
    void finishBlinkSearch(platform::Rect rect, std::uint32_t excludingWindow, platform::Image first, Completion completion);

    std::shared_ptr<platform::TaskRunner> runner_;
    bool inFlight_ = false;
};

}  // namespace veilo
