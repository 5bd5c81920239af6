#include "MarlowCore/context/ScreenRecognition.hpp"

#include <mutex>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/TextRecognition.hpp"

namespace marlow::context::ScreenRecognition {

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

}  // namespace marlow::context::ScreenRecognition
