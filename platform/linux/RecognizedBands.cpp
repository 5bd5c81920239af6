#include "platform/linux/RecognizedBands.hpp"

#include <algorithm>

namespace platform {

RecognizedBands::Key RecognizedBands::key(std::string_view configuration, int resolution, int width, int height,
                                          std::span<const std::uint8_t> rows) {
    // The configuration's length first, so that it cannot run into what follows. The pixels are
    // digested where they lie and the two digests digested together, so that a band's pixels
    // are not copied once more only to be digested.
    std::string input = std::to_string(configuration.size()) + ":" + std::string(configuration) + "|" + std::to_string(resolution) + "|" +
                        std::to_string(width) + "x" + std::to_string(height) + "|";
    const Key pixels = Crypto::sha256(rows);
    input.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
    return Crypto::sha256(input);
}

std::optional<std::vector<RecognizedLine>> RecognizedBands::find(const Key& key) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
    if (it == entries_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it);
    return entries_.front().second;
}

void RecognizedBands::keep(const Key& key, std::vector<RecognizedLine> lines) {
    if (capacity_ == 0) return;
    std::lock_guard lock(mutex_);
    if (const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
        it != entries_.end()) {
        entries_.erase(it);
    }
    entries_.emplace_front(key, std::move(lines));
    while (entries_.size() > capacity_) entries_.pop_back();
}

}  // namespace platform
