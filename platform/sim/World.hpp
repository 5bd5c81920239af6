#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/AccessibilitySubtree.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Font.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Clock.hpp"
// Keyboard and pasteboard
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/sim/SimHostEditor.hpp"

// The simulated world: applications with windows and element trees, focus and the frontmost
// application, in one model that every simulated service (accessibility, workspace, and those added
// later: keyboard, pasteboard, window server, screens) looks at through a thin adapter. Elements
// answer the accessibility API the way host applications do.
//
// Every element keeps plain attributes (set in code or loaded from a recording). Elements with a
// text role ("AXTextField", "AXTextArea", "AXComboBox", "AXSearchField") and web areas also behave
// like a host field: their value, selected range, number of characters, text for a range, bounds
// for a range and attributed text follow the value; web areas answer text markers. Plain
// attributes set explicitly win over these computed answers, which lets a test model a host that
// reports inconsistent values.
//
// Time: each call against an application costs its latency (per application, or per element and
// attribute). Costs are charged to the virtual-time call in progress (see BlockingCallExecutor);
// outside one they cost nothing. A hung application never answers: under virtual time its calls
// take forever; on real time they block until the hang is lifted, then fail.
namespace platform {
class Panel;
}  // namespace platform

namespace platform::sim {

class World;

// Whether a role is one of the text roles that behave like a host field.
bool isTextRole(std::string_view role);

// An element's plain attributes: a handful each, kept side by side in one block, so that a read of
// a large window goes through each element's attributes without chasing a node per attribute.
class AttributeTable {
public:
    struct Entry {
        std::string name;
        AXValue value;
        // The name as a number, the same in every table (given out on first use, for the life of
        // the process), so that a read of many elements matches the names it asks for by number.
        std::uint32_t id = 0;
    };
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    iterator find(std::string_view name) {
        return std::find_if(entries_.begin(), entries_.end(), [name](const Entry& e) { return e.name == name; });
    }
    const_iterator find(std::string_view name) const {
        return std::find_if(entries_.begin(), entries_.end(), [name](const Entry& e) { return e.name == name; });
    }
    bool contains(std::string_view name) const { return find(name) != end(); }
    void erase(const_iterator at) { entries_.erase(at); }
    // Sets `name` to `value`, replacing what it held.
    void insert_or_assign(std::string_view name, AXValue value) {
        if (auto it = find(name); it != end()) {
            it->value = std::move(value);
        } else {
            entries_.push_back(Entry{std::string(name), std::move(value), nameID(name)});
        }
    }

    static std::uint32_t nameID(std::string_view name);
    // The number of a name some table holds, if any does.
    static std::optional<std::uint32_t> knownNameID(std::string_view name);

private:
    std::vector<Entry> entries_;
};

class SimApplication;
class SimWindowServer;
class SimMenuBar;
class ProgramAccessibility;

class SimElement : public std::enable_shared_from_this<SimElement> {
public:
    explicit SimElement(std::string role);
    static std::shared_ptr<SimElement> make(std::string role) { return std::make_shared<SimElement>(std::move(role)); }

    // Plain attributes. Setting "AXValue" to a string sets the text.
    SimElement& set(std::string_view attribute, AXValue value);
    SimElement& remove(std::string_view attribute);
    SimElement& setSettable(std::string_view attribute, bool settable);
    std::optional<AXValue> attribute(std::string_view attribute) const;

    // Convenience setters of common attributes.
    SimElement& setSubrole(std::string subrole) { return set("AXSubrole", std::move(subrole)); }
    SimElement& setTitle(std::string title) { return set("AXTitle", std::move(title)); }
    SimElement& setDescription(std::string text) { return set("AXDescription", std::move(text)); }
    SimElement& setFrame(Rect frame);

    // The tree. A child belongs to its parent's application.
    std::shared_ptr<SimElement> addChild(std::shared_ptr<SimElement> child);
    void removeChild(const std::shared_ptr<SimElement>& child);
    std::vector<std::shared_ptr<SimElement>> children() const;
    std::shared_ptr<SimElement> parent() const;

