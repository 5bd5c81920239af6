#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "masking/ModelStore.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

namespace maskingtest {

// A generated model folder (model.onnx, tokenizer.json, tokenizer_config.json).
inline std::filesystem::path modelFolder(const std::string& name = "gliner-test") {
    return std::filesystem::path(MARLOW_GENERATED_DIR) / "masking-models" / name;
}

// Labels whose head words the test models know ("address" has no kind: it never scores).
inline Hushmark::MaskerConfig testConfig() {
    return Hushmark::MaskerConfig{{"phone number", "email address", "address", "ip address", "person"}, 0.1f, 2000};
}

inline Hushmark::ModelPin testPin(std::int64_t maxWidth = 12, std::int64_t maxSequenceLength = 768) {
    Hushmark::ModelPin pin = Hushmark::ModelPin::current();
    pin.maxWidth = maxWidth;
    pin.maxSequenceLength = maxSequenceLength;
    return pin;
}

// Tells the thread it is destroyed on. Held by a task still queued when a serial executor stops,
// it goes with the executor's queue: on the executor's worker when the executor was released there
// and the worker then ended by itself, and on another thread when that thread released the executor
// and waited for the worker to end.
struct ThreadOfDestruction {
    std::promise<std::thread::id> destroyed;
    ~ThreadOfDestruction() { destroyed.set_value(std::this_thread::get_id()); }
};

// Lets `object` hold the last references to `executor`: a task on the executor keeps the object
// and drops it once the test has let go of both. Returns the thread the executor's queue went on
// and the executor's worker, which must be the same thread when dropping the object releases its
// executor soundly.
template <class Object>
std::pair<std::thread::id, std::thread::id> queueEndAfterLastReleaseOnWorker(std::shared_ptr<platform::TaskRunner> executor,
                                                                             std::shared_ptr<Object> object) {
    std::promise<void> go;
    std::promise<std::thread::id> worker;
    executor->post([&go, &worker, object = std::move(object)]() mutable {
        go.get_future().wait();
        worker.set_value(std::this_thread::get_id());
        object.reset();
    });
    auto witness = std::make_shared<ThreadOfDestruction>();
    auto destroyed = witness->destroyed.get_future();
    // Never due: it is still queued when the executor stops, whoever gets there first.
    executor->postDelayed(platform::Seconds(3600), [witness = std::move(witness)] {}).detach();
    executor.reset();
    go.set_value();
    const auto workerThread = worker.get_future().get();
    return {destroyed.get(), workerThread};
}

// Puts the process-wide model store back to its initial state around each test.
struct ScopedModelStore {
    ScopedModelStore() { reset(); }
    ~ScopedModelStore() { reset(); }
    static void reset() {
        Hushmark::ModelStore::setOnStateChange(nullptr);
        Hushmark::ModelStore::configure(Hushmark::ModelStore::Location::unconfigured());
    }
};

// A filter whose work runs on a mock-time runner, and whose completions come back on it: nothing
// happens until the test runs the runner.
struct FilterHarness {
    std::shared_ptr<platform::MockTimeTaskRunner> runner = std::make_shared<platform::MockTimeTaskRunner>();
    std::shared_ptr<Hushmark::PrivacyFilter> filter;

    explicit FilterHarness(std::optional<std::filesystem::path> folder = modelFolder(),
                           Hushmark::MaskerConfig config = testConfig(), Hushmark::ModelPin pin = testPin(),
                           Hushmark::MaskerLogging logging = Hushmark::MaskerLogging::silent(),
                           std::string firstName = "Tova", std::string lastName = "Quill",
                           std::optional<std::string> senderHeader = std::string("SENDER|MESSAGE")) {
        Hushmark::PrivacyFilter::Options options;
        options.executor = runner;
        options.clock = runner->sharedClock();
        filter = Hushmark::PrivacyFilter::make(std::move(firstName), std::move(lastName), config, pin,
                                               std::move(logging), std::move(senderHeader), std::move(folder), options);
    }

    // Runs an operation that reports through a completion and returns what it reported.
    template <class T, class Start>
    std::optional<T> run(Start start) {
        std::optional<T> result;
        bool done = false;
        start([&](T value) {
            result = std::move(value);
            done = true;
        });
        runner->runUntilIdle();
        EXPECT_TRUE(done);
        return result;
    }

    std::optional<Hushmark::PrivacyFilter::Detection> detect(const std::string& text, bool userNameMasking = false) {
        return run<std::optional<Hushmark::PrivacyFilter::Detection>>(
                   [&](auto done) { filter->detect(text, userNameMasking, runner, done); })
            .value_or(std::nullopt);
    }
    std::optional<Hushmark::PrivacyFilter::Sanitized> sanitize(const std::string& text,
                                                               std::set<std::string> protecting = {},
                                                               bool userNameMasking = false) {
        return run<std::optional<Hushmark::PrivacyFilter::Sanitized>>(
                   [&](auto done) { filter->sanitize(text, protecting, userNameMasking, runner, done); })
            .value_or(std::nullopt);
    }
    std::optional<Hushmark::PrivacyFilter::MaskedFields> maskFields(
        const std::vector<std::string>& fields, platform::Seconds timeout = Hushmark::PrivacyFilter::defaultMaskTimeout,
        std::stop_token stop = {}) {
        return run<std::optional<Hushmark::PrivacyFilter::MaskedFields>>(
                   [&](auto done) { filter->maskFields(fields, timeout, runner, done, stop); })
            .value_or(std::nullopt);
    }
    Hushmark::PrivacyFilter::ProbeResult probe() {
        return run<Hushmark::PrivacyFilter::ProbeResult>([&](auto done) { filter->probe(runner, done); }).value();
    }
};

}  // namespace maskingtest
