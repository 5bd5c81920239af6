#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/desktop/KeyEvents.hpp"

namespace platform {

// Where a posted event enters the system's event stream.
enum class EventTapLocation {
    // As if it came from the hardware: every session tap sees it.
    hid,
    // At the session taps.
    session,
    // After the session taps: they never see it.
    annotatedSession,
};

// The state table an event source draws its modifier state from.
enum class EventSourceState { combinedSession, hidSystem, privateState };

// A source of synthetic events. Every event made from it carries its user data (event field 42).
struct EventSource {
    EventSourceState state = EventSourceState::combinedSession;
    std::int64_t userData = 0;

    // A key-down or key-up event from this source; flags and characters are set on the result.
    InputEvent keyEvent(std::uint16_t keyCode, bool down) const {
        InputEvent event = InputEvent::key(keyCode, down);
        event.sourceUserData = userData;
        return event;
    }
};

// An installed session event tap. Destroying it removes it.
class EventTap {
public:
    virtual ~EventTap() = default;
    virtual bool isEnabled() const = 0;
    // Turns the tap on again after the system disabled it (or off).
    virtual void setEnabled(bool enabled) = 0;
};

// An installed global or local monitor. Destroying it removes it.
class EventMonitor {
public:
    virtual ~EventMonitor() = default;
};

// The keyboard and mouse event services of the desktop: the session event tap, global and local
// event monitors, the idle time of the user's input, and posting of synthetic events.
class Keyboard {
public:
    // A tap's verdict on one event: the event (possibly changed) goes on, or nothing (swallowed).
    using TapCallback = std::function<std::optional<InputEvent>(const InputEvent& event)>;
    using GlobalHandler = std::function<void(const InputEvent& event)>;
    // A local monitor may change or swallow (answer nothing) the events sent to this program.
    using LocalHandler = std::function<std::optional<InputEvent>(const InputEvent& event)>;

    virtual ~Keyboard() = default;

    // A tap at the session level, inserted at the head, that may change and drop events of the
    // mask. The callback runs on the thread that posts (the main thread for the program's own
    // posts) and also receives tapDisabledBy... events when the system turns the tap off. Null
    // when the tap cannot be created (the accessibility permission is missing).
    virtual std::unique_ptr<EventTap> createSessionTap(InputEventMask mask, TapCallback callback) = 0;
    // Sees the events of the mask delivered to other applications, without changing them.
    virtual std::unique_ptr<EventMonitor> addGlobalMonitor(InputEventMask mask, GlobalHandler handler) = 0;
    // Sees the events of the mask delivered to this program.
    virtual std::unique_ptr<EventMonitor> addLocalMonitor(InputEventMask mask, LocalHandler handler) = 0;

    // Seconds since the last input event of any kind in the combined session state.
    virtual double secondsSinceLastInput() = 0;
    // Seconds since the last input event of one type whose flags hold all of `flags`: the system's
    // idle time asked per event type. Only the user's input and other processes' posts count,
    // never the events this program posted itself; a press of a modifier key alone is a change of
    // the modifier flags, no key-down or key-up. Large when there was none.
    virtual double secondsSinceLastEvent(InputEventType type, std::uint64_t flags) = 0;

    // A new event source; absent when the system cannot make one.
    virtual std::optional<EventSource> makeEventSource(EventSourceState state) = 0;
    // Posts an event. The system stamps it with this process's identifier. False when the event
    // could not be posted.
    virtual bool post(const InputEvent& event, EventTapLocation location) = 0;
};

}  // namespace platform