    // Text behaviour.
    bool hasTextBehaviour() const;
    std::string text() const;
    void setText(std::string text);
    // The text as the window server draws it: a secure field shows one bullet per character.
    std::string displayedText() const;
    Range selection() const;
    void setSelection(Range range);
    // What typing or pasting does: replaces the selection and puts the caret after the new text.
    void replaceSelection(std::string_view text);
    // Attribute runs of the text (for attributed text reads).
    void setTextRuns(std::vector<AXAttributedString::Run> runs);
    // Recorded answers for a range, used before the computed ones.
    void setBoundsForRange(Range range, Rect bounds);
    void setStringForRange(Range range, std::string text);
    // Web areas: count marker positions by grapheme instead of by UTF-16 unit, as pages whose
    // marker space differs from their string space do.
    void setMarkersCountGraphemes(bool enabled);
    // A host that shortens every selection it is given to at most this many units.
    void setSelectionClamp(std::optional<std::int64_t> maxLength);
    // A host whose selected range counts no line breaks: the selected text it reports is the text
    // that range covers once the line breaks are counted back in.
    void setSelectionOffsetsExcludeNewlines(bool enabled);
    // A host whose selection flickers while it settles: after each selection set through
    // accessibility, this many reads of the selected text alternate between the text one unit
    // further on and the text selected.
    void setSelectionFlicker(int reads);
    // A host that reports a write of "AXSelectedText" as done but leaves its text as it was.
    void setSelectedTextWriteIgnored(bool ignored);

    // Hosts that misreport their tree or their text (accessibility only; the window server draws
    // the element as before):
    // - `element`, already in the tree (an ancestor, typically), is reported once more as this
    //   element's last child, as hosts with a cyclic tree do. It is held weakly and does not move.
    void addAliasChild(const std::shared_ptr<SimElement>& element);
    // - the element draws `text` but exposes none: its value, selected text, character count and
    //   text for any range are empty. Only text roles draw their text.
    void setDrawnTextOnly(std::string text);

    // Per-attribute latency, used instead of the application's.
    void setLatency(std::string_view attribute, Seconds latency);

    // The window number answered for this element when it is a window.
    void setWindowNumber(std::uint32_t number);

    // Hosts whose bounds for a range cannot be used (accessibility only; the window server draws
    // the element and its caret as before): no bounds for any range, or a caret (an empty range)
    // reported as a 0 × 0 rectangle at its top left. Bounds recorded for a range still win.
    enum class RangeBoundsQuirk { none, noBounds, zeroSizeCaret };
    void setRangeBoundsQuirk(RangeBoundsQuirk quirk);
    // The font the window server draws the text in (SimWindowServer::setTextStyle sets it): bounds
    // for a range then come from that layout (wrapped at the element's width), and the attributed
    // text carries the font where no run was given.
    void setDrawingFont(std::optional<Font> font);

private:
    friend class World;
    friend class SimApplication;

    struct TextLayout;
    void replaceSelectionLocked(std::string_view text);
    // Tells the world's observers about a change of this element (without the world's lock held).
    void announce(std::string_view notification);
    std::optional<AXValue> computedAttribute(std::string_view attribute) const;  // caller holds the lock
    AXResult<AXValue> parameterized(std::string_view attribute, const AXValue& parameter) const;
    AXResult<bool> settable(std::string_view attribute) const;
    AXError write(std::string_view attribute, const AXValue& value);
    bool isSecure() const;
    bool isWebArea() const;
    // The role, empty when it has none; valid until the element's attributes change.
    const std::string& roleLocked() const;
    std::string textLocked() const;
    void setTextLocked(std::string text);
    AXAttributedString attributedSlice(std::int64_t from, std::int64_t to) const;
    std::optional<Rect> computedBounds(Range range) const;
    std::shared_ptr<SimElement> windowAncestor() const;
    std::shared_ptr<SimApplication> application() const;
    void adopt(const std::weak_ptr<SimApplication>& app);

    // Text markers: index in marker space <-> UTF-16 offset.
    std::vector<std::int64_t> markerOffsets() const;
    AXTextMarker marker(std::int64_t index) const;
    std::optional<std::int64_t> markerIndex(const AXTextMarker& marker) const;
    std::int64_t markerIndexOfOffset(std::int64_t offset) const;

