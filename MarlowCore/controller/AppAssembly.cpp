/*
 * Repacks the app's services into the parts the general assembly takes, adding an account reader
 * over the session and a live accessibility source, then gives the finished engine the session's
 * current names.
 */
#include "MarlowCore/controller/AppAssembly.hpp"

#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/accessibility/LiveAXSource.hpp"
#include "MarlowCore/context/UserResolver.hpp"

namespace marlow::controller {

Assistant assembleAppAssistant(AppAssistantServices services) {
    auto session = requireDependency(services.session, "app assistant", "session");
    AssistantParts parts;
    parts.desktop = std::move(services.desktop);
    parts.mainRunner = std::move(services.mainRunner);
    parts.backgroundRunner = std::move(services.backgroundRunner);
    parts.clock = std::move(services.clock);
    parts.proxy = std::move(services.proxy);
    parts.http = std::move(services.http);
    parts.configureEngine = std::move(services.configureEngine);
    parts.sessionNotifications = services.sessionNotifications;
    // Copied, not moved: the account identity built below needs the same store.
    parts.identities = services.identities;
    parts.caretTracker = std::move(services.caretTracker);
    parts.gatingStore = std::move(services.gatingStore);
    parts.coachmark = std::move(services.coachmark);
    parts.account = std::make_shared<SessionAccountIdentity>(session, services.identities);
    parts.axSource = std::make_shared<accessibility::LiveAXSource>();
    auto assistant = assembleAssistant(std::move(parts));
    const auto resolver = session().userResolver();
    // Only possible after assembly, which makes the engine. Without this step the engine would not
    // get the session's names from here until a later change is reported.
    assistant.engine->updateUserResolver({resolver.firstName(), resolver.lastName(), resolver.handles()});
    return assistant;
}

}  // namespace marlow::controller
