// The development token store reads its file at launch, on the main queue. Only a private file of
// this user is read; anything else at the path never blocks the read, is never taken for a token,
// and is removed so that the next save can put a real file there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/FileTokenStore.hpp"
#include "MarlowCore/context/GenericWebsiteAuthorship.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/LogCapture.hpp"
#include "platform/testing/MockClock.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"

namespace token_file_safety_tests {

namespace fs = std::filesystem;
using marlow::account::FileTokenStore;
using marlow::account::TokenRead;

constexpr std::size_t tokenFileLimit = 64 * 1024;

void writeFile(const fs::path& path, const std::string& bytes, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

// Reads the store on a thread of its own, so that a read that blocks fails the test instead of
// hanging it; a pipe left blocking is opened for writing to let the reader go.
std::optional<TokenRead> readWithin(const FileTokenStore& store) {
    auto reading = std::async(std::launch::async, [&store] { return store.read(); });
    if (reading.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return reading.get();
    const int writer = ::open(store.file().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    reading.wait();
    return std::nullopt;
}

struct OddThing {
    const char* name;
    // Puts the thing at `path`; `dir` is the test's folder for anything it needs beside it.
    std::function<void(const fs::path& path, const fs::path& dir)> make;
};

const OddThing oddThings[] = {
    {"Fifo", [](const fs::path& path, const fs::path&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    {"LinkToAPrivateFile",
     [](const fs::path& path, const fs::path& dir) {
         writeFile(dir / "elsewhere", "linked-secret", 0600);
         fs::create_symlink(dir / "elsewhere", path);
     }},
    {"DanglingLink", [](const fs::path& path, const fs::path& dir) { fs::create_symlink(dir / "nothing-here", path); }},
    {"Folder",
     [](const fs::path& path, const fs::path&) {
         fs::create_directory(path);
         writeFile(path / "inside", "not-a-token", 0600);
     }},
    {"FileOthersMayRead", [](const fs::path& path, const fs::path&) { writeFile(path, "refresh-9", 0644); }},
    {"FileOfNoMode", [](const fs::path& path, const fs::path&) { writeFile(path, "refresh-9", 0000); }},
    {"AnotherUsersFile",
     [](const fs::path& path, const fs::path&) {
         writeFile(path, "refresh-9", 0600);
         if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file away";
         ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
     }},
    {"OversizedFile", [](const fs::path& path, const fs::path&) { writeFile(path, std::string(tokenFileLimit + 1, 'a'), 0600); }},
};

class TokenPath : public ::testing::TestWithParam<OddThing> {};

TEST_P(TokenPath, ReadsAsNoTokenWithoutBlockingAndIsRemoved) {
    testsupport::TempDir dir;
    const fs::path path = dir / "refresh-token";
    GetParam().make(path, dir.path());
    if (IsSkipped() || HasFatalFailure()) return;
    FileTokenStore store(path);
    testsupport::ScopedLogCapture capture;

    const auto read = readWithin(store);
    ASSERT_TRUE(read) << "the read blocked";
    EXPECT_EQ(*read, TokenRead::absent());
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the odd thing is gone";
    EXPECT_TRUE(capture.contains("token file is not a private file of this user; removed"));
    EXPECT_FALSE(capture.contains("refresh-9"));
    EXPECT_FALSE(capture.contains("linked-secret"));
    // Only the thing at the path: what a link pointed to stays.
    if (fs::exists(dir / "elsewhere")) EXPECT_EQ(*platform::Files::read(dir / "elsewhere"), "linked-secret");

    // The next save puts a real token file there.
    ASSERT_TRUE(store.save("refresh-10"));
    EXPECT_EQ(store.read(), TokenRead::token("refresh-10"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenPath, ::testing::ValuesIn(oddThings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenFile, APrivateFileUpToTheLimitIsReadAsStored) {
    testsupport::TempDir dir;
    const fs::path path = dir / "refresh-token";
    const std::string largest(tokenFileLimit, 'r');
    writeFile(path, largest, 0600);
    EXPECT_EQ(FileTokenStore(path).read(), TokenRead::token(largest));
    writeFile(path, "\xc3\x28", 0600);
    EXPECT_EQ(FileTokenStore(path).read(), TokenRead::unavailable()) << "not UTF-8: unreadable, kept";
    EXPECT_TRUE(fs::exists(path));
}

// The launch's restore over a pipe at the token path: it ends, signed out, and asks nothing.
TEST(TokenFile, ThePipeNeverHoldsTheLaunchRestore) {
    testsupport::TempDir dir;
    const fs::path path = dir / "refresh-token";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    testsupport::LoopbackServer server;
    server.reply("POST", "/api/user/refresh-token", {200, "{}"});
    auto main = std::make_shared<platform::MainQueue>();
    platform::NotificationCenter center;
    auto defaults = platform::UserDefaults::inMemory();
    marlow::account::AuthSession::Options options;
    options.baseURL = platform::URL::parse(server.url("/api"));
    options.tokenStore = std::make_shared<FileTokenStore>(path);
    options.http = std::make_shared<platform::HttpSession>();
    options.openURL = [](const platform::URL&) {};
    options.mainRunner = main;
    options.clock = std::make_shared<platform::MockClock>();
    options.fullUserName = [] { return std::string("Ada Lovelace"); };
    options.notifications = &center;
    options.signedInIdentities = std::make_shared<marlow::context::SignedInIdentityStore>(*defaults);
    options.websiteAuthorship = std::make_shared<marlow::context::GenericWebsiteAuthorship>();
    auto session = marlow::account::AuthSession::make(std::move(options));

    // The store is read synchronously inside restore(): that part runs on a thread of its own, so
    // that a read that blocks fails the test instead of hanging it.
    std::atomic<bool> restored{false};
    auto starting = std::async(std::launch::async, [&] { session->restore([&] { restored = true; }); });
    if (starting.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        starting.wait();
        FAIL() << "the restore blocked on the pipe";
    }
    starting.get();
    EXPECT_TRUE(testsupport::pumpUntil(main, [&] { return restored.load(); }));
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_FALSE(session->hasStoredSession());
    EXPECT_EQ(server.count("/api/user/refresh-token"), 0u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

}  // namespace token_file_safety_tests