    // What a read of many elements looks at for each element comes first, side by side, so that
    // such a read touches few cache lines of an element it has not seen for a while.
    const std::uint64_t token_;
    // The world whose registry lists the element (its serial number; 0 for none), so that handing
    // it out again costs no registry search. Under the lock.
    std::uint64_t registeredIn_ = 0;
    std::weak_ptr<SimApplication> app_;
    std::weak_ptr<SimElement> parent_;
    AttributeTable attributes_;
    std::vector<std::shared_ptr<SimElement>> children_;
    std::vector<std::weak_ptr<SimElement>> aliasChildren_;
    // Whether "AXValue" can be set, where set explicitly: kept apart from the other attributes'
    // answers, since every recorded element has one and a read of many elements asks each.
    std::optional<bool> valueSettable_;
    std::map<std::string, Seconds, std::less<>> latency_;
    std::set<std::string, std::less<>> settable_;
    std::set<std::string, std::less<>> notSettable_;
    bool exposesNoText_ = false;
    std::string text_;
    Range selection_;
    std::vector<AXAttributedString::Run> runs_;
    std::map<std::pair<std::int64_t, std::int64_t>, Rect> recordedBounds_;
    std::map<std::pair<std::int64_t, std::int64_t>, std::string> recordedStrings_;
    bool markersCountGraphemes_ = false;
    std::optional<std::int64_t> selectionClamp_;
    bool selectionOffsetsExcludeNewlines_ = false;
    int selectionFlicker_ = 0;
    mutable int flickerReadsLeft_ = 0;
    bool selectedTextWriteIgnored_ = false;
    std::optional<std::uint32_t> windowNumber_;
    RangeBoundsQuirk boundsQuirk_ = RangeBoundsQuirk::none;
    std::optional<Font> drawingFont_;
    std::optional<Rect> layoutBounds(Range range, Point origin) const;  // caller holds the lock
};

using SimElementPtr = std::shared_ptr<SimElement>;

class SimApplication : public std::enable_shared_from_this<SimApplication> {
public:
    struct Info {
        std::int32_t processIdentifier = 0;
        std::optional<std::string> bundleIdentifier;
        std::optional<std::string> name;
        std::optional<std::string> bundleURL;
    };

    const Info& info() const { return info_; }
    std::int32_t pid() const { return info_.processIdentifier; }

    // Adds a window (role "AXWindow" unless the element says otherwise); numbers count up from 100
    // unless given.
    SimElementPtr addWindow(SimElementPtr window, std::optional<std::uint32_t> number = std::nullopt);
    std::vector<SimElementPtr> windows() const;
    void removeWindow(const SimElementPtr& window);

    // Keyboard focus within the application (nullptr: nothing focused).
    void focus(SimElementPtr element);
    SimElementPtr focusedElement() const;

    void setLatency(Seconds latency);
    void setHung(bool hung);
    // The system-wide element finds no focused element while this application is frontmost (as
    // with hosts that answer only their own application element).
    void setSystemWideFocusFails(bool fails);
    // The application element answers its focused element only once "AXManualAccessibility" was set.
    void setFocusNeedsManualAccessibility(bool needs);

    // Writes made to the application element (attribute and value), in order.
    struct Write {
        std::string attribute;
        AXValue value;
    };
    std::vector<Write> applicationWrites() const;

private:
    friend class World;
    friend class SimElement;
    SimApplication(std::weak_ptr<World> world, Info info);

    std::weak_ptr<World> world_;
    Info info_;
    const std::uint64_t token_;
    std::vector<SimElementPtr> windows_;
    std::weak_ptr<SimElement> focused_;
    Seconds latency_{0};
    bool hung_ = false;
    bool systemWideFocusFails_ = false;
    bool focusNeedsManualAccessibility_ = false;
    bool manualAccessibility_ = false;
    std::vector<Write> writes_;
    std::uint32_t nextWindowNumber_ = 100;
};

using SimApplicationPtr = std::shared_ptr<SimApplication>;

class World final : public std::enable_shared_from_this<World> {
public:
    static std::shared_ptr<World> make();
    ~World();

