#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/foundation/Clock.hpp"

namespace marlow::controller {

// The quiet rules of the assistant: completions are withheld after 3 ignored suggestions until a
// paragraph break, correction checks stop after 3 accepted corrections until the next keystroke,
// typing is fast when the last 5 word boundaries fell within 2 s, and completions wait 1.5 s after
// an accept. Counters and times only; it never hides anything. Main queue only.
class SuggestionSuppression {
public:
    using Now = std::function<platform::WallTime()>;
    explicit SuggestionSuppression(Now now);

    std::int64_t consecutiveIgnored = 0;
    bool paragraphSuppressed = false;
    std::vector<platform::WallTime> recentWordTimes;  // oldest first, at most 5
    platform::WallTime lastAcceptedAt{};               // the distant past
    double acceptCooldownSeconds = 1.5;
    std::int64_t consecutiveCorrectionsAccepted = 0;
    std::int64_t maxCorrectionsInARow = 3;
    Now now;

    void markIgnored();
    // Takes the character just typed; ".", "!", "?" and "\n" lift the ignored-streak suppression.
    void checkParagraphReset(std::string_view character);
    void recordWordBoundary();
    bool isTypingFast() const;
    void recordCorrectionAccepted();
    void resetOnAccept();
    // An application switch: everything but the last accept.
    void resetForAppSwitch();
};

}  // namespace marlow::controller
