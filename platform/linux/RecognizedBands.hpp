#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Crypto.hpp"

namespace platform {

// A line found in a band of pixels, its box in the band's pixels (top left origin).
struct RecognizedLine {
    std::string text;
    double confidence = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const RecognizedLine&) const = default;
};

// What recognition found in the last bands it read, by what it read: a chat's message area is
// captured again at every pause in typing and mostly shows the same pixels as before, which need
// not be recognised again. The engine's answer depends on nothing but its configuration, the
// resolution and the pixels, so an answer kept for the same three is the answer a new read gives.
class RecognizedBands {
public:
    using Key = Crypto::Digest;

    explicit RecognizedBands(std::size_t capacity) : capacity_(capacity) {}

    // The key of a band of `height` rows of `width` grey bytes (`rows` row after row) read with
    // `configuration` at `resolution` dots per inch. A digest, so that no screen content can be
    // made to pass for other content.
    static Key key(std::string_view configuration, int resolution, int width, int height, std::span<const std::uint8_t> rows);

    // What a read of the band found, when kept; it becomes the most recently used.
    std::optional<std::vector<RecognizedLine>> find(const Key& key);
    // Keeps what a read found, letting the least recently used answer go past the capacity.
    void keep(const Key& key, std::vector<RecognizedLine> lines);

private:
    std::mutex mutex_;
    std::size_t capacity_;
    // Most recently used first.
    std::list<std::pair<Key, std::vector<RecognizedLine>>> entries_;
};

}  // namespace platform
