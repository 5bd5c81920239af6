#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {
struct TextRecognitionRequest;
}

namespace marlow::context {

// What every reader that recognises text in a capture shares: the request settings of this machine
// and the last raw extraction, kept for diagnostics.
namespace ScreenRecognition {

// Keeps recognition on the CPU inside a virtual machine.
void pinToCPUInVM(platform::TextRecognitionRequest& request);
// The raw text of the most recent window-text extraction that recognised text from a capture (its
// lines joined with line feeds), kept for diagnostics. Safe from any thread.
std::optional<std::string> lastRawExtraction();
void setLastRawExtraction(std::optional<std::string> text);
// Whether this process runs in a virtual machine; decided once, from the desktop's hardware model.
bool isVirtualMachine();
// Whether a hardware model names a virtual machine (it begins with "VirtualMac").
bool isVirtualMachineModel(std::string_view model);

}  // namespace ScreenRecognition

}  // namespace marlow::context
