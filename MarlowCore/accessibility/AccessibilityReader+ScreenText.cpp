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

bool isVirtualMachineModel(std::string_view model) { return model.starts_with("VirtualMac"); }

bool isVirtualMachine() {
    // The model cannot change while the process runs: asked once, of the desktop installed then.
    static const bool vm = isVirtualMachineModel(platform::Desktop::current()->hardwareModel());
    return vm;
}

void pinToCPUInVM(platform::TextRecognitionRequest& request) {
    // The recogniser of this desktop runs on the CPU only; there is no other compute device to
    // move its stages away from.
    (void)request;
    if (!isVirtualMachine()) return;
}

namespace {
std::mutex& rawExtractionMutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<std::string>& rawExtractionSlot() {
    static std::optional<std::string> text;
    return text;
}
}  // namespace

std::optional<std::string> lastRawExtraction() {
    std::lock_guard lock(rawExtractionMutex());
    return rawExtractionSlot();
}

void setLastRawExtraction(std::optional<std::string> text) {
    std::lock_guard lock(rawExtractionMutex());
    rawExtractionSlot() = std::move(text);
}

std::string ocrScreenRegion(platform::Rect rect, bool accurate, std::uint32_t belowWindow, std::uint32_t includingWindow) {
    if (!(rect.size.width > minRecognisedExtent) || !(rect.size.height > minRecognisedExtent)) return {};
    auto desktop = platform::Desktop::current();
    std::uint32_t option = platform::WindowListOption::onScreenOnly;
    std::uint32_t relative = 0;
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
                         return a.boundingBox.minY() > b.boundingBox.minY();
                     });
    std::string out;
    bool first = true;
    for (const auto& observation : *observations) {
        auto best = observation.topCandidates(1);
        if (best.empty()) continue;
        if (!first) out += '\n';
        out += best.front().string;
        first = false;
    }
    return out;
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
