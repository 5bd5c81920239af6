#include <gtest/gtest.h>

#include <future>

#include "masking/PrivacyFilter.hpp"
#include "tests/masking/MaskingTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace privacy_filter_loading_test {

using Hushmark::MaskerLogging;
using Hushmark::PrivacyFilter;
using maskingtest::FilterHarness;
using maskingtest::modelFolder;
namespace ModelStore = Hushmark::ModelStore;
using State = ModelStore::State;

namespace {
// A copy of a generated model folder that a test may damage.
std::filesystem::path copyModel(const testsupport::TempDir& dir, const std::string& name = "model",
                                const std::string& from = "gliner-test") {
    const auto target = dir / name;
    std::filesystem::create_directories(target);
    for (const auto& file : ModelStore::requiredModelFiles())
        std::filesystem::copy_file(modelFolder(from) / file, target / file);
    return target;
}

struct DebugLines {
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    MaskerLogging logging() const {
        return MaskerLogging{"com.marlow.test", [lines = lines](const std::string& l) { lines->push_back(l); }};
    }
    std::size_t count(std::string_view prefix) const {
        return std::size_t(std::count_if(lines->begin(), lines->end(), [&](const auto& l) { return l.starts_with(prefix); }));
    }
};

const std::string text = "write to tova.quill@example.com";
}  // namespace

class PrivacyFilterLoading : public testing::Test {
protected:
    maskingtest::ScopedModelStore store;
    testsupport::ScopedLogCapture logs;
    testsupport::TempDir dir;
};

TEST_F(PrivacyFilterLoading, AFixedEmptyFolderCountsAsResolvableButCannotLoad) {
    FilterHarness h(dir.path());
    ModelStore::setState(State::loaded);
    EXPECT_TRUE(h.filter->hasResolvableModel());
    EXPECT_FALSE(h.detect(text).has_value());
    EXPECT_TRUE(logs.contains("privacy: no complete GLiNER model — need model.onnx, tokenizer.json, "
                              "tokenizer_config.json in <no install root configured>/current"));
    EXPECT_EQ(ModelStore::state(), State::loaded);  // a missing model leaves the shared state alone
}

TEST_F(PrivacyFilterLoading, WithoutAFixedFolderTheStoreDecides) {
    FilterHarness h(std::nullopt);
    EXPECT_FALSE(h.filter->hasResolvableModel());
    EXPECT_FALSE(h.detect(text).has_value());
    ModelStore::configure(dir / "root", {modelFolder()});
    EXPECT_TRUE(h.filter->hasResolvableModel());
    EXPECT_TRUE(h.detect(text).has_value());
    EXPECT_EQ(PrivacyFilter::resolvedModelPath(), (modelFolder() / "model.onnx").string());
}

TEST_F(PrivacyFilterLoading, AMissingTokenizerConfigIsAnIncompleteModel) {
    const auto folder = copyModel(dir);
    std::filesystem::remove(folder / "tokenizer_config.json");
    ModelStore::configure(dir / "root", {});
    FilterHarness h(folder);
    EXPECT_FALSE(h.detect(text).has_value());
    EXPECT_TRUE(logs.contains("privacy: no complete GLiNER model — need model.onnx, tokenizer.json, "
                              "tokenizer_config.json in " + (dir / "root").string() + "/current"));
    EXPECT_EQ(ModelStore::state(), State::unknown);
}

TEST_F(PrivacyFilterLoading, ACorruptModelMakesTheStateUnusableAndForgetsTheInstalledAnswer) {
    const auto folder = copyModel(dir);
    dir.write("model/model.onnx", "not a model");
    ModelStore::configure(std::nullopt, {folder});
    ASSERT_TRUE(ModelStore::modelIsInstalled());
    int changes = 0;
    ModelStore::setOnStateChange([&] { ++changes; });

    FilterHarness h(std::nullopt);
    EXPECT_FALSE(h.detect(text).has_value());
    EXPECT_TRUE(logs.contains("privacy: failed to load: "));
    EXPECT_EQ(ModelStore::state(), State::unusable);
    EXPECT_EQ(changes, 1);
    // The remembered answer is gone: the store looks at the disk again.
    std::filesystem::remove_all(folder);
    EXPECT_FALSE(ModelStore::modelIsInstalled());
}

TEST_F(PrivacyFilterLoading, AnUnreadableTokenizerFailsTheLoad) {
    const auto folder = copyModel(dir);
    dir.write("model/tokenizer.json", R"({"model": {"type": "WordPiece"}})");
    FilterHarness h(folder);
    EXPECT_FALSE(h.detect(text).has_value());
    EXPECT_TRUE(logs.contains("privacy: failed to load: unsupported tokenizer component: model WordPiece"));
    EXPECT_EQ(ModelStore::state(), State::unusable);
}

