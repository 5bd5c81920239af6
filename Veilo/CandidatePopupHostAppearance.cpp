#include "Veilo/CandidatePopupHostAppearance.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Veilo/LegacyWindowCapture.hpp"
#include "Veilo/VeiloSupport.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/foundation/Log.hpp"

namespace veilo {

namespace {

const platform::Log popupDebugLog("debug.popup");

constexpr double minFieldExtent = 8;
constexpr double minSampleExtent = 4;
constexpr double maxBandHeight = 120;
// A band of a field 4,000 pt wide at 2 pixels a point.
constexpr std::size_t maxKeptSampleBytes = 8u << 20;

// The (R + G + B) / 3 of every pixel of the image scaled to w × h, row by row: each is the
// average of the source pixels that fall into it (source column x goes to x × w / width, rows
// alike). A band of rows is summed, two rows at a time, into one line of per-byte totals, a loop
// the compiler vectorises, then folded into its cells; the image is read once. `Sum` holds a
// band's totals.
template <typename Sum>
void appendCellLuminances(const platform::Image& image, int w, int h, std::vector<int>& values) {
    const int width = image.width, height = image.height;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    std::vector<Sum> band(rowBytes);
    Sum* totals = band.data();
    const auto firstOf = [](int cell, int cells, int extent) {
        return static_cast<int>((static_cast<std::int64_t>(cell) * extent + cells - 1) / cells);
    };
    for (int cy = 0; cy < h; ++cy) {
        const int y0 = firstOf(cy, h, height), y1 = firstOf(cy + 1, h, height);
        std::fill(band.begin(), band.end(), Sum{0});
        int y = y0;
        for (; y + 1 < y1; y += 2) {
            const std::uint8_t* first = image.pixel(0, y);
            const std::uint8_t* second = image.pixel(0, y + 1);
            for (std::size_t i = 0; i < rowBytes; ++i) totals[i] = static_cast<Sum>(totals[i] + first[i] + second[i]);
        }
        if (y < y1) {
            const std::uint8_t* last = image.pixel(0, y);
            for (std::size_t i = 0; i < rowBytes; ++i) totals[i] = static_cast<Sum>(totals[i] + last[i]);
        }
        for (int cx = 0; cx < w; ++cx) {
            const int x0 = firstOf(cx, w, width), x1 = firstOf(cx + 1, w, width);
            std::uint64_t r = 0, g = 0, b = 0;
            for (int x = x0; x < x1; ++x) {
                const Sum* p = totals + static_cast<std::size_t>(x) * 4;
                r += p[0];
                g += p[1];
                b += p[2];
            }
            const std::uint64_t count = static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0);
            const auto average = [count](std::uint64_t sum) { return static_cast<int>((sum + count / 2) / count); };
            values.push_back((average(r) + average(g) + average(b)) / 3);
        }
    }
}

}  // namespace

const char* describe(CandidatePopupAppearancePreference preference) {
    switch (preference) {
        case CandidatePopupAppearancePreference::system: return "system";
        case CandidatePopupAppearancePreference::light: return "light";
        case CandidatePopupAppearancePreference::dark: return "dark";
    }
    return "system";
}

