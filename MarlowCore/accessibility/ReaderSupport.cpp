/*
 * Small helpers under the focused-field readers: text clean-up and measuring, cutting of UTF-16
 * text, lookup of the frontmost application and its focused window, and checks on screen geometry.
 * They call one another little and keep nothing but the log object. Lookups return an empty
 * optional when a step finds nothing, so callers test one result instead of each step.
 */
#include "MarlowCore/accessibility/ReaderSupport.hpp"

#include <algorithm>
#include <cmath>

#include "MarlowCore/profiles/AppAllowlistConfig.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::accessibility::readers {

const platform::Log& axLog() {
    static const platform::Log log("ax", true);
    return log;
}

std::string stripped(std::string_view text) {
    return platform::Text::replacingOccurrences(platform::Text::replacingOccurrences(text, "\xEF\xBB\xBF", ""), "\xEF\xBF\xBC", "");
}

// The measures differ outside plain letters: U+1F600 is one character but two UTF-16 units, so an
// offset in one measure must not be used as an offset in another.
std::int64_t characters(std::string_view text) { return static_cast<std::int64_t>(platform::Text::graphemeCount(text)); }
std::int64_t length16(std::string_view text) { return static_cast<std::int64_t>(platform::Text::utf16Length(text)); }
std::int64_t length16(std::u16string_view text) { return static_cast<std::int64_t>(text.size()); }

bool endsWithLineFeed(std::string_view text) { return platform::Text::suffixGraphemes(text, 1) == "\n"; }

bool longerThan(std::string_view text, std::size_t characters) {
    // A grapheme takes at least one byte.
    return text.size() > characters && platform::Text::graphemeCount(text) > characters;
}

std::string slice16(std::u16string_view text, std::int64_t from, std::int64_t to) {
    const auto n = static_cast<std::int64_t>(text.size());
    // For "a", U+1F600, "b" the units are 0061, D83D, DE00, 0062. A cut at 2 moves back to 1,
    // while cuts at 1 and 3 stay.
    auto snap = [&](std::int64_t at) {
        at = std::clamp<std::int64_t>(at, 0, n);
        // Between the halves of a pair: back to the high surrogate.
        if (at > 0 && at < n && (text[static_cast<std::size_t>(at)] & 0xFC00) == 0xDC00 &&
            (text[static_cast<std::size_t>(at - 1)] & 0xFC00) == 0xD800)
            --at;
        return at;
    };
    from = snap(from);
    to = snap(to);
    // Tested after snapping, because both ends can land on one unit: in that text [1, 2) becomes
    // [1, 1) and gives "". A reversed range ends here too.
    if (to <= from) return {};
    return platform::Text::toUTF8(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
}

std::optional<platform::RunningApplication> frontmostApplication() { return platform::Desktop::current()->workspace().frontmostApplication(); }

std::optional<veilo::AX::Element> focusedWindowOfFrontmost() {
    auto app = frontmostApplication();
    if (!app || app->processIdentifier == veilo::AX::selfPid()) return std::nullopt;
    auto element = platform::Accessibility::api()->applicationElement(app->processIdentifier);
    if (!element) return std::nullopt;
    return veilo::AX::copyElement(*element, platform::AXAttribute::focusedWindow);
}

bool isBrowser(std::optional<std::string_view> bundleID) {
    return bundleID && profiles::AppAllowlistConfig::matches(*bundleID, profiles::AppAllowlistConfig::defaultConfig().browserBundleIDs);
}

bool isFinite(const platform::Rect& rect) {
    return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) && std::isfinite(rect.size.width) &&
           std::isfinite(rect.size.height);
}

std::int64_t wholePoints(double value) {
    // Whole points as the platform's "%ld" of a CGFloat: truncated toward zero.
    constexpr double limit = 9.2e18;
    // NaN and the infinities become 0. The limit lies just below 2^63, about 9.22e18, so the cast
    // cannot overflow; -3.7 gives -3.
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int64_t>(std::clamp(value, -limit, limit));
}

}  // namespace marlow::accessibility::readers