    SimApplicationPtr addApplication(SimApplication::Info info);
    void removeApplication(std::int32_t processIdentifier);
    SimApplicationPtr application(std::int32_t processIdentifier) const;

    // The frontmost application (absent: none). This program (the window server's current
    // process) is one too: it becomes frontmost when one of its windows becomes key, and when
    // another application does, its key window (not a non-activating panel) resigns. Every
    // activation is announced on the workspace's centre.
    void activate(std::optional<std::int32_t> processIdentifier);
    void setTrusted(bool trusted);
    int trustPrompts() const;

    // Handles of simulated elements and applications, as the API hands them out.
    AXElement handle(const SimElementPtr& element);
    AXElement handle(const SimApplicationPtr& app);
    SimElementPtr element(const AXElement& handle) const;

    // How many API calls reached the desktop (reads, writes and tests), for tests that check a
    // call was never made.
    std::uint64_t callCount() const;

    // Accessibility answers (the accessibility adapter forwards here).
    bool isProcessTrusted(bool prompt);
    AXElement systemWideElement();
    std::optional<AXElement> applicationElement(std::int32_t processIdentifier);
    AXResult<AXValue> copyAttributeValue(const AXElement& element, std::string_view attribute);
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& element, std::string_view attribute,
                                                      const AXValue& parameter);
    AXResult<AXSubtreeRead> copySubtreeAttributeValues(const AXElement& root, std::span<const std::string_view> attributes,
                                                       std::size_t maxElements);
    AXResult<std::vector<std::string>> copyAttributeNames(const AXElement& element);
    AXResult<std::vector<std::string>> copyParameterizedAttributeNames(const AXElement& element);
    AXResult<bool> isAttributeSettable(const AXElement& element, std::string_view attribute);
    AXError setAttributeValue(const AXElement& element, std::string_view attribute, const AXValue& value);
    AXResult<std::int32_t> processIdentifier(const AXElement& element);
    AXResult<std::uint32_t> windowNumber(const AXElement& element);
    std::unique_ptr<AccessibilityAPI::Observation> observe(std::int32_t processIdentifier, std::string_view notification,
                                                           AccessibilityAPI::NotificationHandler handler);

    // This program's own application, its windows and their views, as the accessibility interface
    // shows them to a screen reader (ProgramAccessibility): the application element of this
    // process's identifier answers for them, unless a simulated application has that identifier.
    bool isProgramElement(const AXElement& handle);

    // Calls the observers of a notification; the caller must not hold the world's lock.
    void notify(std::int32_t pid, const AXElement& element, std::string_view notification);

    // Workspace answers.
    std::optional<RunningApplication> frontmostApplication();
    std::vector<RunningApplication> runningApplications();
    // URLs handed to the workspace, in order.
    std::vector<std::string> openedURLs() const;
    void recordOpenedURL(std::string url);
    // Tells observers of the frontmost application about activations.
    NotificationCenter& workspaceNotifications() { return workspaceCenter_; }

    // Keyboard and pasteboard ------------------------------------------------------------------
    // Events reach the session taps first (head first; any may swallow), then the frontmost
    // application: the program's local monitors when the program is in front, otherwise the global
    // monitors and then the focused element, whose text fields react as host fields do (see
    // HostEditorDocument and HostEditorQuirks).
    //
    // Delayed effects (lagging hosts, late pastes) and the input idle time use this runner and its
    // clock (held weakly); without one they happen at once and idle time is measured on the
    // system clock.
    void setInputScheduler(std::shared_ptr<TaskRunner> runner);
    // The process identifier stamped on the events this program posts.
    static std::int32_t programProcessIdentifier();

    // Keyboard service (the keyboard adapter forwards here).
    std::unique_ptr<EventTap> createSessionTap(InputEventMask mask, Keyboard::TapCallback callback);
    std::unique_ptr<EventMonitor> addGlobalMonitor(InputEventMask mask, Keyboard::GlobalHandler handler);
    std::unique_ptr<EventMonitor> addLocalMonitor(InputEventMask mask, Keyboard::LocalHandler handler);
    double secondsSinceLastInput();
    double secondsSinceLastEvent(InputEventType type, std::uint64_t flags);
    std::optional<EventSource> makeEventSource(EventSourceState state);
    bool postEvent(InputEvent event, EventTapLocation location);

