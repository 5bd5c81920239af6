/*
 * Keeps the counters and timestamps behind the quiet rules, changed only by small calls that
 * report an ignored suggestion, a typed character, a word boundary, an accept or an application
 * switch. The ignored streak raises a flag, and a sentence end, line break, accept or application
 * switch clears flag and count together. Times are read through the clock given to the
 * constructor.
 */
#include "MarlowCore/controller/SuggestionSuppression.hpp"

#include "platform/foundation/Log.hpp"

namespace marlow::controller {

namespace {
constexpr std::int64_t ignoredLimit = 3;
constexpr std::size_t wordWindow = 5;
constexpr double fastTypingSeconds = 2.0;

const platform::Log& suppressionLog() {
    static const platform::Log instance("suppression", /*carriesUserText=*/true);
    return instance;
}
}  // namespace

SuggestionSuppression::SuggestionSuppression(Now clock) : now(std::move(clock)) {
    // Calling an empty std::function throws, so a missing clock is replaced here and the methods
    // below can call now() unchecked.
    if (!now) now = [] { return platform::Clock::system()->now(); };
}

void SuggestionSuppression::markIgnored() {
    ++consecutiveIgnored;
    // The flag test keeps the log to one line per streak: a fourth ignored suggestion only raises
    // the count.
    if (consecutiveIgnored >= ignoredLimit && !paragraphSuppressed) {
        paragraphSuppressed = true;
        suppressionLog().log("3 suggestions ignored → suppressed until paragraph break");
    }
}

void SuggestionSuppression::checkParagraphReset(std::string_view character) {
    if (character != "." && character != "!" && character != "?" && character != "\n") return;
    if (paragraphSuppressed) suppressionLog().log("paragraph break → lifting suppression");
    paragraphSuppressed = false;
    consecutiveIgnored = 0;
}

void SuggestionSuppression::recordWordBoundary() {
    recentWordTimes.push_back(now());
    if (recentWordTimes.size() > wordWindow) {
        // Drops from the front, so front() is the oldest of the newest five times.
        recentWordTimes.erase(recentWordTimes.begin(), recentWordTimes.end() - wordWindow);
    }
}

bool SuggestionSuppression::isTypingFast() const {
    if (recentWordTimes.size() < wordWindow) return false;
    // Five boundaries span four gaps: times 0, 0.4, 0.8, 1.2 and 1.6 s give 1.6 and count as fast,
    // while a span of exactly 2.0 does not.
    const auto span = std::chrono::duration<double>(recentWordTimes.back() - recentWordTimes.front()).count();
    return span < fastTypingSeconds;
}

void SuggestionSuppression::recordCorrectionAccepted() {
    ++consecutiveCorrectionsAccepted;
    if (consecutiveCorrectionsAccepted >= maxCorrectionsInARow) {
        suppressionLog().log("%ld corrections accepted in a row → suppressed until next keystroke", maxCorrectionsInARow);
    }
}

void SuggestionSuppression::resetOnAccept() {
    consecutiveIgnored = 0;
    paragraphSuppressed = false;
    lastAcceptedAt = now();
}

void SuggestionSuppression::resetForAppSwitch() {
    consecutiveIgnored = 0;
    paragraphSuppressed = false;
    recentWordTimes.clear();
    consecutiveCorrectionsAccepted = 0;
}

}  // namespace marlow::controller
