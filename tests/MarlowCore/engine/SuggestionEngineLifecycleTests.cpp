// The engine's creation, masking decision, cache key and memory caches, and its small helpers.
#include <gtest/gtest.h>

#include "tests/MarlowCore/engine/EngineHarness.hpp"
#include "tests/masking/MaskingTestSupport.hpp"

using marlow::engine::CompletionResult;
using marlow::engine::SuggestionEngine;
using marlow::engine::testing::EngineHarness;

// Spaces are collapsed and trimmed, the first word becomes the first name and the rest, joined by
// single spaces, the last name. A single word leaves the last name empty.
TEST(SuggestionEngineNames, SystemFullNameSplitsIntoFirstAndLastName) {
    struct Case {
        std::string full, first, last;
    };
    for (const auto& c : std::vector<Case>{{"Ana", "Ana", ""},
                                           {"Ana  Maria  Lopez", "Ana", "Maria Lopez"},
                                           {"", "", ""},
                                           {"  Tova Quill ", "Tova", "Quill"}}) {
        const auto names = SuggestionEngine::namesFromFullName(c.full);
        EXPECT_EQ(names.firstName, c.first) << c.full;
        EXPECT_EQ(names.lastName, c.last) << c.full;
    }
}

TEST(SuggestionEngineLifecycle, TheUserResolverStartsFromTheSystemName) {
    EngineHarness h;
    // Has to be set before the build, since the engine takes its starting names when it is made.
    h.systemName = "Ana  Maria  Lopez";
    h.build();
    EXPECT_EQ(h.engine->userResolver().firstName, "Ana");
    EXPECT_EQ(h.engine->userResolver().lastName, "Maria Lopez");
    EXPECT_TRUE(h.engine->userResolver().handles.empty());
}

// Turning the filter off takes both the switch, in either letter case, and an environment other
// than "prod". Without a proxy it is off in each case here, and the log then gives the proxy as
// the reason even if the switch says false too.
TEST(SuggestionEngineLifecycle, MaskingIsDecidedOnceFromTheEnvironmentTheSwitchAndTheProxy) {
    struct Case {
        std::string environment;
        std::optional<std::string> privacyFilter;
        bool proxy;
        bool enabled;
        std::string line;
    };
    const std::vector<Case> cases{
        {"dev", "FALSE", true, false, "privacy filter OFF (PRIVACY_FILTER=false)"},
        {"local", "false", true, false, "privacy filter OFF (PRIVACY_FILTER=false)"},
        {"prod", "false", true, true, "privacy filter ON (on-device GLiNER)"},
        {"dev", std::nullopt, true, true, "privacy filter ON (on-device GLiNER)"},
        {"dev", "false", false, false, "privacy filter OFF (no web proxy; inference disabled)"},
        {"prod", std::nullopt, false, false, "privacy filter OFF (no web proxy; inference disabled)"},
    };
    for (const auto& c : cases) {
        EngineHarness h(c.environment);
        // Put in place before the build because the engine makes the decision, and logs it, while
        // being made.
        h.privacySwitch.emplace("PRIVACY_FILTER", c.privacyFilter);
        h.build(c.proxy);
        EXPECT_EQ(h.engine->privacyEnabled(), c.enabled) << c.environment;
        // The filter object must exist exactly when masking is on, so its pointer and the flag can
        // stand in for each other.
        EXPECT_EQ(h.engine->privacyFilter() != nullptr, c.enabled) << c.environment;
        EXPECT_TRUE(h.logged("llm", c.line)) << c.environment << " " << c.line;
    }
}

// The separator between kind and text keeps pairs such as "ab" with "c" and "a" with "bc" from
// hashing the same bytes.
TEST(SuggestionEngineLifecycle, TheCacheKeyIsTheHexDigestOfKindSeparatorAndText) {
    // sha256 of the nine bytes "complete" + 0x1F.
    EXPECT_EQ(SuggestionEngine::cacheKey("complete", ""),
              "cc54f9aeb23782822b2719ab1c20e836ac1fe4b96dc0a9d63387acf618782fce");
    EXPECT_NE(SuggestionEngine::cacheKey("complete", "a"), SuggestionEngine::cacheKey("proactive", "a"));
    // A SHA-256 digest is 32 bytes, so its hex form has 64 characters whatever the text's length.
    EXPECT_EQ(SuggestionEngine::cacheKey("analyze", "x").size(), 64u);
}

TEST(SuggestionEngineLifecycle, AStoreAboveTheLimitEvictsSixteenKeys) {
    SuggestionEngine::MemoryCache cache;
    // Fills the cache exactly to its limit; 64 entries must still fit without an eviction.
    for (int i = 0; i < 64; ++i) SuggestionEngine::store(cache, "k" + std::to_string(i), CompletionResult::empty());
    EXPECT_EQ(cache.size(), 64u);
    // Storing under an existing key replaces the value and adds no entry, so even a full cache
    // evicts nothing.
    SuggestionEngine::store(cache, "k3", CompletionResult::notQueried());
    EXPECT_EQ(cache.size(), 64u);
    EXPECT_EQ(cache.at("k3"), CompletionResult::notQueried());
    SuggestionEngine::store(cache, "new", CompletionResult::empty());
    // The new key makes 65 entries, one over the limit; removing 16 leaves 49.
    EXPECT_EQ(cache.size(), 49u);
}

