#pragma once
// The keyboard, pasteboard and host-editor state of the simulated world; shared by the World's
// input files only.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sim/World.hpp"

namespace platform::sim {

struct World::InputState {
    // Guards everything below. Never held while a tap, a monitor or an element is called.
    mutable std::mutex mutex;

    // Weak: the runner's tasks may hold the desktop, and with it this state.
    std::weak_ptr<TaskRunner> scheduler;
    std::optional<MonoTime> lastInput;
    // The last input of each event type and modifier flags, the program's own posts left out.
    std::map<std::pair<InputEventType, std::uint64_t>, MonoTime> lastOfType;
    std::optional<MonoTime> origin;
    bool sourcesAvailable = true;

    struct Tap {
        std::uint64_t id;
        InputEventMask mask;
        std::shared_ptr<Keyboard::TapCallback> callback;
        bool enabled = true;
    };
    std::vector<Tap> taps;  // head first

    struct Monitor {
        std::uint64_t id;
        InputEventMask mask;
        std::shared_ptr<Keyboard::GlobalHandler> global;
        std::shared_ptr<Keyboard::LocalHandler> local;
    };
    std::vector<Monitor> monitors;
    std::uint64_t nextId = 1;
    std::vector<DeliveredEvent> delivered;

    std::vector<PasteboardItem> pasteboard;
    std::int64_t changeCount = 0;

    struct Editor {
        std::weak_ptr<SimElement> element;
        HostEditorQuirks quirks;
        HostEditorDocument document;
        // What the accessibility answers were last given (after quirks), to notice writes made
        // through accessibility since.
        std::optional<std::string> publishedText;
        Range publishedSelection;
        std::vector<HostEditorDocument> undo;
        bool typingRun = false;
        bool spillSelected = false;
        std::uint64_t generation = 0;
        std::optional<HostEditorPaste> lastPaste;
    };
    std::map<const SimElement*, Editor> editors;

    MonoTime now() const {
        auto runner = scheduler.lock();
        return runner ? runner->clock().monotonicNow() : Clock::system()->monotonicNow();
    }
};

}  // namespace platform::sim
