/*
 * Adapts the Keyboard interface to a shared World: each call goes straight to the world, and the
 * callbacks and handlers are moved on to it. No input state is kept here, so what a tap or monitor
 * receives and what the idle times say is decided by the world alone.
 */
#pragma once
#include <memory>

#include "platform/desktop/Keyboard.hpp"
#include "platform/sim/World.hpp"

namespace platform::sim {

// The keyboard of the simulated world: taps, monitors and posted events all go through the world.
class SimKeyboard final : public Keyboard {
public:
    // The world must not be null, since the methods dereference it unchecked. Shared ownership
    // keeps it alive for as long as this keyboard exists.
    explicit SimKeyboard(std::shared_ptr<World> world) : world_(std::move(world)) {}

    std::unique_ptr<EventTap> createSessionTap(InputEventMask mask, TapCallback callback) override {
        return world_->createSessionTap(mask, std::move(callback));
    }
    std::unique_ptr<EventMonitor> addGlobalMonitor(InputEventMask mask, GlobalHandler handler) override {
        return world_->addGlobalMonitor(mask, std::move(handler));
    }
    std::unique_ptr<EventMonitor> addLocalMonitor(InputEventMask mask, LocalHandler handler) override {
        return world_->addLocalMonitor(mask, std::move(handler));
    }
    double secondsSinceLastInput() override { return world_->secondsSinceLastInput(); }
    double secondsSinceLastEvent(InputEventType type, std::uint64_t flags) override {
        return world_->secondsSinceLastEvent(type, flags);
    }
    std::optional<EventSource> makeEventSource(EventSourceState state) override { return world_->makeEventSource(state); }
    bool post(const InputEvent& event, EventTapLocation location) override { return world_->postEvent(event, location); }

private:
    std::shared_ptr<World> world_;
};

}  // namespace platform::sim
