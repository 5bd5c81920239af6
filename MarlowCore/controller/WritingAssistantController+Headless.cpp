// Entry points that drive one cycle of the controller without its live input sources.
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"

namespace marlow::controller {

namespace {
constexpr double pollSeconds = 0.05;
}

// Reads the field and window text on the spot and passes them to handle() as one update. With no
// frontmost application, the application name is empty.
void WritingAssistantController::deliverIdleUpdate() {
    const GateContext gate = gateContext();
    const auto front = frontmost();
    handle(TextUpdate{deps_.reader->activeInputText(), deps_.reader->visibleWindowText(),
                      front ? front->localizedName.value_or("") : "", gate.bundleID, gate.host});
}

void WritingAssistantController::runOnce(double timeout, std::function<void()> done) {
    deliverIdleUpdate();
    // The update is delivered first, so that the completion is requested for the text just read.
    fireCompletion(false, false, std::nullopt);
    const auto deadline =
        deps_.mainRunner->clock().monotonicNow() + std::chrono::duration_cast<platform::MonoTime::duration>(platform::Seconds(timeout));
    runOnceTick(deadline, std::move(done));
}

void WritingAssistantController::runOnceTick(platform::MonoTime deadline, std::function<void()> done) {
    // The deadline is tested before the popup, so a timeout of zero or less calls done at once
    // without looking for a result.
    if (deps_.mainRunner->clock().monotonicNow() >= deadline) {
        if (done) done();
        return;
    }
    // Readiness is sampled before the wait, so done follows one poll, 0.05 s, after the popup was
    // seen. A destroyed controller also ends the loop through done.
    const bool ready = isPopupVisible() && completionHasContent();
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    deps_.mainRunner->postDelayed(platform::Seconds(pollSeconds), [weak, ready, deadline, done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (ready || !self) {
            if (done) done();
            return;
        }
        self->runOnceTick(deadline, std::move(done));
    }).detach();
}

void WritingAssistantController::simulateTyping(const std::string& characters) {
    // The whole string travels in one key event. handleKeystroke() treats a single grapheme as
    // typed text, so "ab" would drop a shown ghost instead of typing through it.
    handleKeystroke(platform::InputEvent::key(0, true, 0, characters));
}

void WritingAssistantController::pauseVisibilityTracking() {
    // Stopping also forgets the restore bookkeeping.
    deps_.visibilityTracker->stop();
}

}  // namespace marlow::controller
