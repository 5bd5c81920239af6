#include <gtest/gtest.h>
#include <sys/stat.h>

#include "MarlowCore/lifecycle/URLHandOver.hpp"
#include "platform/testing/TestFuture.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"

namespace urlhandovertest {

namespace HandOver = marlow::lifecycle::URLHandOver;
using Result = std::expected<void, std::string>;

class URLHandOverTest : public ::testing::Test {
protected:
    Result sendAndWait(const std::filesystem::path& socket, std::vector<std::string> urls) {
        std::optional<Result> result;
        HandOver::send(socket, std::move(urls), main, platform::Seconds(3.0), [&](Result r) { result = std::move(r); });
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
    const Result result = sendAndWait(HandOver::socketPath(folder, 7), {"marlow://auth"});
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

}  // namespace urlhandovertest
