/*
 * Finds a text caret or a changed selection from screen pixels. The blink search captures one
 * rectangle twice, a short delay apart, and takes the densest group of changed columns as the
 * caret; inFlight_ keeps a second search from starting meanwhile. The end-of-text scans need a
 * single capture and look for pixels that stand out from the background gray, while the selection
 * search compares two frames supplied by its caller. Pixel positions are scaled back to the
 * captured rectangle's coordinates, with rows counted down from its min y.
 */
#include "Veilo/CaretDiffDetector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "Veilo/LegacyWindowCapture.hpp"
#include "Veilo/VeiloSupport.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/foundation/Log.hpp"

namespace veilo {

namespace {

const platform::Log caretLog("caret-diff");

// Everything but the desktop's own elements.
constexpr std::uint32_t onScreenWithoutDesktop =
    platform::WindowListOption::onScreenOnly | platform::WindowListOption::excludeDesktopElements;
// In gray levels from 0 to 255; a pixel must differ by more than this to count as ink.
constexpr int inkDifference = 60;
// Two ink pixels are needed in a row or column, so a lone speck does not pass for text.
constexpr int minInkPerLine = 2;
constexpr int minTextBlockRows = 3;
// Up to two blank rows are bridged inside a line, such as the space between a dot and the letter
// under it.
constexpr int maxGapRows = 2;

// Whether the pixels can be read: a non-empty bitmap of at least 24 bits per pixel.
bool readable(const platform::Image& image) {
    return !image.isEmpty() && platform::Image::bitsPerPixel >= 24;
}

// Adds the first three bytes and ignores the fourth. Being a sum, it does not depend on the order
// of the colour channels.
int channelSum(const std::uint8_t* p) { return p[0] + p[1] + p[2]; }
int gray(const platform::Image& image, int x, int y) { return channelSum(image.pixel(x, y)) / 3; }
// Compares brightness rather than hue, and the division rounds down: sums that differ by 62 give
// 20. Both images must have passed comparable, since the same x and y index each of them.
int difference(const platform::Image& a, const platform::Image& b, int x, int y) {
    return std::abs(channelSum(a.pixel(x, y)) - channelSum(b.pixel(x, y))) / 3;
}

bool comparable(const platform::Image& a, const platform::Image& b) {
    return readable(a) && readable(b) && a.width == b.width && a.height == b.height;
}

// A whole number for a log line; a value that is not finite prints as 0.

// The background of a capture: the mean gray of its four corners.
int backgroundGray(const platform::Image& image) {
    // Needs a non-empty image, which callers ensure through readable. One odd corner shifts the
    // mean: corners of 250, 250, 250 and 30 give 195, and a pixel of 250 is then 55 away, still
    // within the ink limit.
    const int w = image.width - 1, h = image.height - 1;
    return (gray(image, 0, 0) + gray(image, w, 0) + gray(image, 0, h) + gray(image, w, h)) / 4;
}

// The absolute difference makes this work for dark text on a light field and for light text on a
// dark one.
bool isInk(const platform::Image& image, int x, int y, int background) {
    return std::abs(gray(image, x, y) - background) > inkDifference;
}

}  // namespace

std::shared_ptr<CaretDiffDetector> CaretDiffDetector::make(std::shared_ptr<platform::TaskRunner> mainRunner) {
    // The detector has to be owned by a shared_ptr: detect relies on weak_from_this, and an empty
    // weak pointer would make the delayed step answer with nothing.
    return std::make_shared<CaretDiffDetector>(PassKey{}, std::move(mainRunner));
}

CaretDiffDetector::CaretDiffDetector(PassKey, std::shared_ptr<platform::TaskRunner> mainRunner) : runner_(std::move(mainRunner)) {}

// --- the blink search ---

void CaretDiffDetector::detect(platform::Rect rect, std::uint32_t excludingWindow, Completion completion) {
    // Written as negated comparisons so that a NaN size is refused too. A refused call is not
    // queued: its completion runs with no result before detect returns.
    if (inFlight_ || !(rect.size.width > 1) || !(rect.size.height > 1) || !runner_) {
        completion(std::nullopt);
        return;
    }
    auto first = LegacyWindowCapture::image(rect, platform::WindowListOption::onScreenBelowWindow, excludingWindow,
                                            platform::WindowImageOption::bestResolution);
    if (!first) {
        completion(std::nullopt);
        return;
    }
    // Set only once the first capture has succeeded, so a failed capture leaves the detector free
    // for another try. finishBlinkSearch clears it.
    inFlight_ = true;
    // The delayed task holds only a weak pointer, so a pending search does not keep the detector
    // alive.
    std::weak_ptr<CaretDiffDetector> weak = weak_from_this();
    // Detached: a detector released during the delay still owes its caller an answer (none).
    runner_
        ->postDelayed(platform::Seconds(captureInterval),
                      [weak, rect, excludingWindow, first = std::move(*first), completion = std::move(completion)]() mutable {
                          auto self = weak.lock();
                          if (!self) {
                              completion(std::nullopt);
                              return;
                          }
                          self->finishBlinkSearch(rect, excludingWindow, std::move(first), std::move(completion));
                      })
        .detach();
}

void CaretDiffDetector::finishBlinkSearch(platform::Rect rect, std::uint32_t excludingWindow, platform::Image first,
                                          Completion completion) {
    // Cleared before anything can return, so no failure leaves the detector blocked and a
    // completion may itself start a new search.
    inFlight_ = false;
    // Same rectangle, window and options as the first capture, because frames of different pixel
    // sizes are rejected by changedCaretRegion.
    auto second = LegacyWindowCapture::image(rect, platform::WindowListOption::onScreenBelowWindow, excludingWindow,
                                             platform::WindowImageOption::bestResolution);
    if (!second) {
        completion(std::nullopt);
        return;
    }
    auto region = changedCaretRegion(first, *second, rect, changeThreshold, minChangedPixels, maxChangedPixels);
    if (!region) {
        caretLog.log("caret diff: no change found");
        completion(std::nullopt);
        return;
    }
    caretLog.log("caret diff detected at %ld,%ld %ld×%ld", whole(region->minX()), whole(region->minY()), whole(region->size.width),
                 whole(region->size.height));
    completion(CaretDetectionResult{*region});
}

std::optional<platform::Rect> CaretDiffDetector::changedCaretRegion(const platform::Image& frame1, const platform::Image& frame2,
                                                                    platform::Rect rect, int changeThreshold, int minChangedPixels,
                                                                    int maxChangedPixels) {
    // Counts changed pixels per column, since a blinking caret changes many rows in a few
    // neighbouring columns. The fullest column is the seed, and the region grows from it to both
    // sides.
    if (!comparable(frame1, frame2)) return std::nullopt;
    const int W = frame1.width, H = frame1.height;
    std::vector<int> counts(static_cast<std::size_t>(W), 0);
    // H and -1 mark a column without changes; any changed row replaces both through min and max.
    std::vector<int> minRow(static_cast<std::size_t>(W), H), maxRow(static_cast<std::size_t>(W), -1);
    long total = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (difference(frame1, frame2, x, y) <= changeThreshold) continue;
            ++counts[x];
            minRow[x] = std::min(minRow[x], y);
            maxRow[x] = std::max(maxRow[x], y);
            ++total;
        }
    caretLog.log("diff scan: %ld changed pixels (%ld×%ld image, threshold=%ld)", total, static_cast<long>(W), static_cast<long>(H),
                 static_cast<long>(changeThreshold));
    // Both limits are inclusive. Too few changes may be noise, and too many mean that more than a
    // caret was redrawn.
    if (total < minChangedPixels || total > maxChangedPixels) return std::nullopt;
    int peak = 0;
    // The strict comparison keeps the leftmost of equally full columns.
    for (int x = 1; x < W; ++x)
        if (counts[x] > counts[peak]) peak = x;
    const int peakCount = counts[peak];
    if (peakCount <= 3) return std::nullopt;
    // Neighbouring columns belong to the caret while they hold 60 % of the peak (at least 3).
    const int t = 6 * peakCount < 30 ? 3 : 6 * peakCount / 10;
    // Growth stops at the first column below t on each side. With counts 2, 13, 20, 12, 5 the peak
    // of 20 gives t = 12, so the columns holding 13, 20 and 12 are kept.
    int c0 = peak, c1 = peak;
    while (c0 > 0 && counts[c0 - 1] >= t) --c0;
    while (c1 + 1 < W && counts[c1 + 1] >= t) ++c1;
    // The height comes from the kept columns alone, so changes elsewhere in the rectangle do not
    // stretch the caret.
    int r0 = H, r1 = -1;
    for (int x = c0; x <= c1; ++x) {
        if (counts[x] == 0) continue;
        r0 = std::min(r0, minRow[x]);
        r1 = std::max(r1, maxRow[x]);
    }
    if (r1 < r0) return std::nullopt;
    // Converts pixels to the rectangle's units. A rectangle 100 wide captured at 200 pixels has sx
    // = 0.5, so columns 40 to 43 become a width of 2 starting 20 from its left edge; the + 1 is
    // there because both end columns belong to the region.
    const double sx = rect.size.width / W, sy = rect.size.height / H;
    return platform::Rect::make(rect.minX() + sx * c0, rect.minY() + sy * r0, sx * (c1 - c0 + 1), sy * (r1 - r0 + 1));
}

