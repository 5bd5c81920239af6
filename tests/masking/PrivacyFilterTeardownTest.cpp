// Ending a filter while its work runs, and ending the process while a filter works: no inference
// may outlive the session it runs on, and none may still run when the exit handlers do.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "masking/PrivacyFilter.hpp"
#include "masking/Tokenizer.hpp"
#include "platform/foundation/Runners.hpp"
#include "tests/masking/MaskingTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace privacy_filter_teardown_test {

using Hushmark::PrivacyFilter;

namespace {

constexpr auto patience = std::chrono::seconds(60);
// A limit no round reaches, however loaded the machine: these tests are about the filter's end.
constexpr platform::Seconds noLimit{600.0};

// Four words, one token each: with room for three words a window, two windows.
const std::string fourNames = "Tova Quill Jordan Reyes";

std::int64_t preambleTokens(const Hushmark::MaskerConfig& config) {
    const auto tokenizer = Hushmark::Tokenizer::load(maskingtest::modelFolder()).value();
    std::int64_t count = 3;
    for (const auto& label : config.labels) count += 1 + std::int64_t(tokenizer.encode(label).value().size());
    return count;
}

}  // namespace

class PrivacyFilterTeardown : public testing::Test {
protected:
    maskingtest::ScopedModelStore store;
    testsupport::ScopedLogCapture logs;
};

namespace {

// Where the owner lets go of a filter that is masking on its own worker.
enum class LetGo { rightAfterAsking, whileTheModelLoads, betweenTwoInferences, onTheAnswer };

// The filter's debug sink: holds the worker at one line until the owner has let go, and tells when
// the filter has ended (the sink ends with it).
struct Sink {
    std::string holdAt;
    std::promise<void> reached;
    std::shared_future<void> resume;
    std::promise<void> ended;
    bool held = false;
    ~Sink() { ended.set_value(); }
    void line(const std::string& text) {
        if (held || holdAt.empty() || !text.starts_with(holdAt)) return;
        held = true;
        reached.set_value();
        resume.wait();
    }
};

struct Round {
    std::optional<PrivacyFilter::MaskedFields> answer;
    std::thread::id answeredOn;
};

// One filter of its own, with its own serial executor and the real model, asked to mask a text
// of two windows; the owner lets go at `point`. Returns once the filter has ended.
Round maskAndLetGo(LetGo point, const std::shared_ptr<platform::SerialExecutor>& replies) {
    const auto config = maskingtest::testConfig();
    static const std::int64_t preamble = preambleTokens(config);
    auto sink = std::make_shared<Sink>();
    std::promise<void> resume;
    sink->resume = resume.get_future().share();
    if (point == LetGo::whileTheModelLoads) sink->holdAt = "privacy: loading GLiNER model from ";
    if (point == LetGo::betweenTwoInferences) sink->holdAt = "privacy: window 1/2: ";
    auto reached = sink->reached.get_future();
    auto ended = sink->ended.get_future();
    Hushmark::MaskerLogging logging{"com.marlow.test", [sink](const std::string& text) { sink->line(text); }};
    sink.reset();

    auto owner = PrivacyFilter::make("Tova", "Quill", config, maskingtest::testPin(3, preamble + 3), std::move(logging),
                                     std::nullopt, maskingtest::modelFolder());
    std::promise<Round> answered;
    owner->maskFields({fourNames}, noLimit, replies, [&, point](auto result) {
        if (point == LetGo::onTheAnswer) owner.reset();
        answered.set_value(Round{std::move(result), std::this_thread::get_id()});
    });
    if (point == LetGo::rightAfterAsking) owner.reset();
    if (point == LetGo::whileTheModelLoads || point == LetGo::betweenTwoInferences) {
        EXPECT_EQ(reached.wait_for(patience), std::future_status::ready);
        owner.reset();
        resume.set_value();
    }
    auto answer = answered.get_future();
    EXPECT_EQ(answer.wait_for(patience), std::future_status::ready);
    Round round = answer.get();
    EXPECT_EQ(ended.wait_for(patience), std::future_status::ready);
    return round;
}

}  // namespace

// The owner lets go before the work runs, during the load, between two model runs and on the
// answer, many times over: every round still answers with the text masked whole, and the filter
// ends once (under AddressSanitizer, nothing it ran touches a session already gone).
TEST_F(PrivacyFilterTeardown, LettingGoDuringTheWorkStillMasksAndThenEndsTheFilter) {
    auto replies = std::make_shared<platform::SerialExecutor>("teardown.replies");
    std::thread::id replyThread;
    replies->post([&] { replyThread = std::this_thread::get_id(); });
    for (int i = 0; i < 5; ++i) {
        for (LetGo point : {LetGo::rightAfterAsking, LetGo::whileTheModelLoads, LetGo::betweenTwoInferences, LetGo::onTheAnswer}) {
            SCOPED_TRACE(testing::Message() << "round " << i << ", point " << int(point));
            const Round round = maskAndLetGo(point, replies);
            ASSERT_TRUE(round.answer.has_value());
            ASSERT_EQ(round.answer->masked.size(), 1u);
            EXPECT_EQ(PrivacyFilter::restore(round.answer->masked[0], round.answer->restore), fourNames);
            EXPECT_EQ(round.answer->masked[0].find("Tova"), std::string::npos) << round.answer->masked[0];
            EXPECT_EQ(round.answeredOn, replyThread);
        }
    }
}

namespace {

// A process that ends while its masker's warm-up is still at work, the way the app's and the
// benchmarks' mains end: the owner lets go, every worker finishes the task it runs, and only then
// do the exit handlers run. The process sets out to exit once the warm-up has said `line`: as the
// model starts to load, or as its one run starts.
[[noreturn]] void exitWhileTheWarmUpRuns(std::string line) {
    const auto config = maskingtest::testConfig();
    std::promise<void> reached;
    auto atLine = reached.get_future();
    bool said = false;  // touched on the filter's worker only
    Hushmark::MaskerLogging logging{"com.marlow.test", [&reached, &said, line](const std::string& text) {
                                        if (said || !text.starts_with(line)) return;
                                        said = true;
                                        reached.set_value();
                                    }};
    auto owner = PrivacyFilter::make("Tova", "Quill", config, maskingtest::testPin(), std::move(logging), std::nullopt,
                                     maskingtest::modelFolder());
    owner->warmUp();
    if (atLine.wait_for(patience) != std::future_status::ready) std::_Exit(2);
    owner.reset();
    const bool stopped = platform::SerialExecutor::stopAll(platform::Seconds(60));
    std::exit(stopped ? 0 : 3);
}

}  // namespace

TEST_F(PrivacyFilterTeardown, AProcessThatExitsDuringTheWarmUpWaitsForItAndExitsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhileTheWarmUpRuns("privacy: loading GLiNER model from "), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exitWhileTheWarmUpRuns("privacy: GLiNER ready in "), testing::ExitedWithCode(0), "");
}

}  // namespace privacy_filter_teardown_test
