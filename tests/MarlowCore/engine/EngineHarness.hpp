/*
 * Connects a SuggestionEngine to a loopback HTTP server, a mock clock and fake language services,
 * so a test can drive whole requests. A test scripts entities and queues replies, calls build(),
 * then starts a query through run(), which pumps the main queue until the callback fires. That
 * queue is the executor of both the engine and the scripted masking filter and also takes the disk
 * purges, so work posted there waits for the test to pump it. What reached the proxy is read back
 * from the server's recorded requests.
 */
#pragma once
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MarlowCore/engine/CacheSealer.hpp"
#include "MarlowCore/engine/LLMProxy.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/SuggestionRequest.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/testing/LogCapture.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/MarlowCore/engine/LanguageFakes.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace marlow::engine::testing {

// A masking filter whose detection is scripted: it marks every occurrence of the chosen words
// under their labels, can fail, and can take virtual time. Everything after detection is the
// real filter's.
struct ScriptedDetector {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::int64_t>> entities;  // word -> label index
    bool fails = false;
    platform::Seconds takes{0.0};
    platform::MockClock* clock = nullptr;
    std::vector<std::string> inputs;

    // Entities are searched one after another, so spans come in table order, not text order, and
    // overlapping words give overlapping spans. The input is recorded before the failure check, so
    // a failing call still counts in calls().
    std::optional<std::vector<Hushmark::DetectedSpan>> detect(std::string_view text) {
        std::lock_guard lock(mutex);
        inputs.emplace_back(text);
        // Time passes before the failure is returned, so a detection can be both slow and failing.
        if (clock && takes.count() > 0) clock->advance(takes);
        if (fails) return std::nullopt;
        std::vector<Hushmark::DetectedSpan> spans;
        for (const auto& [word, label] : entities) {
            for (const auto& found : platform::Text::findAll(text, word)) {
                // Matches are located in bytes but spans count graphemes, so the text before the
                // match is measured again. With a precomposed é in "é Bob", "Bob" is found at byte
                // 3 and its span is 2 to 5.
                const auto start = platform::Text::graphemeCount(text.substr(0, found.location));
                const auto end = start + platform::Text::graphemeCount(word);
                spans.push_back({std::int64_t(start), std::int64_t(end), label});
            }
        }
        return spans;
    }
    std::size_t calls() {
        std::lock_guard lock(mutex);
        return inputs.size();
    }
};

// Labels of the scripted filter, by index.
inline Hushmark::MaskerConfig scriptedConfig() {
    return Hushmark::MaskerConfig{{"phone number", "email address", "address", "person", "date of birth"}, 0.1f, 2000};
}
// The values index the label list in scriptedConfig(), so the two must keep the same order. The
// enum is unscoped so that a name such as person converts directly to the integer stored in
// ScriptedDetector::entities.
enum Label : std::int64_t { phone = 0, email = 1, address = 2, person = 3, dateOfBirth = 4 };

// An engine on a real main queue (its executor, pumped by the test), talking to a loopback proxy.
struct EngineHarness {
    platform::testkit::TestEnvironment environment;
    platform::testkit::ScopedLogCapture log;
    // Filled in the constructor body, because the name is a constructor argument; ENV is therefore
    // set before build() makes the engine.
    std::optional<platform::testkit::ScopedEnv> env;
    std::optional<platform::testkit::ScopedEnv> privacySwitch;
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    std::shared_ptr<platform::MockClock> clock = std::make_shared<platform::MockClock>();
    testsupport::LoopbackServer server;
    std::shared_ptr<platform::HttpSession> http = std::make_shared<platform::HttpSession>();
    std::shared_ptr<TableLanguageRecognizer> recognizer = std::make_shared<TableLanguageRecognizer>();
    std::shared_ptr<DocumentSpellChecker> spell = std::make_shared<DocumentSpellChecker>();
    std::shared_ptr<ScriptedDetector> detector = std::make_shared<ScriptedDetector>();
    std::shared_ptr<CacheSealer> sealer = std::make_shared<CacheSealer>(CacheSealer::Key{7, 7, 7});
    // The engine receives a callback that reads this field on each call, so a test can change the
    // name after build().
    std::string systemName = "Tova Quill";
    // How the masking filter is made; the scripted one when not set.
    std::function<std::shared_ptr<Hushmark::PrivacyFilter>(std::string, std::string)> makeMasker;

    // Tests push replies while the route handler pops them; both hold this lock.
    std::mutex repliesMutex;
    std::deque<std::pair<std::string, std::optional<std::string>>> replies;  // content, suggestion id
    // Declared last, so the harness drops its own engine reference before the server, queue, clock
    // and environment members are destroyed.
    std::shared_ptr<SuggestionEngine> engine;