    // Input from outside this program: the user's hardware (process 0) and other processes.
    void userKey(std::uint16_t keyCode, std::uint64_t flags = 0, std::string characters = {});
    void userType(std::string_view text);
    void userEvent(InputEvent event);

    // Grows with every accessibility notification and every input event from outside: a display
    // of the world repaints when it moved.
    std::uint64_t changeCount() const { return changes_.load(); }
    void postFromProcess(std::int32_t processIdentifier, InputEvent event, EventTapLocation location);
    // The system turns every enabled tap off and tells it (timeout or user input).
    void disableEventTaps(InputEventType reason);
    // When off, no event source can be made.
    void setEventSourcesAvailable(bool available);
    // Key events that reached an application, in order, with the process they reached.
    struct DeliveredEvent {
        std::int32_t processIdentifier;
        InputEvent event;
    };
    std::vector<DeliveredEvent> deliveredEvents() const;

    // The general pasteboard (the pasteboard adapter forwards here).
    std::int64_t pasteboardChangeCount();
    std::int64_t clearPasteboard();
    bool writePasteboardItems(std::vector<PasteboardItem> items);
    std::vector<PasteboardItem> pasteboardItems();
    bool setPasteboardData(PasteboardBytes bytes, std::string_view type);
    std::optional<PasteboardBytes> pasteboardData(std::string_view type);
    // A copy made in another application, as a user's copy is: clears, then writes the items. It
    // counts as input (the user's Command+C that made it).
    void copyToPasteboard(std::vector<PasteboardItem> items);
    void copyTextToPasteboard(std::string_view text);

    // The host-editor behaviour of one element.
    void setHostEditorQuirks(const SimElementPtr& element, HostEditorQuirks quirks);
    // The flavour and data the element's last paste took; absent before any.
    std::optional<HostEditorPaste> hostEditorLastPaste(const SimElementPtr& element);
    // The element's mention pills still intact (an edit that touched one made it plain text).
    std::vector<Range> hostEditorMentionPills(const SimElementPtr& element);

    // The state behind the above; defined in WorldInput.hpp for the world's own files.
    struct InputState;
    // Window server, drawing and linguistic services
    // The window server of this world (World+Windows.cpp): screens, the order and properties of the
    // applications' windows, this process's panels, captures that draw the windows from their
    // element trees, the screen-recording switch and the appearance settings. Window numbers are
    // fixed once a window is added to its application.
    SimWindowServer& windowServer();
    // The menu bar of this world (SimMenuBar): this process's status items, its main menu and the
    // menus open from them. While a menu is open it takes the user's clicks, keys and pointer moves.
    SimMenuBar& menuBar();
    // The number of a window element (absent before it is added to an application).
    static std::optional<std::uint32_t> windowNumberOf(const SimElementPtr& window);

    // System information
    // The hardware model the desktop reports (absent: this machine's own).
    void setHardwareModel(std::optional<std::string> model);
    std::optional<std::string> hardwareModel() const;
    // The operating system's version the desktop reports (26.0.0 until a test sets one).
    void setOperatingSystemVersion(Desktop::SystemVersion version);
    Desktop::SystemVersion operatingSystemVersion() const;

    // Modal alerts wait here until the simulated user answers them; the main queue runs on.
    void presentAlert(Desktop::Alert alert, std::function<void(int)> answered);
    std::vector<Desktop::Alert> pendingAlerts() const;
    // Every alert presented so far, answered or not, in order.
    std::vector<Desktop::Alert> presentedAlerts() const;
    // Presses the button (or -1: dismisses) of the oldest pending alert; false without one.
    bool answerAlert(int button);
    int activations() const;
    void noteActivation();
    // Privacy grants the simulated user gave: "Accessibility" is the trust of this process,
    // "ScreenCapture" the window server's capture permission. Resets are recorded as
    // "<service> <bundle identifier>".
    bool resetPrivacyGrant(std::string_view service, std::string_view bundleID);
    std::vector<std::string> privacyResets() const;

private:
    World() = default;

