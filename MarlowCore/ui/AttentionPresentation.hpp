#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "MarlowCore/ui/AttentionPolicy.hpp"
#include "platform/foundation/Clock.hpp"

namespace marlow::ui {

enum class RequiredPermission { accessibility, screenRecording };
AttentionCase attentionCase(RequiredPermission permission);

namespace RequiredPermissions {
// Accessibility first, then Screen Recording, each only when not granted.
std::vector<RequiredPermission> missing(bool accessibilityGranted, bool screenRecordingGranted);
}  // namespace RequiredPermissions

// What a card button asks for.
enum class AttentionActionKind { signIn, openAccessibilitySettings, openScreenRecordingSettings, help, confirm, dismiss };

struct AttentionAction {
    std::string label;
    AttentionActionKind kind;
    bool enabled = true;
    bool operator==(const AttentionAction&) const = default;
};

struct PermissionRow {
    std::string label;
    bool granted = false;
    std::optional<AttentionAction> action;  // absent once granted
    bool operator==(const PermissionRow&) const = default;
};

struct PermissionPage {
    int index = 1;  // counted from 1
    int total = 1;
    bool operator==(const PermissionPage&) const = default;
};

struct AttentionBody {
    struct Hero {
        AttentionAction primary;
        std::optional<AttentionAction> secondary;
        std::optional<std::string> caption;
        bool operator==(const Hero&) const = default;
    };
    struct Permission {
        std::string eyebrow;
        PermissionRow row;
        std::optional<AttentionAction> helpLink;
        std::optional<AttentionAction> primary;
        bool operator==(const Permission&) const = default;
    };
    std::variant<Hero, Permission> value;
    bool operator==(const AttentionBody&) const = default;
};

// One card: a symbol (the brand's screen-recording mark for BrandSymbol::screenRecording, else a
// system symbol name), a title, a message, its buttons and, on wizard pages, the page progress.
struct AttentionContent {
    bool activatesApp = true;
    std::string symbol;
    std::string title;
    std::string message;
    AttentionBody body;
    std::optional<PermissionPage> pageProgress;
    bool operator==(const AttentionContent&) const = default;
};

// The decisions and card builders of the attention machinery; pure.
namespace AttentionPresentation {

// The automatic case for the session and the Accessibility permission. Screen Recording is never
// automatic: it is shown on demand only.
std::optional<AttentionCase> currentCase(bool sessionExpired, bool isSignedIn, bool accessibilityTrusted,
                                         bool needsLegalConsent);
bool shouldPromptScreenRecording(bool isShowingPermission, bool hasAutoCase, bool alreadyPrompted, bool granted);

// `granted` is looked at for the two permission cases only; no card depends on `now`.
AttentionContent content(AttentionCase attentionCase, bool granted, platform::WallTime now);
// A page of the permission wizard: "Next" before the last page, "Done" on it.
AttentionContent wizardContent(RequiredPermission permission, bool granted, int index, int total,
                               platform::WallTime now);

}  // namespace AttentionPresentation

}  // namespace marlow::ui
