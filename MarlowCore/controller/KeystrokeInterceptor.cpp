/*
 * Decides for a key-down event whether it goes on to the application or is swallowed. start()
 * installs a tap that passes events to handle(), which tries the rephrase shortcuts, reports caret
 * and editing keys, notes the first typed text and then deals with Tab and the keys that touch a
 * pending suggestion. A held Tab lives in two fields, its time and a delayed task on the main
 * runner; a second Tab, another key or the timer can end the hold. The owner has to keep
 * hasPendingSuggestion current, since handle() reads it on the spot.
 */
#include "MarlowCore/controller/KeystrokeInterceptor.hpp"

#include <algorithm>
#include <array>

#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::controller {

namespace {

using platform::EventFlags::command;
using platform::EventFlags::control;
using platform::EventFlags::option;
using platform::EventFlags::shift;

constexpr std::array<std::uint16_t, 8> caretMovingKeyCodes{123, 124, 125, 126, 115, 119, 116, 121};
constexpr std::array<std::uint16_t, 2> caretNeutralKeyCodes{48, 53};
constexpr std::uint16_t keyV = 9, keyTab = 48, keyBackspace = 51, keyEscape = 53, keyForwardDelete = 117;

const platform::Log& interceptLog() {
    static const platform::Log instance("intercept");
    return instance;
}

bool contains(const auto& table, std::uint16_t code) { return std::ranges::find(table, code) != table.end(); }

// A character the user types as text: a letter, a number, punctuation, a symbol or the space.
bool startsWithTextCharacter(std::string_view text) {
    // Judges the first scalar alone. Return yields a control character, which is in none of these
    // sets, so it does not count as typed text.
    if (text.empty()) return false;
    const char32_t c = platform::Text::firstScalar(text);
    return c == U' ' || platform::Text::isLetter(c) || platform::Text::isNumber(c) || platform::Text::isPunctuation(c) ||
           platform::Text::isMember(platform::Text::CharacterSet::symbols, c);
}

}  // namespace

KeystrokeInterceptor::KeystrokeInterceptor(std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<platform::TaskRunner> mainRunner)
    : desktop_(std::move(desktop)), main_(std::move(mainRunner)) {}

KeystrokeInterceptor::~KeystrokeInterceptor() = default;

// Monotonic, so a change of the wall clock can neither stretch nor shorten the hold window.
double KeystrokeInterceptor::nowSeconds() const {
    return std::chrono::duration<double>(main_->clock().monotonicNow().time_since_epoch()).count();
}

// A second call changes nothing while the tap exists. The object must be owned by a shared_ptr:
// otherwise weak_from_this() gives an empty pointer and the tap lets all events through.
void KeystrokeInterceptor::start() {
    if (tap_) return;
    std::weak_ptr<KeystrokeInterceptor> weak = weak_from_this();
    tap_ = desktop_->keyboard().createSessionTap(
        platform::InputEventMasks::keyDown, [weak](const platform::InputEvent& event) -> std::optional<platform::InputEvent> {
            auto self = weak.lock();
            if (!self) return event;  // no user information: let it through
            return self->handle(event);
        });
    if (!tap_) {
        interceptLog().error("CGEvent.tapCreate failed — Accessibility permission missing?");
        return;
    }
    tap_->setEnabled(true);
    interceptLog().log("keystroke interceptor started");
}

void KeystrokeInterceptor::stop() {
    if (tap_) {
        tap_->setEnabled(false);
        tap_.reset();
    }
    // A Tab still held at this point is dropped and not posted again.
    cancelTabReplay();
    lastTabTime_ = 0;
}

void KeystrokeInterceptor::cancelTabReplay() {
    if (tabReplayTask_) tabReplayTask_->cancel();
    tabReplayTask_.reset();
}

void KeystrokeInterceptor::startTabReplay() {
    cancelTabReplay();
    std::weak_ptr<KeystrokeInterceptor> weak = weak_from_this();
    tabReplayTask_ = main_->postDelayed(platform::Seconds(tabHoldSeconds), [weak] {
        if (auto self = weak.lock()) self->tabReplayFired();
    });
}

void KeystrokeInterceptor::tabReplayFired() {
    // Cleared before onTab runs, so a callback that asks finds no Tab held.
    lastTabTime_ = 0;
    tabReplayTask_.reset();
    if (onTab && onTab()) {
        interceptLog().log("tab consumed by suggestion (delayed apply)");
        return;
    }
    // Without a source, so without the marker, and after the session taps: the tap never sees it.
    auto& keyboard = desktop_->keyboard();
    keyboard.post(platform::InputEvent::key(keyTab, true), platform::EventTapLocation::annotatedSession);
    keyboard.post(platform::InputEvent::key(keyTab, false), platform::EventTapLocation::annotatedSession);
}

