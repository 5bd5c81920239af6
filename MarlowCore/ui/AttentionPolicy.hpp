#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace marlow::ui {

// The four things the user must provide; a card names one of them.
enum class AttentionCase { sessionExpired, legalConsentNeeded, accessibilityNeeded, screenRecordingNeeded };

// The case's name; the policy compares keys, never cases.
std::string_view key(AttentionCase attentionCase);
// Urgency: a lower number is more urgent. Only ever compared with one another.
int priority(AttentionCase attentionCase);

// What the policy decides for the current case.
struct AttentionTransition {
    struct Show {
        AttentionCase attentionCase;
        bool operator==(const Show&) const = default;
    };
    struct Dismiss {
        bool operator==(const Dismiss&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };
    std::variant<Show, Dismiss, None> value;

    static AttentionTransition show(AttentionCase c) { return {Show{c}}; }
    static AttentionTransition dismiss() { return {Dismiss{}}; }
    static AttentionTransition none() { return {None{}}; }
    bool operator==(const AttentionTransition&) const = default;
};

// Which card is up and which one the user put away. Lives for the run of the app; nothing of it
// is kept, so a new launch shows a still-current case again.
class AttentionPolicy {
public:
    AttentionTransition evaluate(std::optional<AttentionCase> current, bool presentationBlocked);
    // An explicit request to show a case overrides an earlier dismissal of it.
    void willPresent(AttentionCase attentionCase);
    void userDismissed();
    void presentationEnded();

    const std::optional<std::string>& presentedKey() const { return presentedKey_; }
    const std::optional<std::string>& dismissedKey() const { return dismissedKey_; }

private:
    std::optional<std::string> presentedKey_;
    std::optional<std::string> dismissedKey_;
};

}  // namespace marlow::ui
