#include <cmath>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "Veilo/LegacyWindowCapture.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/desktop/WindowServer.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

namespace {

constexpr double minAnchorFieldExtent = 10;
// Boxes whose tops lie this close (normalised) to the lowest top count as one line.
constexpr double sameLineTolerance = 0.02;
constexpr double minLineHeight = 1.0;

}  // namespace

std::optional<platform::Rect> ocrCaretAnchor(platform::Rect rect, std::uint32_t excludingWindow) {
    if (!(rect.size.width > minAnchorFieldExtent) || !(rect.size.height > minAnchorFieldExtent)) return std::nullopt;
    // Below the overlay, so text the overlay draws can never become the anchor.
    auto image = veilo::LegacyWindowCapture::image(rect, platform::WindowListOption::onScreenBelowWindow, excludingWindow,
                                                   platform::WindowImageOption::bestResolution);
    if (!image) return std::nullopt;
    platform::TextRecognitionRequest request;
    request.recognitionLevel = platform::RecognitionLevel::accurate;
    request.usesLanguageCorrection = false;
    pinToCPUInVM(request);
    auto desktop = platform::Desktop::current();
    auto observations = desktop->textRecognizer().recognize(*image, request);
    if (!observations || observations->empty()) return std::nullopt;
    // Normalised boxes have their origin at the bottom left: the lowest line has the smallest top.
    double lowestTop = observations->front().boundingBox.maxY();
    for (const auto& o : *observations) lowestTop = std::min(lowestTop, o.boundingBox.maxY());
    const platform::TextObservation* chosen = nullptr;
    for (const auto& o : *observations) {
        if (o.boundingBox.maxY() - lowestTop > sameLineTolerance) continue;
        // On equal right edges the earlier one stays.
        if (!chosen || o.boundingBox.maxX() > chosen->boundingBox.maxX()) chosen = &o;
    }
    if (!chosen) return std::nullopt;
    const platform::Rect& box = chosen->boundingBox;
    const double x = rect.minX() + box.maxX() * rect.size.width;
    const double y = rect.minY() + (1 - box.maxY()) * rect.size.height;
    const double height = box.size.height * rect.size.height;
    if (!std::isfinite(x) || !std::isfinite(y) || !(height > minLineHeight)) return std::nullopt;
    return platform::Rect::make(x, y, 0, height);
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
