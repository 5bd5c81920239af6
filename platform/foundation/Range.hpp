#pragma once
#include <cstdint>
#include <limits>

namespace platform {

// A text range: location and length in UTF-16 code units, as the platform counts them. The one
// range type of the program, for accessibility values, selections, regex matches and text slices.
//
// Signed on purpose: ranges come from other applications, and a negative location or length must
// stay recognisably wrong instead of wrapping to a huge offset; `end()` saturates so that a huge
// length cannot overflow into a small, plausible end. Code that cuts text clamps to the text.
struct Range {
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const Range&) const = default;

    constexpr std::int64_t end() const {
        std::int64_t out = 0;
        if (__builtin_add_overflow(location, length, &out))
            return length > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        return out;
    }
    constexpr bool contains(std::int64_t offset) const { return offset >= location && offset < end(); }
};

}  // namespace platform
