#include "MarlowCore/ui/AboutView.hpp"

#include "MarlowCore/ui/AppIcon.hpp"
#include "MarlowCore/ui/BrandWindow.hpp"
#include "MarlowCore/ui/SettingsModel.hpp"
#include "MarlowCore/ui/UIStrings.hpp"
#include "MarlowCore/ui/WindowSupport.hpp"
#include "masking/ModelPin.hpp"
#include "platform/desktop/OverlayFonts.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::ui {

using platform::FrameView;
using W = platform::FontWeight;

// A digest shorter than 16 characters is taken whole, since substr only throws for a start past
// the end. No space is put between label and version, so it has to come from the string constant.
std::string AboutView::modelLine(const Hushmark::ModelPin& pin) {
    return std::string(UIStrings::privacyModel) + pin.version + "\n" + pin.weightsSHA256.substr(0, 16) + "…";
}

std::optional<std::string> AboutView::copyright(const platform::PropertyValue::Dictionary& info) {
    auto it = info.find("NSHumanReadableCopyright");
    if (it == info.end()) return std::nullopt;
    const std::string* text = it->second.stringValue();
    if (!text) return std::nullopt;
    // Trimming comes before the empty test, so a value of nothing but spaces counts as absent.
    std::string trimmed(platform::Text::trimmed(*text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

platform::LayoutViewPtr AboutView::make(const Inputs& inputs) {
    const Hushmark::ModelPin& pin = inputs.pin ? *inputs.pin : Hushmark::ModelPin::current();
    auto icon = platform::Frame(AppIconView(inputs.bundlePath), FrameView::Options{.width = 76, .height = 76});
    // The name below says what the icon shows.
    icon->setAccessibilityHidden(true);
    std::vector<platform::LayoutViewPtr> items{icon, spaced(14, platform::Label(UIStrings::productName, Brand::serif(23), Brand::ink))};
    if (auto build = AppBuild::from(inputs.info)) {
        const std::string text = build->displayText();
        // Digits of one width, so versions line up.
        auto label = platform::Label(text, Brand::sans(12.5, W::regular), Brand::muted, platform::TextStyle{.fontFeatures = "tnum"});
        items.push_back(spaced(5, std::make_shared<SelectableText>(label, text)));
    }
    const std::string model = modelLine(pin);
    // The brand face has no fixed-width cut: the system's monospaced face at its size.
    items.push_back(spaced(14, std::make_shared<SelectableText>(
                                   centredText(model, platform::OverlayFonts::monospacedSystemFont(11, W::regular), Brand::caption),
                                   model)));
    if (auto line = copyright(inputs.info)) items.push_back(spaced(18, centredText(*line, Brand::sans(11.5, W::regular), Brand::caption)));
    // The stack's own spacing is 0 and each gap belongs to the row below it, so a row that is left
    // out takes its gap with it.
    auto stack = platform::Frame(platform::VStack(std::move(items), 0),
                                 FrameView::Options{.padding = {26, 30, 28, 30}, .maxWidth = platform::unbounded});
    return BrandWindow(360, stack);
}

platform::LayoutViewPtr AboutView::make() {
    const auto& bundle = platform::Bundle::main();
    return make(Inputs{bundle.info(), bundle.bundlePath(), nullptr});
}

}  // namespace marlow::ui
