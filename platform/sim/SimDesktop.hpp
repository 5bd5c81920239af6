#pragma once
#include <functional>
#include <memory>

#include "platform/desktop/Desktop.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/sim/World.hpp"

namespace platform::sim {

class SimAccessibility;
class SimWorkspace;
// Keyboard and pasteboard
class SimKeyboard;
class SimPasteboard;
// Window server, drawing and linguistic services
class SimWindowServer;
class SimAppearance;

// The desktop of the simulated world: every service is a thin adapter over one World, so they all
// see the same applications, windows and focus.
class SimDesktop final : public Desktop {
public:
    struct Options {
        // Called for every URL the workspace opens, after it is recorded (absent: record only).
        std::function<bool(const URL&)> urlOpener;
    };
    static std::shared_ptr<SimDesktop> make(Options options);
    static std::shared_ptr<SimDesktop> make() { return make(Options{}); }
    ~SimDesktop() override;

    World& world() { return *world_; }
    const std::shared_ptr<World>& sharedWorld() const { return world_; }

    AccessibilityAPI& accessibility() override;
    Workspace& workspace() override;
    std::unique_ptr<NetworkPathMonitor> makeNetworkPathMonitor() override;

    // Keyboard and pasteboard
    Keyboard& keyboard() override;
    Pasteboard& pasteboard() override;
    // Window server, drawing and linguistic services: the world's window server and appearance;
    // recognition, fonts, spelling and language identification are this machine's own.
    WindowServer& windowServer() override;
    TextRecognizer& textRecognizer() override;
    FontSystem& fonts() override;
    SpellChecker& spellChecker() override;
    LanguageIdentifier& languageIdentifier() override;
    Appearance& appearance() override;
    MenuBar& menuBar() override;
    // System information: the world's hardware model (this machine's until a test sets one).
    std::string hardwareModel() override;
    // The world's operating-system version, alerts, activation and privacy grants. Activating
    // makes this program the world's frontmost application.
    SystemVersion operatingSystemVersion() override;
    void runModalAlert(Alert alert, std::function<void(int)> answered) override;
    void activateIgnoringOtherApps() override;
    bool resetPrivacyGrant(std::string_view service, std::string_view bundleID) override;
    SimWindowServer& simWindowServer();

private:
    explicit SimDesktop(Options options);
    std::shared_ptr<World> world_;
    std::unique_ptr<SimAccessibility> accessibility_;
    std::unique_ptr<SimWorkspace> workspace_;
    // Keyboard and pasteboard
    std::unique_ptr<SimKeyboard> keyboard_;
    std::unique_ptr<SimPasteboard> pasteboard_;
    // Window server, drawing and linguistic services
    std::unique_ptr<SpellChecker> spellChecker_;
    std::unique_ptr<SimAppearance> appearance_;
};

}  // namespace platform::sim
