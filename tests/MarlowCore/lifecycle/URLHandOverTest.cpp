#include <gtest/gtest.h>
#include <sys/stat.h>

#include "MarlowCore/lifecycle/URLHandOver.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestFuture.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"

namespace urlhandovertest {

namespace HandOver = marlow::lifecycle::URLHandOver;
using Result = std::expected<void, std::string>;

class URLHandOverTest : public ::testing::Test {
protected:
    Result sendAndWait(const std::filesystem::path& socket, std::vector<std::string> urls, HandOver::Retry retry = {}) {
        std::optional<Result> result;
        HandOver::send(socket, std::move(urls), main, platform::Seconds(3.0), [&](Result r) { result = std::move(r); }, retry);
        EXPECT_TRUE(testsupport::pumpUntil(main, [&] { return result.has_value(); }));
        return result.value_or(std::unexpected("no answer"));
    }

    testsupport::TempDir dir;
    std::filesystem::path folder = dir / "run";
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
};

TEST_F(URLHandOverTest, URLsReachTheListenerInOrderAndTheSenderHearsOfIt) {
    std::vector<std::string> received;
    auto receiver = HandOver::Receiver::listen(HandOver::socketPath(folder, 42), main,
                                               [&](std::vector<std::string> urls) { received = std::move(urls); });
    ASSERT_TRUE(receiver);
    struct stat info{};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const Result result = sendAndWait(HandOver::socketPath(folder, 42), {"marlow://auth?code=a&state=b", "marlow://uninstall"});
    EXPECT_TRUE(result.has_value());
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<std::string>{"marlow://auth?code=a&state=b", "marlow://uninstall"}));
}

TEST_F(URLHandOverTest, AMissingListenerFailsAndTheSocketGoesWithTheReceiver) {
    {
        auto receiver = HandOver::Receiver::listen(HandOver::socketPath(folder, 7), main, [](std::vector<std::string>) {});
        ASSERT_TRUE(receiver);
        EXPECT_TRUE(std::filesystem::exists(HandOver::socketPath(folder, 7)));
    }
    EXPECT_FALSE(std::filesystem::exists(HandOver::socketPath(folder, 7)));
    const Result result = sendAndWait(HandOver::socketPath(folder, 7), {"marlow://auth"}, {platform::Seconds(0.1), platform::Seconds(0)});
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("does not listen"), std::string::npos) << result.error();
}

TEST_F(URLHandOverTest, AFolderOthersCanEnterIsRefused) {
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    EXPECT_FALSE(HandOver::preparePrivateFolder(folder));
    EXPECT_FALSE(HandOver::Receiver::listen(HandOver::socketPath(folder, 1), main, [](std::vector<std::string>) {}));
    // A link to a private folder is no private folder either.
    std::filesystem::create_directories(dir / "real");
    ::chmod((dir / "real").c_str(), 0700);
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_FALSE(HandOver::preparePrivateFolder(dir / "link"));
    EXPECT_TRUE(HandOver::preparePrivateFolder(dir / "real"));
}

TEST_F(URLHandOverTest, OverlongAndSurplusURLsAreCutAtTheLimits) {
    std::vector<std::string> received;
    auto receiver = HandOver::Receiver::listen(HandOver::socketPath(folder, 9), main,
                                               [&](std::vector<std::string> urls) { received = std::move(urls); });
    ASSERT_TRUE(receiver);
    std::vector<std::string> urls{std::string(HandOver::maxURLBytes + 1, 'x')};
    for (std::size_t i = 0; i < HandOver::maxURLs + 5; ++i) urls.push_back("marlow://auth?n=" + std::to_string(i));
    EXPECT_TRUE(sendAndWait(HandOver::socketPath(folder, 9), urls).has_value());
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return !received.empty(); }));
    ASSERT_EQ(received.size(), HandOver::maxURLs);
    EXPECT_EQ(received.front(), "marlow://auth?n=0");
}

