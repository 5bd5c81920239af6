/*
 * Captures a rectangle of the screen and returns the text recognised in it, one line per
 * observation from top to bottom. The window arguments choose what is captured before recognition
 * runs. An area that is too small, a failed capture and a failed or empty recognition all give an
 * empty string, so callers cannot tell them apart.
 */
#include <algorithm>
#include <mutex>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "Veilo/LegacyWindowCapture.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/desktop/WindowServer.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

namespace {

constexpr double minRecognisedExtent = 10;

}  // namespace

std::string ocrScreenRegion(platform::Rect rect, bool accurate, std::uint32_t belowWindow, std::uint32_t includingWindow) {
    // Both sides must exceed 10, so 200 by 10 is refused; the negated form also refuses a size
    // that is not a number.
    if (!(rect.size.width > minRecognisedExtent) || !(rect.size.height > minRecognisedExtent)) return {};
    auto desktop = platform::Desktop::current();
    std::uint32_t option = platform::WindowListOption::onScreenOnly;
    std::uint32_t relative = 0;
    // Zero means no window was given, and includingWindow wins when both are set.
    if (includingWindow != 0) {
        option = platform::WindowListOption::includingWindow;
        relative = includingWindow;
    } else if (belowWindow != 0) {
        option = platform::WindowListOption::onScreenBelowWindow;
        relative = belowWindow;
    }
    auto image = veilo::LegacyWindowCapture::image(rect, option, relative, platform::WindowImageOption::bestResolution);
    if (!image) return {};
    platform::TextRecognitionRequest request;
    request.recognitionLevel = accurate ? platform::RecognitionLevel::accurate : platform::RecognitionLevel::fast;
    request.usesLanguageCorrection = accurate;
    pinToCPUInVM(request);
    auto observations = desktop->textRecognizer().recognize(*image, request);
    if (!observations || observations->empty()) return {};
    // Normalised boxes have their origin at the bottom left: greatest minY first is top to bottom.
    std::stable_sort(observations->begin(), observations->end(),
                     [](const platform::TextObservation& a, const platform::TextObservation& b) {
                         // Boxes at 0.8 and 0.3 come out in that order; equal ones keep the
                         // recogniser's order because the sort is stable.
                         return a.boundingBox.minY() > b.boundingBox.minY();
                     });
    std::string out;
    bool first = true;
    for (const auto& observation : *observations) {
        auto best = observation.topCandidates(1);
        // Skipping before the separator is written keeps an observation without candidates from
        // leaving a blank line.
        if (best.empty()) continue;
        if (!first) out += '\n';
        out += best.front().string;
        first = false;
    }
    return out;
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
