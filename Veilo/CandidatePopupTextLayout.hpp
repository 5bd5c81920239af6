#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Font.hpp"
#include "platform/desktop/Geometry.hpp"

namespace veilo {

// How one popup row of committed and ghost text is shortened, wrapped and measured, with the same
// layout engine that draws it.
namespace CandidatePopupTextLayout {

struct Layout {
    platform::Size size;
    // Where the ghost text starts within its line, and where the text ends in the last line.
    double ghostStartX = 0;
    double ghostEndX = 0;
    // Vertical centres measured upward from the bottom of a box of height size.height.
    double lastLineCenterY = 0;
    double blockCenterY = 0;
    bool operator==(const Layout&) const = default;
};

struct Shortened {
    std::string text;
    std::int64_t droppedUTF16 = 0;
    bool operator==(const Shortened&) const = default;
};

inline constexpr double unlimited = std::numeric_limits<double>::max();

// ceil(ascender − descender + 2).
double lineHeight(const platform::Font& font);
double lineWidth(std::string_view text, const platform::Font& font);
// The text shortened from the front ("…" and its tail) to fit maxW.
Shortened headTruncated(std::string_view text, double maxW, const platform::Font& font);
Shortened displayCommittedWithShift(std::string_view committed, bool correction, double maxCommittedWidth, double maxLineWidth,
                                    const platform::Font& font);
std::string displayCommitted(std::string_view committed, bool correction, double maxCommittedWidth, double maxLineWidth,
                             const platform::Font& font);
// A corrected range moved into the shown committed text; none when nothing of it is shown.
std::optional<platform::Range> shiftRange(platform::Range range, std::int64_t droppedUTF16, std::int64_t displayLength);
std::vector<platform::Range> displayCorrectedRanges(const std::vector<platform::Range>& ranges, std::int64_t droppedUTF16,
                                                    std::int64_t displayLength);
Layout compute(std::string_view committed, std::string_view ghost, const platform::Font& font, bool correction,
               double maxCommittedWidth, double maxLineWidth);

}  // namespace CandidatePopupTextLayout

}  // namespace veilo