// A copy started early sends before the running copy listens (it may still be settling its own
// role): the sender tries again on its runner's clock until the listener is there, within its window.
TEST_F(URLHandOverTest, ASenderRetriesUntilTheRunningCopyListensWithinItsWindow) {
    auto runner = std::make_shared<platform::MockTimeTaskRunner>();
    const auto socket = HandOver::socketPath(folder, 42);
    const auto began = runner->clock().monotonicNow();
    std::optional<Result> result;
    HandOver::send(socket, {"marlow://auth?code=a&state=b"}, runner, platform::Seconds(3.0), [&](Result r) { result = std::move(r); },
                   {platform::Seconds(0.1), platform::Seconds(2.5)}, runner);
    runner->runUntilIdle();
    runner->fastForwardBy(platform::Seconds(1.0));
    EXPECT_FALSE(result);  // nobody listens yet: still trying

    std::vector<std::string> received;
    auto receiver = HandOver::Receiver::listen(socket, main, [&](std::vector<std::string> urls) { received = std::move(urls); });
    ASSERT_TRUE(receiver);
    runner->fastForwardBy(platform::Seconds(0.1));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->has_value()) << result->error();
    EXPECT_LE(runner->clock().monotonicNow() - began, platform::Seconds(1.2));
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{"marlow://auth?code=a&state=b"});
}

TEST_F(URLHandOverTest, ASenderGivesUpWhenNobodyListensByTheEndOfItsWindow) {
    auto runner = std::make_shared<platform::MockTimeTaskRunner>();
    const auto began = runner->clock().monotonicNow();
    std::optional<Result> result;
    std::optional<platform::Seconds> answeredAfter;
    HandOver::send(HandOver::socketPath(folder, 42), {"marlow://auth"}, runner, platform::Seconds(3.0),
                   [&](Result r) {
                       result = std::move(r);
                       answeredAfter = runner->clock().monotonicNow() - began;
                   },
                   {platform::Seconds(0.1), platform::Seconds(2.5)}, runner);
    runner->fastForwardBy(platform::Seconds(2.3));
    EXPECT_FALSE(result);
    runner->fastForwardBy(platform::Seconds(1.0));
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->has_value());
    EXPECT_NE(result->error().find("does not listen"), std::string::npos) << result->error();
    EXPECT_GE(*answeredAfter, platform::Seconds(2.39));
    EXPECT_LE(*answeredAfter, platform::Seconds(2.51));
    EXPECT_FALSE(runner->hasPendingTask());
}

// URLs for a copy that does not run yet wait in a file of this user alone, read once.
TEST_F(URLHandOverTest, KeptURLsWaitPrivatelyForTheNextCopyAndAreReadOnce) {
    EXPECT_TRUE(HandOver::takeKept(folder).empty());
    ASSERT_TRUE(HandOver::keepForNextCopy(folder, {"marlow://auth?code=a&state=b", "", "bad\nline"}));
    ASSERT_TRUE(HandOver::keepForNextCopy(folder, {"marlow://uninstall"}));
    const auto file = folder / HandOver::keptFileName;
    struct stat info{};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(HandOver::takeKept(folder), (std::vector<std::string>{"marlow://auth?code=a&state=b", "marlow://uninstall"}));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(HandOver::takeKept(folder).empty());
    EXPECT_FALSE(HandOver::keepForNextCopy(folder, {}));

    // A file others may read, or a link, is not taken (and does not stay).
    ASSERT_TRUE(platform::Files::writeAtomically(file, "marlow://auth?code=x\n", 0644));
    EXPECT_TRUE(HandOver::takeKept(folder).empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(platform::Files::writeAtomically(dir / "elsewhere", "marlow://auth?code=y\n", 0600));
    std::filesystem::create_symlink(dir / "elsewhere", file);
    EXPECT_TRUE(HandOver::takeKept(folder).empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere"));

    // Within the hand-over's limits.
    std::vector<std::string> many(HandOver::maxURLs + 5, "marlow://auth");
    ASSERT_TRUE(HandOver::keepForNextCopy(folder, many));
    EXPECT_EQ(HandOver::takeKept(folder).size(), HandOver::maxURLs);
}

}  // namespace urlhandovertest
