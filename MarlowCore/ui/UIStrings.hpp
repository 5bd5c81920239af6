/*
 * Supplies fixed wording as compile-time C strings that any including file can read by name. Being
 * inline constexpr, the constants have one definition across the program and are ready before any
 * code runs, so no setup order matters. Some entries are whole texts, others are pieces that a
 * caller joins around a value, with the spaces at the seam already inside the pieces. The entries
 * are plain character pointers: joining two of them needs a std::string on one side, and ==
 * between two compares addresses, not wording. The one function, stepOf, covers the case where
 * numbers have to go into the text.
 */
#pragma once
#include <cstdint>
#include <string>

namespace marlow::ui {

// The texts the windows write themselves (not those that come from models), in one table: the
// development-language values of their localization keys.
namespace UIStrings {

// Onboarding frame and footer.
inline constexpr const char* continueButton = "Continue";
inline constexpr const char* quitAndReopen = "Quit & Reopen";
inline constexpr const char* finish = "Finish";
// Ends in the single ellipsis character, not three dots, as do the other unfinished-state texts
// here. These non-ASCII characters need the source to be read as UTF-8.
inline constexpr const char* waitingForBrowser = "Waiting for your browser…";
// The total is written into each of the four numbered labels, so a change in the number of steps
// means editing all four; stepOf takes the total as an argument instead.
inline constexpr const char* stepOneOfFive = "Step 1 of 5";
inline constexpr const char* stepTwoOfFive = "Step 2 of 5";
inline constexpr const char* stepThreeOfFive = "Step 3 of 5";
inline constexpr const char* stepFourOfFive = "Step 4 of 5";
// Has no number, so unlike the four labels above it stays true if the number of steps changes.
inline constexpr const char* lastStep = "Last step";
inline constexpr const char* complete = "Complete";

// Welcome and permission screens.
inline constexpr const char* welcomeTitle = "Welcome to marlow";
// The \n is a fixed line break that the label has to honour; any wrapping inside the two halves is
// left to the layout.
inline constexpr const char* welcomeIntro = "Marlow uses AI to draft suggestions.\nYou choose what to insert. Setup takes about a minute.";
inline constexpr const char* getStarted = "Get started";
inline constexpr const char* accessibilityEyebrow = "Accessibility";
inline constexpr const char* accessibilityTitle = "Let Marlow read the screen";
inline constexpr const char* accessibilityBody =
    "Marlow reads your active chat to give accurate suggestions. It never types or sends anything on its own.";
// Same wording as accessibilityEyebrow under a separate name, so that one can be reworded without
// touching the other. screenEyebrow and screenName are paired in the same way.
inline constexpr const char* accessibilityName = "Accessibility";
inline constexpr const char* screenEyebrow = "Screen Recording";
inline constexpr const char* screenTitle = "Let Marlow see the screen";
// The two literals are joined by the compiler with nothing between them, so the space after
// "leave" at the end of the first is what separates it from "your".
inline constexpr const char* screenBody =
    "Some apps don’t share their text with Marlow. Screen access lets it read these threads. The images never leave "
    "your Mac.\nOnce granted, Marlow must restart.";
inline constexpr const char* screenName = "Screen Recording";
inline constexpr const char* cantEnable = "Can’t enable this?";
// Start of a sentence that helpTrail ends; the contact address goes between them. The space
// closing this piece and the one opening the trail are the only gaps around the address, so
// trimming either would run the words together.
inline constexpr const char* helpLead = "If your Mac is managed by your employer, IT may control this setting. Email ";
inline constexpr const char* helpTrail = " and we’ll help you get unblocked.";
// Differs from helpTrail only in its apostrophe, which is straight here and typographic there. A
// search or a test for one text does not find the other.
inline constexpr const char* attentionHelpTrail = " and we'll help you get unblocked.";

// Status card and attention rows.
inline constexpr const char* on = "On";
inline constexpr const char* notGranted = "Not granted";
inline constexpr const char* openSystemSettings = "Open System Settings";

// Model install.
inline constexpr const char* installingTitle = "Installing Marlow";
inline constexpr const char* installingBody = "Setting things up on your Mac. This only takes a moment.";
inline constexpr const char* installed = "Installed";
inline constexpr const char* installing = "Installing…";
inline constexpr const char* tryAgain = "Try again";
inline constexpr const char* downloadLatest = "Download the latest version";
// From here to storeUnwritableMessage each failure has a title and a body under the same name
// stem. The misconfigured body alone is split in two, as a lead and a trail.
inline constexpr const char* offlineTitle = "No internet connection";
inline constexpr const char* offlineMessage =
    "Marlow needs to connect to finish setting up. Check your connection and try again.";
inline constexpr const char* unreachableTitle = "Can’t reach Marlow";
inline constexpr const char* unreachableMessage =
    "We couldn’t reach Marlow’s servers to finish setup. This is usually temporary. Please try again in a moment.";
inline constexpr const char* corruptedTitle = "Download didn’t complete";
inline constexpr const char* corruptedMessage =
    "The download was interrupted before it finished. Try again to get a fresh copy.";
inline constexpr const char* misconfiguredTitle = "Setup unavailable";
// Completed by misconfiguredTrail, with the place to download from put in between; both pieces
// bring their own space.
inline constexpr const char* misconfiguredLead = "This copy of Marlow isn’t fully configured. Reinstall the latest version from ";
inline constexpr const char* misconfiguredTrail = " to finish setup.";
inline constexpr const char* needsSpaceTitle = "Not enough storage";
inline constexpr const char* needsSpaceMessage =
    "There isn’t enough free space to finish setting up. Free up some space on your Mac and try again.";
inline constexpr const char* storeUnwritableTitle = "Couldn’t save the model";
inline constexpr const char* storeUnwritableMessage =
    "Marlow couldn’t write to its support folder. Check that your home folder is writable, then try again.";

// Sign-in screen.
inline constexpr const char* signInTitle = "Sign in";
inline constexpr const char* signInBody = "Marlow needs an account to work.\nCreate an account or log in to the one you have.";
inline constexpr const char* signUp = "Sign up";
inline constexpr const char* logIn = "Log in";
inline constexpr const char* opensInBrowser = "Opens in your browser.";

// Updates and done screens.
inline constexpr const char* updatesTitle = "Set it and forget it";
// The break falls in mid-sentence, after "either", so rewording this text means choosing a new
// place for it.
inline constexpr const char* updatesBody = "Marlow lives in your menu bar. Change either\nof these any time in settings.";
inline constexpr const char* launchAtLoginTitle = "Launch Marlow at login";
inline constexpr const char* launchAtLoginSubtitle = "Ready as soon as your Mac starts.";
inline constexpr const char* autoUpdateTitle = "Automatically install updates";
inline constexpr const char* autoUpdateSubtitle = "New versions install in the background.";
inline constexpr const char* doneTitle = "You’re all set";
inline constexpr const char* doneBody = "Marlow is running in your menu bar.\nSee it in action in any chat, email or input.";

// About window.
inline constexpr const char* productName = "Marlow";
// A prefix: the trailing space separates it from whatever is appended.
inline constexpr const char* privacyModel = "Privacy model ";

// Settings window.
inline constexpr const char* tabAccount = "Account";
inline constexpr const char* tabGeneral = "General";
inline constexpr const char* tabPausedApps = "Paused apps";
inline constexpr const char* clickToCopy = "Click to copy";
// Shown in the version footer after a click, for the time SettingsView::copyFeedback sets.
inline constexpr const char* copied = "Copied";
inline constexpr const char* nothingPaused = "Nothing is paused right now.";
inline constexpr const char* pausedDescription = "Marlow is off for these. Resume any time.";
// A prefix with its own trailing space; the text that follows is supplied by the caller.
inline constexpr const char* pausedPrefix = "Paused ";
inline constexpr const char* resume = "Resume";
inline constexpr const char* emailLabel = "Email";
inline constexpr const char* loading = "Loading…";
inline constexpr const char* dashboard = "Dashboard";
inline constexpr const char* manageAccount = "Manage account";
inline constexpr const char* signOut = "Sign out";
inline constexpr const char* signInPrompt = "Sign in to use Marlow on this Mac.";
// Equal to signInTitle today, but kept apart so that the button and the screen's heading can
// change independently.
inline constexpr const char* signInButton = "Sign in";
inline constexpr const char* proactiveTitle = "Proactive drafts";
// The first literal ends in "empty " with a space, because the second starts directly with
// "reply".
inline constexpr const char* proactiveSubtitle =
    "Draft replies automatically when Marlow can identify the latest speaker or post author. Double-tap Tab in an empty "
    "reply box to request a draft, even when this is off. Corrections, completions and rephrasing are not affected.";
inline constexpr const char* allowInSystemSettings = "Allow in System Settings";
inline constexpr const char* uninstallMarlow = "Uninstall Marlow";
// The uninstall sheet spells its own button texts, "Cancel" included, so an edit here does not
// reach it.
inline constexpr const char* cancel = "Cancel";
// Accessibility labels and hints of the settings window.
inline constexpr const char* openDashboard = "Open dashboard";
// Joined with a name, this gives a label that says what is resumed, where the visible button text
// is just "Resume".
inline constexpr const char* resumePrefix = "Resume ";
inline constexpr const char* copyVersionHint = "Copies the version for a bug report";
inline constexpr const char* openLoginItemsHint = "Opens Login Items, where Marlow has to be switched on";
inline constexpr const char* uninstallHint = "Asks for confirmation before removing anything";

// "Step %lld of %lld".
std::string stepOf(std::int64_t index, std::int64_t total);

}  // namespace UIStrings

}  // namespace marlow::ui
