// Stand-ins for the saved proactive drafts until drafts are kept per surface: nothing is saved, so
// nothing is restored or forgotten, and a result is stale only when its conversation moved on.
#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"

namespace marlow::controller {

bool WritingAssistantController::discardStaleProactiveResult(const std::string& requestContext, const std::string& liveContext) {
    if (!engine::SuggestionEngine::conversationAdvanced(requestContext, liveContext)) return false;
    controllerLog().log("proactive result dropped — conversation advanced while generating");
    dropPendingCompletion();
    deps_.proactiveDetector->resetContext();
    deps_.proactiveDetector->startContextChangeRetry();
    return true;
}

void WritingAssistantController::restoreSuspendedProactive(const std::string&) {}

void WritingAssistantController::forgetSuspendedProactive(const std::string&) {}

}  // namespace marlow::controller
