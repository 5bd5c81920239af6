#include <algorithm>

#include "platform/foundation/Process.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/desktop/View.hpp"
#include "platform/sim/SimMenuBar.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/sim/World.hpp"
#include "platform/sim/WorldInput.hpp"

namespace platform::sim {

namespace {

bool wants(InputEventMask mask, InputEventType type) { return (mask & maskOf(type)) != 0; }

class SimEventTap final : public EventTap {
public:
    SimEventTap(std::weak_ptr<World> world, World::InputState* state, std::uint64_t id)
        : world_(std::move(world)), state_(state), id_(id) {}
    ~SimEventTap() override {
        if (auto world = world_.lock()) {
            std::lock_guard lock(state_->mutex);
            std::erase_if(state_->taps, [&](const auto& t) { return t.id == id_; });
        }
    }
    bool isEnabled() const override {
        auto world = world_.lock();
        if (!world) return false;
        std::lock_guard lock(state_->mutex);
        for (const auto& t : state_->taps) {
            if (t.id == id_) return t.enabled;
        }
        return false;
    }
    void setEnabled(bool enabled) override {
        auto world = world_.lock();
        if (!world) return;
        std::lock_guard lock(state_->mutex);
        for (auto& t : state_->taps) {
            if (t.id == id_) t.enabled = enabled;
        }
    }

private:
    std::weak_ptr<World> world_;
    World::InputState* state_;
    std::uint64_t id_;
};

class SimEventMonitor final : public EventMonitor {
public:
    SimEventMonitor(std::weak_ptr<World> world, World::InputState* state, std::uint64_t id)
        : world_(std::move(world)), state_(state), id_(id) {}
    ~SimEventMonitor() override {
        if (auto world = world_.lock()) {
            std::lock_guard lock(state_->mutex);
            std::erase_if(state_->monitors, [&](const auto& m) { return m.id == id_; });
        }
    }

private:
    std::weak_ptr<World> world_;
    World::InputState* state_;
    std::uint64_t id_;
};

}  // namespace

World::InputState& World::input() const {
    std::call_once(inputOnce_, [this] { input_ = std::make_shared<InputState>(); });
    return *input_;
}

void World::setInputScheduler(std::shared_ptr<TaskRunner> runner) {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    state.scheduler = std::move(runner);
    state.origin = state.now();
    state.lastInput.reset();
    state.lastOfType.clear();
}

std::int32_t World::programProcessIdentifier() { return static_cast<std::int32_t>(Process::currentPid()); }

std::unique_ptr<EventTap> World::createSessionTap(InputEventMask mask, Keyboard::TapCallback callback) {
    // Like the platform, a tap needs the accessibility permission.
    if (!callback || !isProcessTrusted(false)) return nullptr;
    auto& state = input();
    std::lock_guard lock(state.mutex);
    const std::uint64_t id = state.nextId++;
    state.taps.insert(state.taps.begin(),
                      InputState::Tap{id, mask, std::make_shared<Keyboard::TapCallback>(std::move(callback)), true});
    return std::make_unique<SimEventTap>(weak_from_this(), &state, id);
}

std::unique_ptr<EventMonitor> World::addGlobalMonitor(InputEventMask mask, Keyboard::GlobalHandler handler) {
    if (!handler) return nullptr;
    auto& state = input();
    std::lock_guard lock(state.mutex);
    const std::uint64_t id = state.nextId++;
    state.monitors.push_back({id, mask, std::make_shared<Keyboard::GlobalHandler>(std::move(handler)), nullptr});
    return std::make_unique<SimEventMonitor>(weak_from_this(), &state, id);
}

std::unique_ptr<EventMonitor> World::addLocalMonitor(InputEventMask mask, Keyboard::LocalHandler handler) {
    if (!handler) return nullptr;
    auto& state = input();
    std::lock_guard lock(state.mutex);
    const std::uint64_t id = state.nextId++;
    state.monitors.push_back({id, mask, nullptr, std::make_shared<Keyboard::LocalHandler>(std::move(handler))});
    return std::make_unique<SimEventMonitor>(weak_from_this(), &state, id);
}

double World::secondsSinceLastInput() {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    const MonoTime now = state.now();
    const MonoTime since = state.lastInput ? *state.lastInput : state.origin.value_or(now);
    return std::chrono::duration<double>(now - since).count();
}

double World::secondsSinceLastEvent(InputEventType type, std::uint64_t flags) {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    const MonoTime now = state.now();
    std::optional<MonoTime> last;
    for (const auto& [key, at] : state.lastOfType) {
        if (key.first == type && (key.second & flags) == flags && (!last || at > *last)) last = at;
    }
    const MonoTime since = last ? *last : state.origin.value_or(now);
    return std::chrono::duration<double>(now - since).count();
}

std::optional<EventSource> World::makeEventSource(EventSourceState sourceState) {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    if (!state.sourcesAvailable) return std::nullopt;
    return EventSource{sourceState, 0};
}

void World::setEventSourcesAvailable(bool available) {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    state.sourcesAvailable = available;
}

bool World::postEvent(InputEvent event, EventTapLocation location) {
    // The system stamps the poster; the event's own field cannot claim another process.
    event.sourceProcessIdentifier = programProcessIdentifier();
    dispatch(std::move(event), location);
    return true;
}

void World::postFromProcess(std::int32_t processIdentifier, InputEvent event, EventTapLocation location) {
    event.sourceProcessIdentifier = processIdentifier;
    dispatch(std::move(event), location);
}

void World::userKey(std::uint16_t keyCode, std::uint64_t flags, std::string characters) {
    userEvent(InputEvent::key(keyCode, true, flags, characters));
    userEvent(InputEvent::key(keyCode, false, flags, std::move(characters)));
}

void World::userType(std::string_view text) { userKey(KeyCode::a, 0, std::string(text)); }

void World::userEvent(InputEvent event) {
    ++changes_;
    event.sourceProcessIdentifier = 0;
    event.sourceUserData = 0;
    dispatch(std::move(event), EventTapLocation::hid);
}

void World::disableEventTaps(InputEventType reason) {
    std::vector<std::shared_ptr<Keyboard::TapCallback>> told;
    {
        auto& state = input();
        std::lock_guard lock(state.mutex);
        for (auto& t : state.taps) {
            if (!t.enabled) continue;
            t.enabled = false;
            told.push_back(t.callback);
        }
    }
    InputEvent notice;
    notice.type = reason;
    for (const auto& cb : told) (*cb)(notice);
}

std::vector<World::DeliveredEvent> World::deliveredEvents() const {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    return state.delivered;
}

void World::dispatch(InputEvent event, EventTapLocation location) {
    auto& state = input();
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Keyboard::TapCallback>>> taps;
    {
        std::lock_guard lock(state.mutex);
        state.lastInput = state.now();
        // The per-type idle time leaves out this program's own posts and modifier presses.
        if (event.sourceProcessIdentifier != programProcessIdentifier() && !(event.isKey() && KeyCode::isModifierKey(event.keyCode)))
            state.lastOfType[{event.type, event.flags & EventFlags::modifiers}] = state.lastInput.value();
        if (location != EventTapLocation::annotatedSession) {
            for (const auto& t : state.taps) {
                if (t.enabled && wants(t.mask, event.type)) taps.emplace_back(t.id, t.callback);
            }
        }
    }
    for (const auto& [id, callback] : taps) {
        {
            // A tap removed or turned off by an earlier one no longer sees the event.
            std::lock_guard lock(state.mutex);
            auto it = std::find_if(state.taps.begin(), state.taps.end(), [&](const auto& t) { return t.id == id; });
            if (it == state.taps.end() || !it->enabled) continue;
        }
        auto result = (*callback)(event);
        if (!result) return;
        event = std::move(*result);
    }
    deliver(event);
}

void World::deliver(const InputEvent& input) {
    InputEvent event = input;
    // An open menu takes the input while it is open (the system's menu tracking).
    if (menuBar().isTracking() && menuBar().handleWhileTracking(event)) return;
    if (event.type == InputEventType::leftMouseDown || event.type == InputEventType::rightMouseDown) {
        deliverClick(std::move(event));
        return;
    }
    if (event.type == InputEventType::scrollWheel) {
        deliverScroll(std::move(event));
        return;
    }
    // A key panel of this program (a non-activating panel that took the keyboard) receives key
    // events although another application stays frontmost.
    const auto keyPanel = event.isKey() ? windowServer().keyPanel() : nullptr;
    const auto front = frontmostApplication();
    const std::int32_t pid = keyPanel ? programProcessIdentifier() : front ? front->processIdentifier : 0;
    const bool toProgram = keyPanel || (front && pid == programProcessIdentifier());
    auto& state = this->input();
    if (!runMonitors(event, toProgram)) return;
    if (event.type == InputEventType::mouseMoved) {
        // The windows of this program hear the pointer entering, moving over and leaving them.
        auto& server = windowServer();
        server.pointerMoved(ScreenGeometry::screenToAX(event.location, ScreenGeometry::primaryHeight(server.screens())));
        return;
    }
    if (keyPanel) {
        {
            std::lock_guard lock(state.mutex);
            state.delivered.push_back({pid, event});
        }
        // The key window first, then the main menu's key equivalents.
        if (!keyPanel->dispatchKeyEvent(event)) menuBar().performMainMenuKeyEquivalent(event);
        return;
    }
    if (!front || !event.isKey()) return;
    {
        std::lock_guard lock(state.mutex);
        state.delivered.push_back({pid, event});
    }
    if (toProgram) {
        menuBar().performMainMenuKeyEquivalent(event);
        return;
    }
    if (event.type != InputEventType::keyDown) return;
    auto app = application(pid);
    if (!app) return;
    if (auto focused = app->focusedElement(); focused && focused->hasTextBehaviour()) hostEditorKey(focused, event);
}

// The program's local monitors (which may change or swallow the event) when it goes to the program,
// else the global ones; false when a local monitor swallowed it.
bool World::runMonitors(InputEvent& event, bool toProgram) {
    auto& state = input();
    std::vector<InputState::Monitor> monitors;
    {
        std::lock_guard lock(state.mutex);
        for (const auto& m : state.monitors) {
            if (wants(m.mask, event.type) && (toProgram ? m.local != nullptr : m.global != nullptr)) monitors.push_back(m);
        }
    }
    for (const auto& m : monitors) {
        if (toProgram) {
            auto result = (*m.local)(event);
            if (!result) return false;
            event = std::move(*result);
        } else {
            (*m.global)(event);
        }
    }
    return true;
}

// A click goes to the window under the pointer: the program's local monitors see it when that is
// one of the program's windows (its panels, its menu bar), the global monitors when it is another
// application's; over no window, whoever is frontmost decides. A window of the program then comes
// forward, becomes key when it can and gets the click in the view under the pointer; another
// application's window makes that application frontmost.
World::PointerTarget World::pointerTarget(const InputEvent& event) {
    auto& server = windowServer();
    PointerTarget target;
    target.at = ScreenGeometry::screenToAX(event.location, ScreenGeometry::primaryHeight(server.screens()));
    target.number = server.windowNumberAt(target.at);
    target.panel = target.number ? server.panelNumbered(*target.number) : nullptr;
    target.toProgram = target.panel != nullptr;
    if (!target.number) {
        const auto front = frontmostApplication();
        target.toProgram = front && front->processIdentifier == programProcessIdentifier();
    }
    return target;
}

void World::deliverClick(InputEvent event) {
    auto& server = windowServer();
    const auto [at, number, panel, toProgram] = pointerTarget(event);
    if (!runMonitors(event, toProgram)) return;
    if (panel) {
        if (panel->isVisible() && !panel->ignoresMouseEvents()) server.click(at);
        return;
    }
    if (!number) return;
    if (const auto windows = server.windowList(WindowListOption::all, 0))
        for (const auto& info : *windows)
            if (info.number == *number && info.ownerPID != server.currentProcessIdentifier()) activate(info.ownerPID);
}

// A scroll goes where a click would: the monitors of whoever owns the window under the pointer,
// then the view under it in one of the program's windows (another application's window keeps its
// own scrolling).
void World::deliverScroll(InputEvent event) {
    const auto target = pointerTarget(event);
    if (!runMonitors(event, target.toProgram)) return;
    if (target.panel && target.panel->isVisible() && !target.panel->ignoresMouseEvents())
        windowServer().scroll(target.at, event);
}

}  // namespace platform::sim