bool CaretDiffDetector::caretsAgree(platform::Rect a, platform::Rect b, double tolerance) {
    // Only the min corners are compared, each axis on its own; width and height may differ freely.
    // A difference equal to the tolerance still agrees.
    return std::fabs(a.minX() - b.minX()) <= tolerance && std::fabs(a.minY() - b.minY()) <= tolerance;
}

std::vector<std::uint32_t> CaretDiffDetector::overlayCaptureExclusions(std::uint32_t candidateBar, std::optional<std::uint32_t> coachmark) {
    std::vector<std::uint32_t> out;
    // Zero stands for no window and is left out. The candidate bar goes first, which matters if
    // the list reaches captureFrame: its fallback uses the first non-zero number.
    if (candidateBar != 0) out.push_back(candidateBar);
    if (coachmark && *coachmark != 0) out.push_back(*coachmark);
    return out;
}

// --- captures without the overlay ---

std::optional<platform::Image> CaretDiffDetector::captureExcludingWindows(platform::Rect rect,
                                                                          const std::vector<std::uint32_t>& excludingWindows) {
    // The set drops zeros and duplicates. If nothing remains, a plain on-screen capture is enough
    // and no window list is needed.
    std::set<std::uint32_t> excluded;
    for (auto n : excludingWindows)
        if (n != 0) excluded.insert(n);
    if (excluded.empty())
        return LegacyWindowCapture::image(rect, platform::WindowListOption::onScreenOnly, 0, platform::WindowImageOption::bestResolution);
    auto desktop = platform::Desktop::current();
    if (!desktop) return std::nullopt;
    auto list = desktop->windowServer().windowList(onScreenWithoutDesktop, 0);
    if (!list) return std::nullopt;
    // The image is composed from the remaining windows by number, in the order the window server
    // listed them. Desktop elements are absent from that list, so they are not part of this
    // capture.
    std::vector<std::uint32_t> kept;
    for (const auto& window : *list)
        if (!excluded.contains(window.number)) kept.push_back(window.number);
    if (kept.empty()) return std::nullopt;
    return LegacyWindowCapture::image(rect, kept, platform::WindowImageOption::bestResolution);
}