TEST_F(PrivacyFilterLoading, LoadsOncePerGenerationFromWhateverThenResolves) {
    DebugLines debug;
    const auto first = copyModel(dir, "first");
    ModelStore::configure(std::nullopt, {first});
    FilterHarness h(std::nullopt, maskingtest::testConfig(), maskingtest::testPin(), debug.logging());
    ASSERT_TRUE(h.detect(text).has_value());
    EXPECT_EQ(ModelStore::state(), State::loaded);
    EXPECT_EQ(debug.count("privacy: loading GLiNER model from " + (first / "model.onnx").string()), 1u);
    EXPECT_EQ(debug.count("privacy: GLiNER ready in 0.0s"), 1u);

    // Same generation: the loaded model is used even though its folder is gone.
    std::filesystem::remove_all(first);
    ASSERT_TRUE(h.detect(text).has_value());
    EXPECT_EQ(debug.count("privacy: loading GLiNER model"), 1u);

    // A new generation reloads, from the folder that resolves now.
    const auto second = copyModel(dir, "second");
    ModelStore::configure(std::nullopt, {second});
    ASSERT_TRUE(h.detect(text).has_value());
    EXPECT_EQ(debug.count("privacy: loading GLiNER model from " + (second / "model.onnx").string()), 1u);
    PrivacyFilter::invalidateModelState();
    EXPECT_EQ(PrivacyFilter::modelState(), State::unknown);
    ASSERT_TRUE(h.detect(text).has_value());
    EXPECT_EQ(debug.count("privacy: loading GLiNER model"), 3u);
}

TEST_F(PrivacyFilterLoading, WarmUpLoadsInTheBackgroundUnlessTheFilterIsGone) {
    {
        FilterHarness h;
        h.filter->warmUp();
        EXPECT_EQ(ModelStore::state(), State::unknown);
        h.runner->runUntilIdle();
        EXPECT_EQ(ModelStore::state(), State::loaded);
    }
    ModelStore::invalidate();
    FilterHarness h;
    h.filter->warmUp();
    h.filter.reset();
    h.runner->runUntilIdle();
    EXPECT_EQ(ModelStore::state(), State::unknown);
}

// The warm-up ends with one inference on its own short text, on the filter's executor, and what
// the filter finds afterwards is what a cold filter finds.
TEST_F(PrivacyFilterLoading, WarmUpRunsOneInferenceAndChangesNoResult) {
    DebugLines debug;
    FilterHarness warm(modelFolder(), maskingtest::testConfig(), maskingtest::testPin(), debug.logging());
    warm.filter->warmUp();
    EXPECT_EQ(debug.count("privacy: window "), 0u);
    warm.runner->runUntilIdle();
    EXPECT_EQ(debug.count("privacy: loading GLiNER model"), 1u);
    EXPECT_EQ(debug.count("privacy: window 1/1"), 1u);
    EXPECT_EQ(debug.count("privacy: window "), 1u);

    FilterHarness cold;
    for (const std::string& input : {PrivacyFilter::probeText(), text}) {
        const auto warmFound = warm.detect(input);
        const auto coldFound = cold.detect(input);
        ASSERT_TRUE(warmFound && coldFound);
        EXPECT_EQ(warmFound->text, coldFound->text);
        EXPECT_EQ(warmFound->spans, coldFound->spans);
    }
    // The first request after the warm-up loads nothing.
    EXPECT_EQ(debug.count("privacy: loading GLiNER model"), 1u);
}

TEST_F(PrivacyFilterLoading, RunsOnItsOwnExecutorAndMayBeReleasedFromACompletion) {
    auto filter = PrivacyFilter::make("Tova", "Quill", maskingtest::testConfig(), maskingtest::testPin(),
                                      MaskerLogging::silent(), std::nullopt, modelFolder());
    std::promise<std::optional<PrivacyFilter::MaskedFields>> promise;
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    // The completion holds the last reference: the filter ends off the caller's thread. The
    // first call also loads the model, which on a busy machine can outlast the default limit; the
    // limit is not what this test is about.
    auto reply = std::make_shared<platform::SerialExecutor>("com.marlow.test.reply");
    filter->maskFields({"mail tova.quill@example.com"}, platform::Seconds(120), reply,
                       [&, keep = filter](std::optional<PrivacyFilter::MaskedFields> result) mutable {
                           ranOn = std::this_thread::get_id();
                           keep.reset();
                           promise.set_value(std::move(result));
                       });
    filter.reset();
    auto result = promise.get_future().get();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->masked, std::vector<std::string>{"mail [EMAIL_ADDRESS_1]"});
    EXPECT_NE(ranOn, caller);
}

// The last reference can go inside one of the filter's own tasks. Its executor then ends on its own
// worker, which the process waits for before it exits, and on no thread of its own that the exit
// would not wait for.
TEST_F(PrivacyFilterLoading, ReleasedInsideItsOwnTaskItsExecutorEndsOnItsOwnWorker) {
    auto executor = std::make_shared<platform::SerialExecutor>("com.marlow.test.filter");
    PrivacyFilter::Options options;
    options.executor = executor;
    options.spanDetector = [](std::string_view) { return std::optional(std::vector<Hushmark::DetectedSpan>{}); };
    auto filter = PrivacyFilter::make("Tova", "Quill", maskingtest::testConfig(), maskingtest::testPin(),
                                      MaskerLogging::silent(), std::nullopt, std::nullopt, std::move(options));
    const auto [queueEndedOn, worker] = maskingtest::queueEndAfterLastReleaseOnWorker(std::move(executor), std::move(filter));
    EXPECT_EQ(queueEndedOn, worker);
}

}  // namespace privacy_filter_loading_test
