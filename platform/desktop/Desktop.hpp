#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class AccessibilityAPI;
class Workspace;
class NetworkPathMonitor;
// Keyboard and pasteboard
class Keyboard;
class Pasteboard;
// Window server, drawing and linguistic services
class WindowServer;
class TextRecognizer;
class FontSystem;
class SpellChecker;
class LanguageIdentifier;
class Appearance;
class AccessibilityCallGuard;
class MenuBar;

// Every service of the desktop this program runs on, reached through one object: the
// accessibility interface, the workspace, the network path, and (as they are built) the keyboard
// event tap and key posting, the pasteboard, the window server with its panels and captures,
// screens, text recognition, spelling, language identification, fonts and text layout, the status
// item with its menus and login items. Each service is an interface of its own in this folder; an
// implementation of the desktop hands out one instance of each, all looking at the same
// applications, windows and focus.
//
// This machine has no real desktop: the app runs against the simulated world (platform/sim), and
// tests build their own. The composition root installs the desktop once at start; code that is
// not handed a service explicitly reaches it through current().
class Desktop {
public:
    Desktop();
    virtual ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    virtual AccessibilityAPI& accessibility() = 0;
    virtual Workspace& workspace() = 0;
    // A new monitor of the network path (each owner starts and cancels its own).
    virtual std::unique_ptr<NetworkPathMonitor> makeNetworkPathMonitor() = 0;
    // Where this desktop's accessibility reads run and their shared cool-down.
    AccessibilityCallGuard& accessibilityGuard() { return *accessibilityGuard_; }

    // Keyboard and pasteboard
    // The event tap, monitors, input idle time and synthetic event posting.
    virtual Keyboard& keyboard() = 0;
    // The general pasteboard.
    virtual Pasteboard& pasteboard() = 0;
    // Window server, drawing and linguistic services: screens, the window list, captures and this
    // process's panels; text recognition of images; fonts and text layout; the spell checker; the
    // language recogniser; the appearance and accessibility display settings.
    virtual WindowServer& windowServer() = 0;
    virtual TextRecognizer& textRecognizer() = 0;
    virtual FontSystem& fonts() = 0;
    virtual SpellChecker& spellChecker() = 0;
    virtual LanguageIdentifier& languageIdentifier() = 0;
    virtual Appearance& appearance() = 0;
    // The menu bar: status items, the main menu and the menus opened from them. A desktop without
    // one shows nothing (items have no window, no menu opens).
    virtual MenuBar& menuBar();

    // System information
    // The machine's hardware model name, as the system reports it ("Mac15,3"; "VirtualMac2,1"
    // inside a virtual machine); the empty string when it cannot be read. This machine's own
    // unless a desktop says otherwise.
    virtual std::string hardwareModel();
    // The operating system's version in the product's numbering (major, minor, patch). This
    // machine has none of its own: the simulated desktop carries a setting.
    struct SystemVersion {
        std::int64_t major = 0;
        std::int64_t minor = 0;
        std::int64_t patch = 0;
        bool operator==(const SystemVersion&) const = default;
    };
    virtual SystemVersion operatingSystemVersion();

    // Alerts and activation
    // A modal alert at the floating window level on every Space. The main queue keeps running:
    // `answered` receives the index of the button pressed, or -1 when the alert was dismissed
    // without one (a desktop without a user dismisses every alert at once).
    struct Alert {
        std::string message;
        std::string informativeText;
        std::vector<std::string> buttons;  // the first is the default; empty: the system's "OK"
        int windowLevel = 3;                // floating
        unsigned collectionBehavior = 257;  // can join all Spaces, full-screen auxiliary
        bool operator==(const Alert&) const = default;
    };
    virtual void runModalAlert(Alert alert, std::function<void(int)> answered);
    // Makes this application the active one, ignoring other applications (Application::activate
    // asks here; the activation policy is the application object's).
    virtual void activateIgnoringOtherApps();

    // Privacy grants: withdraws what this desktop granted the bundle for the service
    // ("Accessibility", "ScreenCapture"). False when the service is unknown.
    virtual bool resetPrivacyGrant(std::string_view service, std::string_view bundleID);

    // The installed desktop. Before one is installed (and after install(nullptr)) it is the
    // headless desktop: no application, nothing trusted, no frontmost application, URLs not opened.
    static std::shared_ptr<Desktop> current();
    // Installs the desktop of this process. Calls in flight keep the desktop they started with.
    static void install(std::shared_ptr<Desktop> desktop);
    static std::shared_ptr<Desktop> headless();

private:
    std::unique_ptr<AccessibilityCallGuard> accessibilityGuard_;
    std::unique_ptr<MenuBar> headlessMenuBar_;
};

}  // namespace platform