std::optional<platform::Image> CaretDiffDetector::captureFrame(platform::Rect rect, const std::vector<std::uint32_t>& excludingWindows) {
    // Tries the most exact capture first and gives up precision step by step, so a caller may
    // receive an image that still contains the overlays.
    if (auto image = captureExcludingWindows(rect, excludingWindows)) return image;
    // This fallback can name only one window. It also loses whatever lies above that window, and
    // another excluded window below it stays in the picture.
    auto firstExcluded = std::find_if(excludingWindows.begin(), excludingWindows.end(), [](std::uint32_t n) { return n != 0; });
    if (firstExcluded != excludingWindows.end()) {
        if (auto image = LegacyWindowCapture::image(rect, platform::WindowListOption::onScreenBelowWindow, *firstExcluded,
                                                    platform::WindowImageOption::bestResolution)) {
            caretLog.log("capture: list composite failed — fell back to below-window");
            return image;
        }
    }
    if (auto image =
            LegacyWindowCapture::image(rect, platform::WindowListOption::onScreenOnly, 0, platform::WindowImageOption::bestResolution)) {
        caretLog.log("capture: fell back to a plain on-screen capture (overlays included)");
        return image;
    }
    return std::nullopt;
}

// --- the end-of-text scan ---

std::optional<platform::Rect> CaretDiffDetector::detectEndOfTextCaret(platform::Rect rect,
                                                                      const std::vector<std::uint32_t>& excludingWindows) {
    if (!(rect.size.width > 1) || !(rect.size.height > 1) || !std::isfinite(rect.minX()) || !std::isfinite(rect.minY()))
        return std::nullopt;
    // Does not use captureFrame, because an overlay left in by its fallbacks could be read as the
    // last line of text.
    auto image = captureExcludingWindows(rect, excludingWindows);
    if (!image) return std::nullopt;
    return endOfTextCaret(rect, *image);
}