std::optional<platform::InputEvent> KeystrokeInterceptor::handle(const platform::InputEvent& event) {
    using platform::InputEventType;
    if (event.type == InputEventType::tapDisabledByTimeout || event.type == InputEventType::tapDisabledByUserInput) {
        if (tap_) tap_->setEnabled(true);
        return event;
    }
    if (event.type != InputEventType::keyDown) return event;
    // Keys the assistant posts itself leave before any state changes, so its own insertions
    // neither count as typing nor drop a held Tab.
    if (insertion::isOwnSyntheticEvent(event)) return event;

    const std::uint16_t keyCode = event.keyCode;
    const bool editorOwns = editorOwnsKeyboard && editorOwnsKeyboard();
    const std::uint64_t flags = event.flags;
    const bool otherModifiers = (flags & (control | option | command)) != 0;

    // Tested before the editorOwns return, so a shortcut can still act while the editor has the
    // keyboard. A mode that the owner turns down goes on below as an ordinary key.
    if (auto mode = veilo::RephraseModes::shortcut(keyCode, (flags & shift) != 0, otherModifiers, editorOwns)) {
        if (onRephraseShortcut && onRephraseShortcut(*mode)) {
            cancelTabReplay();
            return std::nullopt;
        }
    }
    if (editorOwns) return event;

    if (contains(caretMovingKeyCodes, keyCode)) {
        if (onCaretMovingKey) onCaretMovingKey();
    } else if (!contains(caretNeutralKeyCodes, keyCode) && (flags & control) == 0) {
        if (onTextEditingKey) onTextEditingKey();
    }

    const std::uint64_t modifierPart = flags & (control | option | command);
    bool tabNow = false;
    // userEnteredText is a latch: it is set at the first text character or Command-V, reported
    // once, and stays set until the owner clears it.
    if (!userEnteredText) {
        if (modifierPart == command) {
            if (keyCode == keyTab) {
                tabNow = true;
            } else if (keyCode == keyV) {
                userEnteredText = true;
                if (onUserEnteredText) onUserEnteredText();
            }
        } else if (modifierPart == 0) {
            if (startsWithTextCharacter(event.unicodeString(4))) {
                userEnteredText = true;
                if (onUserEnteredText) onUserEnteredText();
            }
        }
    }

    if (keyCode == keyTab || tabNow) {
        if ((flags & (shift | control | option | command)) != 0) return event;
        // Without a pending suggestion the owner may still ask for the hold; with no shouldHoldTab
        // callback a plain Tab is held too.
        if (hasPendingSuggestion || !shouldHoldTab || shouldHoldTab()) {
            const double now = nowSeconds();
            // With a Tab at 10.0 s and another at 10.3 s the gap of 0.3 is below 0.4, so
            // onDoubleTab is asked. If it declines, the second Tab starts a hold of its own that
            // ends at 10.7 s.
            if (lastTabTime_ > 0 && now - lastTabTime_ < tabHoldSeconds) {
                lastTabTime_ = 0;
                cancelTabReplay();
                if (onDoubleTab && onDoubleTab()) {
                    interceptLog().log("double-tab consumed — explicit suggestion action");
                    return std::nullopt;
                }
            }
            lastTabTime_ = now;
            startTabReplay();
            return std::nullopt;
        }
        lastTabTime_ = 0;
        return event;
    }

    // Any other key drops a held Tab: it is neither applied nor posted again.
    cancelTabReplay();

    // Shift is not among otherModifiers, so capital letters still reach the character branch.
    if (!hasPendingSuggestion || otherModifiers) return event;
    switch (keyCode) {
        case keyBackspace:
        case keyForwardDelete:
            if (onBackspace) onBackspace();
            // Set here and never cleared in this class, so clearing it is up to the owner.
            keystrokePreProcessed = true;
            return event;
        case keyEscape:
            if (onEscape && onEscape()) {
                interceptLog().log("escape consumed — ghost dismissed");
                return std::nullopt;
            }
            return event;
        default:
            if (!event.unicodeString(4).empty() && onCharKeystroke) {
                onCharKeystroke(event);
                keystrokePreProcessed = true;
            }
            return event;
    }
}

}  // namespace marlow::controller
