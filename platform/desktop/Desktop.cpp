/*
 * Supplies the fallback desktop and the process-wide slot that holds whichever desktop is
 * installed. The headless services answer with refusals, empty lists or absent values, so callers
 * take their ordinary failure paths, while fonts, spelling, text recognition and language
 * identification come from LinuxDesktop. The base class adds defaults for the menu bar, alerts,
 * activation and system information, which a derived desktop may override. current() and install()
 * reach the slot under one mutex, and it starts out holding a headless desktop.
 */
#include "platform/desktop/Desktop.hpp"

#include <limits>
#include <mutex>

#include "platform/desktop/AccessibilityCallGuard.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/MenuBar.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/desktop/NetworkPathMonitor.hpp"
#include "platform/desktop/Workspace.hpp"
// Window server, drawing and linguistic services
#include "platform/desktop/Appearance.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/LanguageIdentifier.hpp"
#include "platform/desktop/SpellChecker.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/desktop/DesktopServices.hpp"

namespace platform {

namespace {

// Sees nothing: every element call fails as it does when accessibility is not available.
class HeadlessAccessibility final : public AccessibilityAPI {
public:
    bool isProcessTrusted(bool) override { return false; }
    // The return type has no room for a failure, so this hands out a default element; reading
    // attributes of it then fails with apiDisabled.
    AXElement systemWideElement() override { return AXElement{}; }
    std::optional<AXElement> applicationElement(std::int32_t) override { return std::nullopt; }
    AXResult<AXValue> copyAttributeValue(const AXElement&, std::string_view) override { return fail<AXValue>(); }
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement&, std::string_view, const AXValue&) override {
        return fail<AXValue>();
    }
    AXResult<std::vector<std::string>> copyAttributeNames(const AXElement&) override { return fail<std::vector<std::string>>(); }
    AXResult<std::vector<std::string>> copyParameterizedAttributeNames(const AXElement&) override {
        return fail<std::vector<std::string>>();
    }
    AXResult<bool> isAttributeSettable(const AXElement&, std::string_view) override { return fail<bool>(); }
    AXError setAttributeValue(const AXElement&, std::string_view, const AXValue&) override { return AXError::apiDisabled; }
    AXResult<std::int32_t> processIdentifier(const AXElement&) override { return fail<std::int32_t>(); }
    AXResult<std::uint32_t> windowNumber(const AXElement&) override { return fail<std::uint32_t>(); }
    // The handler is dropped here, so it is never called; callers must check for null.
    std::unique_ptr<Observation> observe(std::int32_t, std::string_view, NotificationHandler) override { return nullptr; }

private:
    // T appears only in the return type and cannot be deduced, so each caller names it.
    template <class T>
    static AXResult<T> fail() { return std::unexpected(AXError::apiDisabled); }
};

class HeadlessWorkspace final : public Workspace {
public:
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    std::vector<RunningApplication> runningApplications() override { return {}; }
    bool activate(std::int32_t) override { return false; }
    bool open(const URL&) override { return false; }
    NotificationCenter& notificationCenter() override { return center_; }

private:
    // A real centre although no application is listed: activateIgnoringOtherApps() posts to it,
    // and its observers have to be reachable.
    NotificationCenter center_;
};

// Keyboard and pasteboard
// No event reaches a tap or a monitor, and nothing can be posted: no event source can be made.
class HeadlessKeyboard final : public Keyboard {
public:
    std::unique_ptr<EventTap> createSessionTap(InputEventMask, TapCallback) override { return nullptr; }
    std::unique_ptr<EventMonitor> addGlobalMonitor(InputEventMask, GlobalHandler) override { return nullptr; }
    std::unique_ptr<EventMonitor> addLocalMonitor(InputEventMask, LocalHandler) override { return nullptr; }
    double secondsSinceLastInput() override { return 0; }
    // Infinity means "never happened", so a test such as "less than 5 seconds ago" is false for
    // any finite limit. secondsSinceLastInput() answers 0 instead, which reads as input just now.
    double secondsSinceLastEvent(InputEventType, std::uint64_t) override { return std::numeric_limits<double>::infinity(); }
    std::optional<EventSource> makeEventSource(EventSourceState) override { return std::nullopt; }
    bool post(const InputEvent&, EventTapLocation) override { return false; }
};

// Always empty: writes are refused and the change count never moves.
class HeadlessPasteboard final : public Pasteboard {
public:
    std::int64_t changeCount() override { return 0; }
    // Returns the same 0 as changeCount(), so a caller comparing counts before and after sees no
    // change.
    std::int64_t clearContents() override { return 0; }
    bool writeItems(std::vector<PasteboardItem>) override { return false; }
    std::vector<PasteboardItem> items() override { return {}; }
    bool setData(PasteboardBytes, std::string_view) override { return false; }
    std::optional<PasteboardBytes> data(std::string_view) override { return std::nullopt; }
};

// Window server, drawing and linguistic services
// No screens and no windows; captures are refused as without screen-recording access; panels can
// be made and drawn but are never on a screen. Recognition, fonts, spelling and language
// identification are this machine's (they need no desktop).
class HeadlessWindowServer final : public WindowServer, public PanelHost, public std::enable_shared_from_this<HeadlessWindowServer> {
public:
    std::vector<Screen> screens() override { return {}; }
    // An empty list inside a present optional: the query succeeded and found no windows, which
    // callers can tell from an absent list.
    std::optional<std::vector<WindowInfo>> windowList(std::uint32_t, std::uint32_t) override { return std::vector<WindowInfo>{}; }
    std::optional<Image> createImage(Rect, std::uint32_t, std::uint32_t, std::uint32_t) override { return std::nullopt; }
    std::optional<Image> createImage(Rect, const std::vector<std::uint32_t>&, std::uint32_t) override { return std::nullopt; }
    bool preflightScreenCaptureAccess() override { return false; }
    bool requestScreenCaptureAccess() override { return false; }
    // The lock keeps numbers distinct when panels are made concurrently: the first gets 1, the
    // next 2. The panel receives only a weak reference to this server, so it does not keep the
    // server alive; weak_from_this() needs the server to be owned by a shared_ptr, as
    // HeadlessDesktop does.
    std::shared_ptr<Panel> makePanel(std::shared_ptr<TaskRunner> runner) override {
        std::lock_guard lock(mutex_);
        return std::make_shared<Panel>(weak_from_this(), nextNumber_++, 0, std::move(runner), 1.0);
    }
    std::optional<std::uint32_t> windowNumberAt(Point) override { return std::nullopt; }
    // The qualification matters: the bare name would find this member and recurse without end.
    std::int32_t currentProcessIdentifier() override { return LinuxDesktop::currentProcessIdentifier(); }
    void panelOrderedFront(Panel&) override {}
    void panelOrderedOut(Panel&) override {}
    void panelBecameKey(Panel&) override {}
    void panelResignedKey(Panel&) override {}

private:
    std::mutex mutex_;
    std::uint32_t nextNumber_ = 1;
};

class HeadlessAppearance final : public Appearance {
public:
    AppearanceSettings settings() override { return {}; }
};

class HeadlessDesktop final : public Desktop {
public:
    AccessibilityAPI& accessibility() override { return accessibility_; }
    Workspace& workspace() override { return workspace_; }
    std::unique_ptr<NetworkPathMonitor> makeNetworkPathMonitor() override { return NetworkPathMonitor::make(); }