    struct Target {
        SimApplicationPtr app;      // the application the call goes to
        SimElementPtr element;      // the element, or null for the application or system-wide element
        bool systemWide = false;
    };
    AXResult<Target> resolve(const AXElement& handle) const;  // caller holds the lock
    // Charges the call's cost; false when the application never answers.
    bool pay(std::unique_lock<std::mutex>& lock, const Target& target, std::string_view attribute);
    // An attribute's answer once the call is paid for; the caller holds the lock.
    AXResult<AXValue> attributeOf(const Target& target, std::string_view attribute);
    AXResult<AXValue> applicationAttribute(const SimApplicationPtr& app, std::string_view attribute);
    AXResult<AXValue> systemWideAttribute(std::string_view attribute);
    SimElementPtr reachableFocus(const SimApplicationPtr& app) const;
    AXValue wrap(const SimElementPtr& element);

    std::map<std::int32_t, SimApplicationPtr> apps_;
    std::map<std::uint64_t, std::weak_ptr<SimElement>> registry_;
    // Registers `element` in `registry_` once.
    void enlist(const SimElementPtr& element);
    static std::uint64_t nextSerial();
    const std::uint64_t serial_ = nextSerial();
    std::optional<std::int32_t> frontmost_;
    // The frontmost application as the workspace reports it, kept apart from the tree's lock so
    // that asking for it (every keystroke does) never waits behind a long read of some window.
    // Set under the tree's lock whenever `frontmost_` or `apps_` changes.
    void publishFrontmostLocked();
    mutable std::mutex frontmostMutex_;
    std::shared_ptr<const RunningApplication> frontmostInfo_;
    bool trusted_ = true;
    std::atomic<std::uint64_t> changes_{0};
    int trustPrompts_ = 0;
    std::uint64_t calls_ = 0;
    bool shuttingDown_ = false;
    std::vector<std::string> openedURLs_;
    NotificationCenter workspaceCenter_;
    // Window server, drawing and linguistic services
    std::once_flag windowServerOnce_;
    std::shared_ptr<SimWindowServer> windowServer_;
    std::once_flag menuBarOnce_;
    std::shared_ptr<SimMenuBar> menuBar_;
    std::once_flag programOnce_;
    std::shared_ptr<ProgramAccessibility> program_;
    ProgramAccessibility& program();
    // System information
    std::optional<std::string> hardwareModel_;
    Desktop::SystemVersion osVersion_{26, 0, 0};
    struct PendingAlert {
        Desktop::Alert alert;
        std::function<void(int)> answered;
    };
    std::vector<PendingAlert> pendingAlerts_;
    std::vector<Desktop::Alert> presentedAlerts_;
    int activations_ = 0;
    std::vector<std::string> privacyResets_;

    // Accessibility notification observers.
    struct Observer {
        std::uint64_t id;
        std::int32_t pid;
        std::string notification;
        std::shared_ptr<AccessibilityAPI::NotificationHandler> handler;
    };
    std::vector<Observer> observers_;
    std::uint64_t nextObserverId_ = 1;
    class ObservationImpl;
    friend class ObservationImpl;

    // Keyboard and pasteboard (World+Keyboard.cpp, World+Pasteboard.cpp, World+HostEditor.cpp)
    InputState& input() const;
    void dispatch(InputEvent event, EventTapLocation location);
    void deliver(const InputEvent& event);
    // A click of the user: to the window under the pointer (see deliver).
    void deliverClick(InputEvent event);
    // A scroll of the user: to the window under the pointer, as a click.
    void deliverScroll(InputEvent event);
    // What is under a pointer event: where, which window and which of the program's panels, and
    // whether the program's monitors see it.
    struct PointerTarget {
        Point at;
        std::optional<std::uint32_t> number;
        std::shared_ptr<Panel> panel;
        bool toProgram = false;
    };
    PointerTarget pointerTarget(const InputEvent& event);
    bool runMonitors(InputEvent& event, bool toProgram);
    void hostEditorKey(const SimElementPtr& element, const InputEvent& event);
    mutable std::shared_ptr<InputState> input_;
    mutable std::once_flag inputOnce_;
};

}  // namespace platform::sim