std::optional<platform::Rect> CaretDiffDetector::detectEndOfTextCaret(platform::Rect rect, std::uint32_t excludingWindow) {
    return detectEndOfTextCaret(rect, std::vector<std::uint32_t>{excludingWindow});
}

std::optional<platform::Rect> CaretDiffDetector::endOfTextCaret(platform::Rect rect, const platform::Image& image) {
    // Finds the lowest line of text, then the rightmost ink within that line, and places a
    // zero-width caret just after it.
    if (!readable(image)) return std::nullopt;
    const int W = image.width, H = image.height;
    const int background = backgroundGray(image);
    auto isTextRow = [&](int y) {
        int ink = 0;
        // Counting stops as soon as the row qualifies, so rows with text are seldom read to the
        // end.
        for (int x = 0; x < W && ink < minInkPerLine; ++x)
            if (isInk(image, x, y, background)) ++ink;
        return ink >= minInkPerLine;
    };
    int y1 = H - 1;
    while (y1 >= 0 && !isTextRow(y1)) --y1;
    if (y1 < 0) return std::nullopt;
    int y0 = y1;
    int gap = 0;
    // Grows the block upwards until the third blank row in a row. With text in rows 40 to 42 and
    // 45 to 48, the two blank rows are bridged and y0 becomes 40; if rows 37 to 39 are blank, the
    // scan ends there and y0 stays 40.
    for (int y = y1 - 1; y >= 0; --y) {
        if (isTextRow(y)) {
            y0 = y;
            gap = 0;
        } else if (++gap > maxGapRows) {
            break;
        }
    }
    // Too thin for a line of text (an underline, a border): no higher block is tried.
    if (y1 - y0 + 1 < minTextBlockRows) return std::nullopt;
    // Only the rows of the found line are searched, so a longer line above it does not move the
    // caret to the right.
    int column = W - 1;
    for (; column >= 0; --column) {
        int ink = 0;
        for (int y = y0; y <= y1 && ink < minInkPerLine; ++y)
            if (isInk(image, column, y, background)) ++ink;
        if (ink >= minInkPerLine) break;
    }
    // Possible even though the rows hold ink: the pixels may be spread so that no column has two
    // of them.
    if (column < 0) return std::nullopt;
    const double sx = rect.size.width / W, sy = rect.size.height / H;
    // column + 1 is the right edge of the last ink column: with min x 100, sx = 0.5 and column 59
    // the caret is at 130. The height is that of the ink, not of the font's line.
    return platform::Rect::make(rect.minX() + sx * (column + 1), rect.minY() + sy * y0, 0, sy * (y1 - y0 + 1));
}

std::optional<double> CaretDiffDetector::detectTypedTextRightEdge(platform::Rect rect, std::uint32_t excludingWindow) {
    if (!(rect.size.width > 1) || !(rect.size.height > 1) || !std::isfinite(rect.minX()) || !std::isfinite(rect.minY()))
        return std::nullopt;
    auto image = LegacyWindowCapture::image(rect, platform::WindowListOption::onScreenBelowWindow, excludingWindow,
                                            platform::WindowImageOption::bestResolution);
    if (!image || !readable(*image)) return std::nullopt;
    const int W = image->width, H = image->height;
    const int background = backgroundGray(*image);
    // Scans the full height, so the result is the furthest right edge of any line, whereas
    // endOfTextCaret looks at the lowest line alone.
    for (int x = W - 1; x >= 0; --x) {
        int ink = 0;
        for (int y = 0; y < H && ink < minInkPerLine; ++y)
            if (isInk(*image, x, y, background)) ++ink;
        if (ink >= minInkPerLine) return rect.minX() + (rect.size.width / W) * (x + 1);
    }
    return std::nullopt;
}