    // Keyboard and pasteboard
    Keyboard& keyboard() override { return keyboard_; }
    Pasteboard& pasteboard() override { return pasteboard_; }
    // Window server, drawing and linguistic services
    WindowServer& windowServer() override { return *windowServer_; }
    // Process-wide, so every headless desktop hands out the same recogniser; the spell checker
    // below belongs to one desktop.
    TextRecognizer& textRecognizer() override { return LinuxDesktop::textRecognizer(); }
    FontSystem& fonts() override { return LinuxDesktop::fontSystem(); }
    SpellChecker& spellChecker() override { return *spellChecker_; }
    LanguageIdentifier& languageIdentifier() override { return LinuxDesktop::languageIdentifier(); }
    Appearance& appearance() override { return appearance_; }

private:
    HeadlessAccessibility accessibility_;
    HeadlessWorkspace workspace_;
    // Keyboard and pasteboard
    HeadlessKeyboard keyboard_;
    HeadlessPasteboard pasteboard_;
    // Window server, drawing and linguistic services
    std::shared_ptr<HeadlessWindowServer> windowServer_ = std::make_shared<HeadlessWindowServer>();
    // Made per desktop, so a language chosen on one headless desktop does not carry over to
    // another.
    std::unique_ptr<SpellChecker> spellChecker_ = LinuxDesktop::makeSpellChecker();
    HeadlessAppearance appearance_;
};

std::mutex gDesktopMutex;
// Callers must hold gDesktopMutex. The local static is built on first use, free of initialisation
// order between source files. That build runs with the mutex held, and the mutex is not recursive,
// so nothing a headless desktop constructs may call current() or install().
std::shared_ptr<Desktop>& installed() {
    static std::shared_ptr<Desktop> desktop = Desktop::headless();
    return desktop;
}

}  // namespace

