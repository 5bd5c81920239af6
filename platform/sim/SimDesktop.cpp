/*
 * Builds the simulated desktop and hands out its services by reference. Construction makes one
 * World and gives it to the adapters that need it; the window server and menu bar are fetched from
 * the world itself, and services with no simulated counterpart come from LinuxDesktop. The desktop
 * owns its adapters, so a reference to one must not outlive it.
 */
#include "platform/sim/SimDesktop.hpp"

#include "platform/desktop/NetworkPathMonitor.hpp"
#include "platform/sim/SimAccessibility.hpp"
#include "platform/sim/SimWorkspace.hpp"
// Keyboard and pasteboard
#include "platform/sim/SimKeyboard.hpp"
#include "platform/sim/SimPasteboard.hpp"
// Window server, drawing and linguistic services
#include "platform/desktop/Appearance.hpp"
#include "platform/desktop/SpellChecker.hpp"
#include "platform/desktop/DesktopServices.hpp"
#include "platform/sim/SimMenuBar.hpp"
#include "platform/sim/SimWindowServer.hpp"

namespace platform::sim {

// Window server, drawing and linguistic services
class SimAppearance final : public Appearance {
public:
    explicit SimAppearance(std::shared_ptr<World> world) : world_(std::move(world)) {}
    // Read from the window server at each call and not cached here, so changed settings show in
    // the next answer.
    AppearanceSettings settings() override { return world_->windowServer().appearanceSettings(); }

private:
    std::shared_ptr<World> world_;
};

std::shared_ptr<SimDesktop> SimDesktop::make(Options options) {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<SimDesktop>(new SimDesktop(std::move(options)));
}

// Members are initialized in the order the class declares them, so world_ has to stay declared
// before the adapters that are built from it.
SimDesktop::SimDesktop(Options options)
    : world_(World::make()),
      accessibility_(std::make_unique<SimAccessibility>(world_)),
      workspace_(std::make_unique<SimWorkspace>(world_, std::move(options.urlOpener))),
      // Keyboard and pasteboard
      keyboard_(std::make_unique<SimKeyboard>(world_)),
      pasteboard_(std::make_unique<SimPasteboard>(world_)),
      // Window server, drawing and linguistic services
      spellChecker_(LinuxDesktop::makeSpellChecker()),
      appearance_(std::make_unique<SimAppearance>(world_)) {}

// Defined here because the header only forward-declares the adapters, and unique_ptr needs their
// complete types to delete them.
SimDesktop::~SimDesktop() = default;

AccessibilityAPI& SimDesktop::accessibility() { return *accessibility_; }
Workspace& SimDesktop::workspace() { return *workspace_; }
// The simulated world has no network of its own: its path is the machine's.
std::unique_ptr<NetworkPathMonitor> SimDesktop::makeNetworkPathMonitor() { return NetworkPathMonitor::make(); }

// Keyboard and pasteboard
Keyboard& SimDesktop::keyboard() { return *keyboard_; }
Pasteboard& SimDesktop::pasteboard() { return *pasteboard_; }
// Window server, drawing and linguistic services
WindowServer& SimDesktop::windowServer() { return world_->windowServer(); }
SimWindowServer& SimDesktop::simWindowServer() { return world_->windowServer(); }
TextRecognizer& SimDesktop::textRecognizer() { return LinuxDesktop::textRecognizer(); }
FontSystem& SimDesktop::fonts() { return LinuxDesktop::fontSystem(); }
SpellChecker& SimDesktop::spellChecker() { return *spellChecker_; }
LanguageIdentifier& SimDesktop::languageIdentifier() { return LinuxDesktop::languageIdentifier(); }
Appearance& SimDesktop::appearance() { return *appearance_; }
MenuBar& SimDesktop::menuBar() { return world_->menuBar(); }
// The argument of value_or is evaluated first, so the machine's model is looked up even when the
// world has one set.
std::string SimDesktop::hardwareModel() { return world_->hardwareModel().value_or(LinuxDesktop::hardwareModel()); }

Desktop::SystemVersion SimDesktop::operatingSystemVersion() { return world_->operatingSystemVersion(); }
void SimDesktop::runModalAlert(Alert alert, std::function<void(int)> answered) {
    world_->presentAlert(std::move(alert), std::move(answered));
}
// The process to activate is the one the window server reports as current, which keeps the two in
// agreement on which process this program is.
void SimDesktop::activateIgnoringOtherApps() {
    world_->noteActivation();
    world_->activate(world_->windowServer().currentProcessIdentifier());
}
bool SimDesktop::resetPrivacyGrant(std::string_view service, std::string_view bundleID) {
    return world_->resetPrivacyGrant(service, bundleID);
}

}  // namespace platform::sim