// Covers the order inside user resolution: a missing context ends it before the identity store is
// asked. With a context, the handle found for the host or app goes into the names passed to the
// resolver.
TEST(SuggestionEngineLifecycle, ResolvingWithoutAContextAsksNoIdentityStore) {
    EngineHarness h;
    int asked = 0;
    std::vector<std::string> scopes;
    auto deps = h.dependencies();
    // Answers each scope with the same handle and records the scope, so the test sees both how
    // often and with what key the store was asked.
    deps.identityHandle = [&](const std::string& scope) {
        ++asked;
        scopes.push_back(scope);
        return std::optional<std::string>("tq");
    };
    std::optional<SuggestionEngine::UserNames> seen;
    // Keeps the names it is given and marks the context with a prefix, which lets the test tell
    // that the engine returned this function's result.
    deps.resolve = [&](const SuggestionEngine::UserNames& user, std::string_view context) {
        seen = user;
        SuggestionEngine::ResolvedContext resolved;
        resolved.context = "resolved:" + std::string(context);
        return std::optional<SuggestionEngine::ResolvedContext>(resolved);
    };
    // Made directly rather than through the harness's build, because the dependencies were changed
    // above.
    auto engine = SuggestionEngine::make(h.http, h.proxy(), deps);
    EXPECT_FALSE(engine->resolveUser(std::nullopt, "com.tinyspeck.slackmacgap", std::nullopt));
    EXPECT_EQ(asked, 0);
    auto resolved = engine->resolveUser(std::string("ctx"), "com.Tinyspeck.slackmacgap", "www.Example.com");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->context, "resolved:ctx");
    EXPECT_EQ(scopes, std::vector<std::string>{"host:example.com"});
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->handles, std::vector<std::string>{"tq"});
    EXPECT_TRUE(engine->userResolver().handles.empty());  // the engine's own resolver is not changed
    engine->resolveUser(std::string("ctx"), "com.Tinyspeck.slackmacgap", std::nullopt);
    // Without a host the lower-cased bundle identifier is the scope.
    EXPECT_EQ(scopes.back(), "bundle:com.tinyspeck.slackmacgap");
    // Work still queued on the main executor runs here, while the engine and the locals captured
    // by reference exist.
    h.main->runUntilIdle();
}

// The length counts UTF-16 units, not bytes: the em space in the last case takes three bytes in
// UTF-8 but gives 1. The emoji begins with a surrogate, so the run before it is empty, and a text
// of whitespace alone is returned whole.
TEST(SuggestionEngineHelpers, LeadingTrimmedRunStopsAtTheFirstSurrogateOrNonWhitespaceUnit) {
    struct Case {
        std::string text, run;
        std::size_t length;
    };
    for (const auto& c : std::vector<Case>{{"  \nword", "  \n", 3},
                                           {" \t \n", " \t \n", 4},
                                           {"\xF0\x9F\x98\x80  x", "", 0},
                                           {"", "", 0},
                                           {"\xE2\x80\x83x", "\xE2\x80\x83", 1}}) {
        EXPECT_EQ(SuggestionEngine::leadingTrimmedRun(c.text), (SuggestionEngine::LeadingRun{c.run, c.length})) << c.text;
    }
}

TEST(SuggestionEngineHelpers, ADraftEndsAtAWordBoundaryAfterWhitespace) {
    // An empty draft has no whitespace at its end, so it does not count as a boundary.
    EXPECT_FALSE(SuggestionEngine::draftEndsAtWordBoundary(""));
    EXPECT_TRUE(SuggestionEngine::draftEndsAtWordBoundary("Hello\n"));
    EXPECT_TRUE(SuggestionEngine::draftEndsAtWordBoundary("Hello\t"));
    EXPECT_TRUE(SuggestionEngine::draftEndsAtWordBoundary("Hello "));
    EXPECT_FALSE(SuggestionEngine::draftEndsAtWordBoundary("Hello"));
}

TEST(SuggestionEngineHelpers, IntendedTextIsClearedOnTheExecutor) {
    EngineHarness h;
    h.build();
    h.reply("there is more.");
    h.complete({"Hello world and ", "", "Notes", std::nullopt, std::nullopt, std::nullopt, false});
    // Confirms that the completion left a text behind; without this, the empty values after
    // clearing would prove nothing.
    EXPECT_FALSE(h.engine->lastIntendedText().empty());
    h.engine->clearIntendedText();
    // Clearing is queued on the executor, so the tasks have to run before the values are read.
    h.main->runUntilIdle();
    EXPECT_EQ(h.engine->lastIntendedText(), "");
    EXPECT_EQ(h.engine->lastIntendedAppName(), "");
}

// The last reference can go inside one of the engine's own tasks. Its executor then ends on its own
// worker, which the process waits for before it exits, and on no thread of its own that the exit
// would not wait for.
TEST(SuggestionEngineLifecycle, ReleasedInsideItsOwnTaskItsExecutorEndsOnItsOwnWorker) {
    EngineHarness h;
    auto dependencies = h.dependencies();
    dependencies.executor = nullptr;  // the engine's own serial executor
    auto engine = SuggestionEngine::make(h.http, std::nullopt, std::move(dependencies));
    // Taken while the engine pointer is still valid, since the engine itself is moved away on the
    // next line.
    auto executor = engine->executor();
    // Both pointers are moved so that this thread keeps no reference. One left here would let the
    // last release happen on the test's thread instead of the worker.
    const auto [queueEndedOn, worker] = maskingtest::queueEndAfterLastReleaseOnWorker(std::move(executor), std::move(engine));
    EXPECT_EQ(queueEndedOn, worker);
}