namespace CandidatePopupHostAppearance {

std::optional<platform::Rect> sampleRect(std::optional<platform::Rect> inputFrameAX, std::optional<platform::Rect> caretRectAX) {
    if (!inputFrameAX) return std::nullopt;
    const platform::Rect f = *inputFrameAX;
    if (!(f.size.width > minFieldExtent) || !(f.size.height > minFieldExtent)) return std::nullopt;
    if (!std::isfinite(f.origin.x) || !std::isfinite(f.origin.y)) return std::nullopt;
    const double ix = std::min(f.size.width * 0.08, 12.0);
    const double iy = std::min(f.size.height * 0.15, 8.0);
    const platform::Rect s = platform::Rect::make(f.minX() + ix, f.minY() + iy, f.size.width - 2 * ix, f.size.height - 2 * iy);
    if (!(s.size.width > minSampleExtent) || !(s.size.height > minSampleExtent)) return std::nullopt;
    if (!(s.size.height > maxBandHeight)) return s;
    // A tall field: a band around the caret, which is where the popup goes.
    double y = s.minY();
    if (caretRectAX) {
        const double mid = caretRectAX->minY() + caretRectAX->size.height / 2;
        if (std::isfinite(mid) && mid >= s.minY() && mid <= s.maxY())
            y = std::min(std::max(s.minY(), mid - maxBandHeight / 2), s.maxY() - maxBandHeight);
    }
    return platform::Rect::make(s.minX(), y, s.size.width, maxBandHeight);
}

CandidatePopupAppearancePreference preference(double medianLuminance) {
    if (medianLuminance < darkBelow) return CandidatePopupAppearancePreference::dark;
    if (medianLuminance > lightAbove) return CandidatePopupAppearancePreference::light;
    return CandidatePopupAppearancePreference::system;
}

std::optional<double> medianLuminance(const platform::Image& image) {
    if (image.isEmpty()) return std::nullopt;
    const int w = std::min(image.width, maxSampleWidthPixels);
    const int h = std::min(image.height, maxSampleHeightPixels);
    // Averaged down into at most w × h cells first, so that the median is taken over few values.
    // Two bytes hold a band's totals unless its rows are too many.
    std::vector<int> values;
    values.reserve(static_cast<std::size_t>(w) * h);
    const int rowsPerBand = (image.height + h - 1) / h;
    if (rowsPerBand <= 0xFFFF / 0xFF) appendCellLuminances<std::uint16_t>(image, w, h, values);
    else appendCellLuminances<std::uint32_t>(image, w, h, values);
    if (values.empty()) return std::nullopt;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2] / 255.0;
}

CandidatePopupAppearancePreference preference(std::optional<platform::Rect> inputFrameAX, std::optional<platform::Rect> caretRectAX,
                                              std::uint32_t excludingWindow) {
    const auto sample = sampleRect(inputFrameAX, caretRectAX);
    if (!sample) return CandidatePopupAppearancePreference::system;
    auto desktop = platform::Desktop::current();
    if (!desktop || !desktop->windowServer().preflightScreenCaptureAccess()) {
        popupDebugLog.debug("appearance sample: screen recording not granted → .system");
        return CandidatePopupAppearancePreference::system;
    }
    const std::uint32_t option =
        excludingWindow != 0 ? platform::WindowListOption::onScreenBelowWindow : platform::WindowListOption::onScreenOnly;
    // The sample is taken at every full render: its pixels go into a buffer kept for the next one,
    // unless an unusually wide field made it large.
    thread_local platform::Image captured;
    struct ReleaseIfLarge {
        platform::Image& image;
        ~ReleaseIfLarge() {
            if (image.pixels.capacity() > maxKeptSampleBytes) image = platform::Image{};
        }
    } releaseIfLarge{captured};
    const platform::Image* image = nullptr;
    if (LegacyWindowCapture::imageInto(*sample, option, excludingWindow, platform::WindowImageOption::bestResolution, captured))
        image = &captured;
    if (!image) {
        popupDebugLog.debug("appearance sample: capture failed → .system");
        return CandidatePopupAppearancePreference::system;
    }
    const long bpc = platform::Image::bitsPerComponent;
    const long bpp = platform::Image::bitsPerPixel;
    const auto lum = medianLuminance(*image);
    if (!lum) {
        popupDebugLog.debug("appearance sample: median failed bpc=%{public}ld bpp=%{public}ld → .system", bpc, bpp);
        return CandidatePopupAppearancePreference::system;
    }
    const auto answer = preference(*lum);
    char lumText[32];
    std::snprintf(lumText, sizeof lumText, "%.3f", *lum);
    const platform::Rect f = *inputFrameAX;
    popupDebugLog.debug(
        "appearance sample: lum=%{public}s bpc=%{public}ld bpp=%{public}ld inFrame=%{public}ld,%{public}ld %{public}ldx%{public}ld "
        "sampled=%{public}ld,%{public}ld %{public}ldx%{public}ld img=%{public}ldx%{public}ld win=%{public}u → %{public}s",
        std::string(lumText), bpc, bpp, whole(f.minX()), whole(f.minY()), whole(f.size.width), whole(f.size.height),
        whole(sample->minX()), whole(sample->minY()), whole(sample->size.width), whole(sample->size.height),
        static_cast<long>(image->width), static_cast<long>(image->height), excludingWindow, std::string(describe(answer)));
    return answer;
}

}  // namespace CandidatePopupHostAppearance

}  // namespace veilo
