/*
 * Forwards the Pasteboard interface to a shared World and caches nothing, so contents and change
 * count are whatever the world reports at the moment of the call.
 */
#pragma once
#include <memory>

#include "platform/desktop/Pasteboard.hpp"
#include "platform/sim/World.hpp"

namespace platform::sim {

// The general pasteboard of the simulated world, shared with its applications' copies and pastes.
class SimPasteboard final : public Pasteboard {
public:
    // The world must not be null, since the methods dereference it unchecked. Holding it shared
    // keeps it alive for as long as this object.
    explicit SimPasteboard(std::shared_ptr<World> world) : world_(std::move(world)) {}

    std::int64_t changeCount() override { return world_->pasteboardChangeCount(); }
    std::int64_t clearContents() override { return world_->clearPasteboard(); }
    bool writeItems(std::vector<PasteboardItem> items) override { return world_->writePasteboardItems(std::move(items)); }
    std::vector<PasteboardItem> items() override { return world_->pasteboardItems(); }
    bool setData(PasteboardBytes bytes, std::string_view type) override {
        return world_->setPasteboardData(std::move(bytes), type);
    }
    std::optional<PasteboardBytes> data(std::string_view type) override { return world_->pasteboardData(type); }

private:
    std::shared_ptr<World> world_;
};

}  // namespace platform::sim