// --- the selection search ---

std::optional<CaretDiffDetector::SelectionRegion> CaretDiffDetector::changedSelectionRegion(
    const platform::Image& frame1, const platform::Image& frame2, platform::Rect rect, int changeThreshold, int minChangedPixels,
    double maxChangedFraction, int sampleStride) {
    if (!comparable(frame1, frame2)) return std::nullopt;
    const int W = frame1.width, H = frame1.height;
    // A stride of zero or less would stall the loops and break the divisions below.
    const int s = std::max(sampleStride, 1);
    long n = 0, k = 0;
    int r0 = H, r1 = -1, c0 = W, c1 = -1;
    // Per sampled row (index y / s), its largest changed column, or -1.
    std::vector<int> rowMax(static_cast<std::size_t>((H + s - 1) / s), -1);
    for (int y = 0; y < H; y += s)
        for (int x = 0; x < W; x += s) {
            ++n;
            if (difference(frame1, frame2, x, y) <= changeThreshold) continue;
            ++k;
            r0 = std::min(r0, y);
            r1 = std::max(r1, y);
            c0 = std::min(c0, x);
            c1 = std::max(c1, x);
            rowMax[y / s] = std::max(rowMax[y / s], x);
        }
    // Each sample stands for s × s pixels, which keeps minChangedPixels in real pixels whatever
    // the stride: 10 changed samples at stride 4 count as 160. The fraction needs no such scaling,
    // as both its counts are samples.
    const long estimated = k * s * s;
    const double fraction = n > 0 ? static_cast<double>(k) / static_cast<double>(n) : 0;
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f", fraction * 100);
    caretLog.log("selection diff: %ld changed pixels (%ld×%ld, stride %ld, %{public}s%% of area)", estimated, static_cast<long>(W),
                 static_cast<long>(H), static_cast<long>(s), std::string(percent));
    // The test for k is needed even when minChangedPixels is zero: without a changed sample the
    // bounds still hold their starting values and describe no region.
    if (k == 0 || estimated < minChangedPixels || fraction > maxChangedFraction) return std::nullopt;
    const double sx = rect.size.width / W, sy = rect.size.height / H;
    SelectionRegion region;
    region.bounds = platform::Rect::make(rect.minX() + sx * c0, rect.minY() + sy * r0, sx * (c1 - c0 + 1), sy * (r1 - r0 + 1));
    // The caret line: up from the last changed row while the rows above end no further right (a
    // row reaching further right belongs to an earlier, longer line).
    const int e = rowMax[r1 / s];
    // With stride 2, r1 = 20 and e = 50, rows may reach column 54. If rows 18, 16 and 14 end at
    // 52, 54 and 90, the walk stops with rt = 16 and the caret is 20 - 16 + 2 = 6 pixels high.
    int rt = r1;
    while (rt - s >= r0) {
        const int above = rowMax[(rt - s) / s];
        // A row without changes ends the line as well. The allowance of two strides absorbs
        // sampling error and uneven edges.
        if (above < 0 || above > e + 2 * s) break;
        rt -= s;
    }
    // The caret sits one stride past the last changed sample, held within the image width. The
    // extra s in the height covers the rows that the last sampled row stands for.
    region.caret = platform::Rect::make(rect.minX() + sx * std::min(W, e + s), rect.minY() + sy * rt, 0, sy * (r1 - rt + s));
    return region;
}

std::optional<platform::Rect> CaretDiffDetector::changedRegionBounds(const platform::Image& frame1, const platform::Image& frame2,
                                                                     platform::Rect rect, int changeThreshold, int minChangedPixels,
                                                                     double maxChangedFraction, int sampleStride) {
    // Runs the same search, thresholds included, and drops the caret part.
    auto region = changedSelectionRegion(frame1, frame2, rect, changeThreshold, minChangedPixels, maxChangedFraction, sampleStride);
    if (!region) return std::nullopt;
    return region->bounds;
}

}  // namespace veilo
