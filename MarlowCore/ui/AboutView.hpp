#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/Layout.hpp"
#include "platform/foundation/PropertyValue.hpp"

namespace Hushmark {
struct ModelPin;
}

namespace marlow::ui {

// The About window's content: the app's icon and name, its version and build, the pinned privacy
// model, and the bundle's copyright line, in a 360-point brand window. The version and model
// lines can be selected and copied.
namespace AboutView {

// "Privacy model <version>", a line break, the first 16 characters of the weights digest and "…".
std::string modelLine(const Hushmark::ModelPin& pin);
// "NSHumanReadableCopyright" trimmed; absent when missing, not a string or empty.
std::optional<std::string> copyright(const platform::PropertyValue::Dictionary& info);

struct Inputs {
    platform::PropertyValue::Dictionary info;   // the main bundle's Info.plist
    std::filesystem::path bundlePath;           // where the icon resource is looked up
    const Hushmark::ModelPin* pin = nullptr;    // ModelPin::current() when absent
};
// Built from the inputs as they are now (the main bundle's when none are given).
platform::LayoutViewPtr make(const Inputs& inputs);
platform::LayoutViewPtr make();

}  // namespace AboutView

}  // namespace marlow::ui
