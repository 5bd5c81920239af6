/*
 * Picks which case needs attention and builds the card for it as plain data. A case goes into
 * content, which makes either a sign-in card or, through permissionCard, a permission card.
 * wizardContent starts from that same permission card and changes only its main button and page
 * progress. Nothing here keeps state or asks the system; the caller passes in every fact, so the
 * same input gives the same result.
 */
#include "MarlowCore/ui/AttentionPresentation.hpp"

#include "MarlowCore/ui/BrandSymbol.hpp"

namespace marlow::ui {

AttentionCase attentionCase(RequiredPermission permission) {
    return permission == RequiredPermission::accessibility ? AttentionCase::accessibilityNeeded
                                                           : AttentionCase::screenRecordingNeeded;
}

std::vector<RequiredPermission> RequiredPermissions::missing(bool accessibilityGranted, bool screenRecordingGranted) {
    std::vector<RequiredPermission> out;
    if (!accessibilityGranted) out.push_back(RequiredPermission::accessibility);
    if (!screenRecordingGranted) out.push_back(RequiredPermission::screenRecording);
    return out;
}

namespace AttentionPresentation {

std::optional<AttentionCase> currentCase(bool sessionExpired, bool isSignedIn, bool accessibilityTrusted,
                                         bool needsLegalConsent) {
    // The order is the precedence: when several things are wrong at once, the first match wins. An
    // expired session with Accessibility off gives sessionExpired, and the permission surfaces
    // only once the session is in order.
    if (sessionExpired) return AttentionCase::sessionExpired;
    // Consent counts only for a signed-in user; when signed out the check falls through to
    // Accessibility.
    if (isSignedIn && needsLegalConsent) return AttentionCase::legalConsentNeeded;
    if (!accessibilityTrusted) return AttentionCase::accessibilityNeeded;
    return std::nullopt;
}

bool shouldPromptScreenRecording(bool isShowingPermission, bool hasAutoCase, bool alreadyPrompted, bool granted) {
    // All four must be clear: no permission card up, no automatic case waiting, no earlier prompt
    // and no grant yet. An automatic case therefore holds the Screen Recording prompt back.
    return !isShowingPermission && !hasAutoCase && !alreadyPrompted && !granted;
}

namespace {

AttentionContent permissionCard(std::string symbol, std::string title, std::string message, std::string eyebrow,
                                std::string rowLabel, bool granted, AttentionActionKind settings, bool doneEnabled) {
    AttentionBody::Permission body;
    body.eyebrow = std::move(eyebrow);
    body.row.label = std::move(rowLabel);
    body.row.granted = granted;
    // Once granted, the row keeps its label but loses its button, as there is nothing left to
    // open.
    if (!granted) body.row.action = AttentionAction{"Open System Settings", settings, true};
    body.helpLink = AttentionAction{"Can't enable this?", AttentionActionKind::help, true};
    body.primary = AttentionAction{"Done", AttentionActionKind::confirm, doneEnabled};
    return AttentionContent{true, std::move(symbol), std::move(title), std::move(message), {body}, std::nullopt};
}

}  // namespace

AttentionContent content(AttentionCase attentionCase, bool granted, platform::WallTime) {
    // Shared by the two session cards below; the permission cards never use it.
    const AttentionAction signIn{"Sign in", AttentionActionKind::signIn, true};
    switch (attentionCase) {
    case AttentionCase::sessionExpired:
        return AttentionContent{true, "person.crop.circle", "Session expired",
                                "You've been signed out. Sign back in to keep Marlow running.",
                                {AttentionBody::Hero{signIn, AttentionAction{"Later", AttentionActionKind::dismiss, true},
                                                     "Opens in your browser."}},
                                std::nullopt};
    case AttentionCase::legalConsentNeeded:
        // Unlike the expired session, this card gets no second button, so it offers no "Later".
        return AttentionContent{true, "person.crop.circle", "Agreement needed",
                                "Marlow can't run until you accept our latest terms. Sign in to read them and agree.",
                                {AttentionBody::Hero{signIn, std::nullopt, "Opens in your browser."}}, std::nullopt};
    case AttentionCase::accessibilityNeeded:
        // granted is passed twice: once for the row and once to enable "Done", which stays
        // disabled until Accessibility is granted.
        return permissionCard("accessibility", "Let Marlow read the screen",
                              "Marlow reads your active chat to give accurate suggestions. It never types or sends "
                              "anything on its own.",
                              "ACCESSIBILITY", "Accessibility", granted, AttentionActionKind::openAccessibilitySettings,
                              granted);
    case AttentionCase::screenRecordingNeeded: break;
    }
    // The Screen Recording card's "Done" is always enabled: granting it takes a restart to show.
    return permissionCard(std::string(BrandSymbol::screenRecording), "Let Marlow see the screen",
                          "Some apps don't share their text with Marlow. Screen access lets it read those threads. "
                          "Once granted, macOS will prompt you to restart.",
                          "SCREEN RECORDING", "Screen Recording", granted,
                          AttentionActionKind::openScreenRecordingSettings, true);
}

AttentionContent wizardContent(RequiredPermission permission, bool granted, int index, int total,
                               platform::WallTime now) {
    AttentionContent card = content(attentionCase(permission), granted, now);
    // Both wizard permissions map to permission cards, so this matches for each of them; a sign-in
    // card would pass through unchanged.
    if (auto* body = std::get_if<AttentionBody::Permission>(&card.body.value)) {
        // Keeps the enabled state the single card chose, so "Next" on the Accessibility page waits
        // for the grant while the Screen Recording page can be confirmed without it.
        bool enabled = body->primary ? body->primary->enabled : true;
        // index counts from 1. With a total of 2, page 1 reads "Next" and page 2 reads "Done"; a
        // lone page, 1 of 1, reads "Done" at once.
        body->primary = AttentionAction{index < total ? "Next" : "Done", AttentionActionKind::confirm, enabled};
        card.pageProgress = PermissionPage{index, total};
    }
    return card;
}

}  // namespace AttentionPresentation

}  // namespace marlow::ui
