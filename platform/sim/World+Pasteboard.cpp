/*
 * Keeps a simulated pasteboard inside the world's input state, so its contents, its change count
 * and the record of the last input share one mutex. Replacing or clearing the contents raises the
 * change count, while adding items or setting data on the first item leaves it as it was. A
 * simulated user copy also counts as keyboard input.
 */
#include "platform/sim/World.hpp"
#include "platform/sim/WorldInput.hpp"

namespace platform::sim {

std::int64_t World::pasteboardChangeCount() {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    return state.changeCount;
}

std::int64_t World::clearPasteboard() {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    state.pasteboard.clear();
    return ++state.changeCount;
}

// Appends to what is there; a caller who wants to replace the contents calls clearPasteboard()
// first.
bool World::writePasteboardItems(std::vector<PasteboardItem> items) {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    for (auto& item : items) state.pasteboard.push_back(std::move(item));
    return true;
}

std::vector<PasteboardItem> World::pasteboardItems() {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    return state.pasteboard;
}

bool World::setPasteboardData(PasteboardBytes bytes, std::string_view type) {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    if (state.pasteboard.empty()) state.pasteboard.emplace_back();
    state.pasteboard.front().setData(type, std::move(bytes));
    return true;
}

// The first item holding the type wins; later items are not merged in.
std::optional<PasteboardBytes> World::pasteboardData(std::string_view type) {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    for (const auto& item : state.pasteboard) {
        if (auto bytes = item.data(type)) return bytes;
    }
    return std::nullopt;
}

void World::copyToPasteboard(std::vector<PasteboardItem> items) {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    state.pasteboard = std::move(items);
    ++state.changeCount;
    // The user copies with a key or a click: input like any other, here their Command+C.
    state.lastInput = state.now();
    state.lastOfType[{InputEventType::keyDown, EventFlags::command}] = *state.lastInput;
}

void World::copyTextToPasteboard(std::string_view text) {
    PasteboardItem item;
    item.setString(PasteboardType::string, text);
    // Called with no lock held, because copyToPasteboard takes the mutex itself.
    copyToPasteboard({std::move(item)});
}

}  // namespace platform::sim
