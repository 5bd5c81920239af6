#pragma once
// The engine as the app assembles it: the user resolver over the signed-in identity store and the
// user's names, on the harness's main queue, posting to its loopback proxy.
#include <memory>
#include <string>

#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/controller/ComponentAdapters.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/MarlowCore/engine/EngineHarness.hpp"

namespace marlow::engine::testing {

struct AssembledEngine {
    EngineHarness h;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<context::SignedInIdentityStore> identities = std::make_shared<context::SignedInIdentityStore>(*defaults);

    // Builds the engine and tells it the signed-in user's names.
    void start(std::string firstName, std::string lastName) {
        platform::Log::setDevelopmentEnvironment(false);
        auto d = h.dependencies();
        controller::wireUserResolution(d, identities);
        h.engine = SuggestionEngine::make(h.http, h.proxy(), d);
        h.main->runUntilIdle();
        h.engine->updateUserResolver(SuggestionEngine::UserNames{std::move(firstName), std::move(lastName), {}});
        h.main->runUntilIdle();
    }
};

}  // namespace marlow::engine::testing