    explicit EngineHarness(std::string environmentName = "dev") {
        env.emplace("ENV", environmentName);
        // A plain pointer that does not own the clock; it is what lets ScriptedDetector::takes
        // move the time the engine and filter see.
        detector->clock = clock.get();
        spell->current = "en";
        spell->available = {"en"};
        // With this default no word is misspelt in English; a test that needs typos must take "en"
        // out and fill the dictionary.
        spell->acceptsAnything = {"en"};
        // The handler captures this, so the harness has to stay at its address; its mutex member
        // already rules out copying and moving.
        server.route("POST", "/llm/suggestions", [this](const testsupport::LoopbackServer::Request&) {
            std::lock_guard lock(repliesMutex);
            // With no reply queued the server still answers 200, with empty content and no
            // suggestion id.
            std::pair<std::string, std::optional<std::string>> next{"", std::nullopt};
            if (!replies.empty()) {
                next = replies.front();
                replies.pop_front();
            }
            // The nested braces build an array holding one object, so the text sits at
            // choices[0].message.content, while suggestionId goes beside choices at the top level.
            nlohmann::json body{{"choices", {{{"message", {{"content", next.first}}}}}}};
            if (next.second) body["suggestionId"] = *next.second;
            return testsupport::LoopbackServer::Reply(200, body.dump());
        });
    }

    void reply(std::string content, std::optional<std::string> id = std::nullopt) {
        std::lock_guard lock(repliesMutex);
        replies.emplace_back(std::move(content), std::move(id));
    }

    // The token is delivered through the queue instead of inside the call, so a request has to
    // wait for a pump before it can go out. The callback holds the queue itself and not the
    // harness.
    LLMProxy proxy() {
        auto mainQueue = main;
        return LLMProxy(*platform::URL::parse(server.url()), [mainQueue](bool, LLMProxy::TokenCallback done) {
            mainQueue->post([done = std::move(done)] { done(std::string("tok")); });
        });
    }

    std::shared_ptr<Hushmark::PrivacyFilter> scriptedFilter(std::string first, std::string last) {
        Hushmark::PrivacyFilter::Options options;
        options.executor = main;
        options.clock = clock;
        // The filter's callback shares ownership of the detector, so it does not depend on the
        // harness for it.
        auto d = detector;
        options.spanDetector = [d](std::string_view text) { return d->detect(text); };
        return Hushmark::PrivacyFilter::make(std::move(first), std::move(last), scriptedConfig(),
                                             Hushmark::ModelPin::current(), Hushmark::MaskerLogging::silent(),
                                             std::string("SENDER|MESSAGE"), std::nullopt, options);
    }

    SuggestionEngine::Dependencies dependencies() {
        SuggestionEngine::Dependencies d;
        d.executor = main;
        d.clock = clock;
        d.systemFullName = [this] { return systemName; };
        // Chosen when dependencies() runs, so a custom makeMasker must be set before build().
        d.makeMasker = makeMasker ? makeMasker : [this](std::string f, std::string l) { return scriptedFilter(f, l); };
        d.recognizer = recognizer;
        d.spellChecker = spell;
        d.diskSealer = sealer;
        d.diskPurgeRunner = main;
        return d;
    }

    std::shared_ptr<SuggestionEngine> build(bool withProxy = true) {
        engine = SuggestionEngine::make(http, withProxy ? std::optional<LLMProxy>(proxy()) : std::nullopt, dependencies());
        // Lets work posted during construction finish before the test's first query.
        main->runUntilIdle();
        return engine;
    }

    // Runs one query to its end. If the callback does not come in time, EXPECT_TRUE fails the test
    // and notQueried() is returned in place of an empty optional.
    template <class Start>
    CompletionResult run(Start start) {
        std::optional<CompletionResult> result;
        start([&](CompletionResult r) { result = std::move(r); });
        EXPECT_TRUE(testsupport::pumpUntil(*main, [&] { return result.has_value(); }));
        // Drains what was posted around or after the callback, so later checks of logs and
        // requests see a settled queue.
        main->runUntilIdle();
        return result.value_or(CompletionResult::notQueried());
    }

    CompletionResult complete(CompletionQuery query, std::stop_token stop = {}) {
        return run([&](auto done) { engine->complete(std::move(query), stop, main, done); });
    }
    CompletionResult analyze(AnalysisQuery query) {
        return run([&](auto done) { engine->analyze(std::move(query), {}, main, done); });
    }
    CompletionResult rephrase(RephraseQuery query) {
        return run([&](auto done) { engine->rephrase(std::move(query), {}, main, done); });
    }
    std::optional<SuggestionEngine::MaskedRequest> mask(SuggestionRequest request, std::stop_token stop = {}) {
        // The outer optional tells whether the callback came, the inner one whether masking gave a
        // request. Both cases of "nothing" return nullopt; the expectation on the pump tells them
        // apart.
        std::optional<std::optional<SuggestionEngine::MaskedRequest>> out;
        // Posted so that maskPieces() runs on the engine's executor and not directly from the test
        // body.
        main->post([&] { engine->maskPieces(std::move(request), stop, [&](auto masked) { out = std::move(masked); }); });
        EXPECT_TRUE(testsupport::pumpUntil(*main, [&] { return out.has_value(); }));
        return out.value_or(std::nullopt);
    }

    std::vector<nlohmann::json> posted() {
        std::vector<nlohmann::json> out;
        for (const auto& r : server.requestsTo("/llm/suggestions")) out.push_back(nlohmann::json::parse(r.body));
        return out;
    }
    std::size_t sent() { return server.count("/llm/suggestions"); }

    bool logged(std::string_view category, std::string_view message) {
        for (const auto& r : log.sink().records())
            if (r.category == category && r.message == message) return true;
        return false;
    }
};

}  // namespace marlow::engine::testing
