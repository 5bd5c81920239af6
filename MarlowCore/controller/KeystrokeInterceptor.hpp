#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "MarlowCore/controller/ControllerSeams.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace platform {
class Desktop;
class EventTap;
}  // namespace platform

namespace marlow::controller {

// The session keyboard event tap: the one place where the assistant can swallow a key. Tab is held
// for 0.4 s while a suggestion is pending (accepted then, or posted again), a second Tab within
// 0.4 s is the explicit action, Escape dismisses a pending suggestion, and the rephrase shortcuts
// pick a mode. It knows nothing of suggestions: it asks and reports through the callbacks its owner
// sets. Main queue only.
class KeystrokeInterceptor : public std::enable_shared_from_this<KeystrokeInterceptor> {
public:
    static constexpr double tabHoldSeconds = 0.4;

    KeystrokeInterceptor(std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<platform::TaskRunner> mainRunner);
    ~KeystrokeInterceptor();

    std::function<bool()> onTab;
    std::function<bool(RephraseMode)> onRephraseShortcut;
    std::function<bool()> editorOwnsKeyboard;
    std::function<bool()> onDoubleTab;
    std::function<bool()> onEscape;
    std::function<void()> onBackspace;
    std::function<void(const platform::InputEvent&)> onCharKeystroke;
    bool hasPendingSuggestion = false;
    std::function<bool()> shouldHoldTab;
    bool keystrokePreProcessed = false;
    bool userEnteredText = false;
    std::function<void()> onCaretMovingKey;
    std::function<void()> onTextEditingKey;
    std::function<void()> onUserEnteredText;

    void start();
    void stop();
    bool isStarted() const { return tap_ != nullptr; }
    // Seconds of monotonic time of the held Tab; 0 when none is held.
    double lastTabTime() const { return lastTabTime_; }
    bool isHoldingTab() const { return tabReplayTask_.has_value() && tabReplayTask_->isPending(); }

    // One event as the tap sees it: the event goes on, or nothing (swallowed).
    std::optional<platform::InputEvent> handle(const platform::InputEvent& event);

private:
    double nowSeconds() const;
    void cancelTabReplay();
    void startTabReplay();
    void tabReplayFired();

    std::shared_ptr<platform::Desktop> desktop_;
    std::shared_ptr<platform::TaskRunner> main_;
    std::unique_ptr<platform::EventTap> tap_;
    double lastTabTime_ = 0;
    std::optional<platform::TaskHandle> tabReplayTask_;
};

}  // namespace marlow::controller