Desktop::Desktop() : accessibilityGuard_(std::make_unique<AccessibilityCallGuard>()) {}

// Defined here because the header only forward-declares AccessibilityCallGuard and MenuBar, and
// destroying the unique_ptr members needs the complete types.
Desktop::~Desktop() = default;

std::string Desktop::hardwareModel() { return LinuxDesktop::hardwareModel(); }

// Created on the first call and then kept, so references stay valid for the desktop's life. A
// desktop that overrides this never creates it.
MenuBar& Desktop::menuBar() {
    if (!headlessMenuBar_) headlessMenuBar_ = MenuBar::headless();
    return *headlessMenuBar_;
}

// Reads as 0.0.0, so a check for any minimum version above that fails.
Desktop::SystemVersion Desktop::operatingSystemVersion() { return {}; }

void Desktop::runModalAlert(Alert, std::function<void(int)> answered) {
    // The answer arrives before runModalAlert() returns, on the caller's thread, so callers must
    // have their state ready first. An empty function is skipped because calling it would throw.
    if (answered) answered(-1);
}

// Without applications of its own to order, a desktop only announces the activation.
void Desktop::activateIgnoringOtherApps() {
    // Both services come from virtual accessors, so a derived desktop announces through its own
    // workspace and with its own process identifier.
    workspace().notificationCenter().post(
        Workspace::didActivateApplicationNotification,
        {{"processIdentifier", PropertyValue(static_cast<std::int64_t>(windowServer().currentProcessIdentifier()))}});
}
bool Desktop::resetPrivacyGrant(std::string_view, std::string_view) { return false; }

// Each call builds a separate desktop with its own notification centre and its own panel numbering
// from 1.
std::shared_ptr<Desktop> Desktop::headless() { return std::make_shared<HeadlessDesktop>(); }

// The returned copy keeps the desktop alive for the caller even if another is installed meanwhile.
// The lock covers only the copying, not later use of the desktop.
std::shared_ptr<Desktop> Desktop::current() {
    std::lock_guard lock(gDesktopMutex);
    return installed();
}

void Desktop::install(std::shared_ptr<Desktop> desktop) {
    std::lock_guard lock(gDesktopMutex);
    // Null puts a fresh headless desktop in the slot, so current() never returns null. The
    // replaced desktop is released with the mutex held; if this was its last owner, its destructor
    // runs here and must not call current() or install().
    installed() = desktop ? std::move(desktop) : headless();
}

}  // namespace platform
