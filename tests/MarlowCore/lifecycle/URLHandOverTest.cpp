#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "MarlowCore/lifecycle/URLHandOver.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestFuture.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"

namespace urlhandovertest {

namespace HandOver = marlow::lifecycle::URLHandOver;
using Result = std::expected<void, std::string>;
// A taker that every keeper trusts.
const HandOver::MayTakeKept takesAnyKeeper = [](const std::optional<std::string>&) { return true; };

// Gives each test its own temporary folder and its own main queue. Nothing runs on the queue until
// the test pumps it.
class URLHandOverTest : public ::testing::Test {
protected:
    // Sends and then pumps the main queue until the answer arrives, as the callback runs there and
    // would otherwise not be called. Without an answer the test fails and the caller gets an error
    // instead of an empty optional.
    Result sendAndWait(const std::filesystem::path& socket, std::vector<std::string> urls, HandOver::Retry retry = {}) {
        std::optional<Result> result;
        HandOver::send(socket, std::move(urls), main, platform::Seconds(3.0), [&](Result r) { result = std::move(r); }, retry);
        EXPECT_TRUE(testsupport::pumpUntil(main, [&] { return result.has_value(); }));
        return result.value_or(std::unexpected("no answer"));
    }

    testsupport::TempDir dir;
    // Only a path: the folder does not exist yet, so tests can see who creates it and with which
    // mode. It is built from dir, which must therefore be declared first.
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
    // The folder did not exist before listen(), so this mode is the one listen() gave it: nobody
    // but the owner may enter.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const Result result = sendAndWait(HandOver::socketPath(folder, 42), {"marlow://auth?code=a&state=b", "marlow://uninstall"});
    EXPECT_TRUE(result.has_value());
    // The sender's answer does not mean that the handler has already run, so the queue is pumped
    // again until the URLs are there.
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<std::string>{"marlow://auth?code=a&state=b", "marlow://uninstall"}));
}

TEST_F(URLHandOverTest, AMissingListenerFailsAndTheSocketGoesWithTheReceiver) {
    {
        auto receiver = HandOver::Receiver::listen(HandOver::socketPath(folder, 7), main, [](std::vector<std::string>) {});
        ASSERT_TRUE(receiver);
        EXPECT_TRUE(std::filesystem::exists(HandOver::socketPath(folder, 7)));
    }
    // Destroying the receiver removes its socket file, so a later sender does not find a leftover
    // that nobody serves.
    EXPECT_FALSE(std::filesystem::exists(HandOver::socketPath(folder, 7)));
    // A window of zero leaves no time for further tries, so the failure comes without waiting for
    // a listener.
    const Result result = sendAndWait(HandOver::socketPath(folder, 7), {"marlow://auth"}, {platform::Seconds(0.1), platform::Seconds(0)});
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("does not listen"), std::string::npos) << result.error();
}

TEST_F(URLHandOverTest, AFolderOthersCanEnterIsRefused) {
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    // The open folder is refused, not tightened, and listen() refuses it as well. The chmod above
    // sets the mode explicitly because the umask decides what a new folder gets.
    EXPECT_FALSE(HandOver::preparePrivateFolder(folder));
    EXPECT_FALSE(HandOver::Receiver::listen(HandOver::socketPath(folder, 1), main, [](std::vector<std::string>) {}));
    // A link to a private folder is no private folder either.
    std::filesystem::create_directories(dir / "real");
    ::chmod((dir / "real").c_str(), 0700);
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_FALSE(HandOver::preparePrivateFolder(dir / "link"));
    // The target passes when named directly, so the refusal above was due to the link alone.
    EXPECT_TRUE(HandOver::preparePrivateFolder(dir / "real"));
}

TEST_F(URLHandOverTest, OverlongAndSurplusURLsAreCutAtTheLimits) {
    std::vector<std::string> received;
    auto receiver = HandOver::Receiver::listen(HandOver::socketPath(folder, 9), main,
                                               [&](std::vector<std::string> urls) { received = std::move(urls); });
    ASSERT_TRUE(receiver);
    std::vector<std::string> urls{std::string(HandOver::maxURLBytes + 1, 'x')};
    // With the overlong one in front, this makes six URLs more than the limit. The long one is
    // dropped whole and takes no place, so the first maxURLs ordinary ones arrive, beginning with
    // n=0, and the sender still hears of success.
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
    // The sender uses the mock runner for its answer and its retries, while the receiver below
    // delivers on the main queue. That keeps the two sides apart: advancing the clock drives only
    // the sender.
    HandOver::send(socket, {"marlow://auth?code=a&state=b"}, runner, platform::Seconds(3.0), [&](Result r) { result = std::move(r); },
                   {platform::Seconds(0.1), platform::Seconds(2.5)}, runner);
    runner->runUntilIdle();
    // Ten retry intervals pass with nobody listening, and none of those failures may be reported
    // as the result.
    runner->fastForwardBy(platform::Seconds(1.0));
    EXPECT_FALSE(result);  // nobody listens yet: still trying

    std::vector<std::string> received;
    auto receiver = HandOver::Receiver::listen(socket, main, [&](std::vector<std::string> urls) { received = std::move(urls); });
    ASSERT_TRUE(receiver);
    // One interval is enough for the next try to find the listener, so the answer comes about 1.1
    // s after the start.
    runner->fastForwardBy(platform::Seconds(0.1));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->has_value()) << result->error();
    EXPECT_LE(runner->clock().monotonicNow() - began, platform::Seconds(1.2));
    // The sender already has its answer although the main queue has not been pumped since the
    // listener appeared; the URLs reach the handler only now.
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
                       // Noted inside the callback, because the clock is advanced well past the
                       // window and would read 3.3 s afterwards.
                       answeredAfter = runner->clock().monotonicNow() - began;
                   },
                   {platform::Seconds(0.1), platform::Seconds(2.5)}, runner);
    // Still inside the window of 2.5 s, so there must be no answer yet.
    runner->fastForwardBy(platform::Seconds(2.3));
    EXPECT_FALSE(result);
    runner->fastForwardBy(platform::Seconds(1.0));
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->has_value());
    EXPECT_NE(result->error().find("does not listen"), std::string::npos) << result->error();
    // The last try falls at the end of the window or one interval of 0.1 s before it, hence the
    // range. The 3 s limit given to send() lies beyond it, so it is the window that ends the
    // attempt.
    EXPECT_GE(*answeredAfter, platform::Seconds(2.39));
    EXPECT_LE(*answeredAfter, platform::Seconds(2.51));
    // After giving up, the sender must leave no retry or time-out waiting on the runner.
    EXPECT_FALSE(runner->hasPendingTask());
}

// URLs for a copy that does not run yet wait in a file of this user alone, read once.
TEST_F(URLHandOverTest, KeptURLsWaitPrivatelyForTheNextCopyAndAreReadOnce) {
    // The folder does not even exist yet; that counts as nothing kept, not as an error.
    EXPECT_TRUE(HandOver::takeKept(folder, takesAnyKeeper).empty());
    // The file holds one URL per line, so an empty entry or one with a line break would garble it.
    // Both are dropped and the good URL is kept.
    ASSERT_TRUE(HandOver::keepForNextCopy(folder, {"marlow://auth?code=a&state=b", "", "bad\nline"}, std::nullopt));
    // A second save adds to the first instead of replacing it, and the order of the saves is the
    // order in which they are read.
    ASSERT_TRUE(HandOver::keepForNextCopy(folder, {"marlow://uninstall"}, std::nullopt));
    const auto file = folder / HandOver::keptFileName;
    struct stat info{};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(HandOver::takeKept(folder, takesAnyKeeper), (std::vector<std::string>{"marlow://auth?code=a&state=b", "marlow://uninstall"}));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(HandOver::takeKept(folder, takesAnyKeeper).empty());
    // With nothing to keep, the call reports failure.
    EXPECT_FALSE(HandOver::keepForNextCopy(folder, {}, std::nullopt));

    // A file others may read, or a link, is not taken (and does not stay).
    ASSERT_TRUE(platform::Files::writeAtomically(file, "marlow://auth?code=x\n", 0644));
    EXPECT_TRUE(HandOver::takeKept(folder, takesAnyKeeper).empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(platform::Files::writeAtomically(dir / "elsewhere", "marlow://auth?code=y\n", 0600));
    std::filesystem::create_symlink(dir / "elsewhere", file);
    EXPECT_TRUE(HandOver::takeKept(folder, takesAnyKeeper).empty());
    // Only the link was removed; the file it pointed to is still there, unread.
    EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere"));

    // Within the hand-over's limits.
    std::vector<std::string> many(HandOver::maxURLs + 5, "marlow://auth");
    ASSERT_TRUE(HandOver::keepForNextCopy(folder, many, std::nullopt));
    // The URLs are all alike, so the count also shows that duplicates are kept as separate
    // entries.
    EXPECT_EQ(HandOver::takeKept(folder, takesAnyKeeper).size(), HandOver::maxURLs);
}

// Whatever is planted at the kept-URL path, the launch takes nothing from it and never waits on
// it, the item goes, and keeping URLs works again at once.
TEST_F(URLHandOverTest, AnythingButAPrivateFileAtTheKeptPathIsRemovedWithoutWaiting) {
    // The folder has to be in order first, or takeKept() could refuse it for the folder's sake and
    // the planted item would not be tested.
    ASSERT_TRUE(HandOver::preparePrivateFolder(folder));
    const auto file = folder / HandOver::keptFileName;
    auto privateFile = [&](mode_t mode) {
        ASSERT_TRUE(platform::Files::writeAtomically(file, "marlow://auth?code=planted\n", 0600));
        // Sets the mode apart from the write, so it is exact whatever the umask is.
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    // Each entry differs from an acceptable file in one respect: its kind, its mode or its owner.
    // Mode 0400 is refused although nobody else could read it. Giving a file to another user takes
    // root privileges, so the last case needs them.
    const std::vector<Case> cases{
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a folder",
         [&] {
             std::filesystem::create_directory(file);
             ASSERT_TRUE(platform::Files::writeAtomically(file / "inside", "x", 0600));
         }},
        {"a link to a private file",
         [&] {
             ASSERT_TRUE(platform::Files::writeAtomically(dir / "elsewhere", "marlow://auth?code=planted\n", 0600));
             std::filesystem::create_symlink(dir / "elsewhere", file);
         }},
        {"a file others may read", [&] { privateFile(0644); }},
        {"a file of mode 0400", [&] { privateFile(0400); }},
        {"another user's file",
         [&] {
             privateFile(0600);
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Clears what is left of the previous case. The error code keeps a missing item from
        // throwing.
        std::filesystem::remove_all(file, ec);
        c.plant();
        // A reader that waited on a pipe would never return: the guard opens the pipe's other end
        // so that the test fails instead of hanging.
        auto taken = std::async(std::launch::async, [&] { return HandOver::takeKept(folder, takesAnyKeeper); });
        if (taken.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "reading the kept URLs waited on what was planted";
            // Opening without blocking succeeds only if a reader is waiting on the pipe. Closing
            // it then gives that reader the end of the file, so the get() below can return.
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        EXPECT_TRUE(taken.get().empty());
        // Looks at the item itself. A plain exists() would follow a link and report on its target
        // instead.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));

        // Planted again before a save: the save replaces it.
        std::filesystem::remove_all(file, ec);
        c.plant();
        ASSERT_TRUE(HandOver::keepForNextCopy(folder, {"marlow://auth?code=mine"}, std::nullopt));
        // Exactly one URL comes back, so nothing of the planted content was merged into the save.
        EXPECT_EQ(HandOver::takeKept(folder, takesAnyKeeper), std::vector<std::string>{"marlow://auth?code=mine"});
    }
    // A link goes by itself, never what it points to.
    EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere"));
}

// URLs are kept under the keeper's signing team; a taker gets only those of the teams it is
// allowed, and the others stay, unread, for a later copy.
TEST_F(URLHandOverTest, KeptURLsWaitUnderTheirKeepersTeamForACopyAllowedToTakeThem) {
    int asked = 0;
    std::vector<std::optional<std::string>> askedFor;
    // Makes a predicate that accepts a single team and notes each question. The inner lambda
    // copies allowed, since that parameter is gone once onlyTeam returns, while the counters
    // outlive it and are taken by reference.
    auto onlyTeam = [&](std::optional<std::string> allowed) {
        return [&, allowed](const std::optional<std::string>& keeper) {
            ++asked;
            askedFor.push_back(keeper);
            return keeper == allowed;
        };
    };
    // Nothing kept: nobody is asked (the taker's own signature is read only when it matters).
    EXPECT_TRUE(HandOver::takeKept(folder, onlyTeam("A1")).empty());
    EXPECT_EQ(asked, 0);

    ASSERT_TRUE(HandOver::keepForNextCopy(folder, {"marlow://auth?code=team"}, "A1"));
    ASSERT_TRUE(HandOver::keepForNextCopy(folder, {"marlow://auth?code=none"}, std::nullopt));
    // The team is part of the file name, and a keeper without a team uses the bare name. Each
    // team's URLs thus lie in a file of their own and can be taken or left as a whole.
    EXPECT_TRUE(std::filesystem::exists(folder / "pending-urls.A1"));
    EXPECT_EQ(HandOver::keptPath(folder, "A1"), folder / "pending-urls.A1");
    EXPECT_EQ(HandOver::keptPath(folder, std::nullopt), folder / "pending-urls");

    // Another team takes nothing, and both files stay as they were.
    EXPECT_TRUE(HandOver::takeKept(folder, onlyTeam("B2")).empty());
    // One question for each file, with the file without a team first. The two questions show that
    // both files were considered before either was left alone.
    EXPECT_EQ(askedFor, (std::vector<std::optional<std::string>>{std::nullopt, "A1"}));
    EXPECT_EQ(platform::Files::read(folder / "pending-urls.A1"), "marlow://auth?code=team\n");
    EXPECT_EQ(platform::Files::read(folder / "pending-urls"), "marlow://auth?code=none\n");

    // Taking the file of A1 removes only that one; the file without a team is still there for the
    // next line.
    EXPECT_EQ(HandOver::takeKept(folder, onlyTeam("A1")), std::vector<std::string>{"marlow://auth?code=team"});
    EXPECT_FALSE(std::filesystem::exists(folder / "pending-urls.A1"));
    EXPECT_EQ(HandOver::takeKept(folder, onlyTeam(std::nullopt)), std::vector<std::string>{"marlow://auth?code=none"});
    EXPECT_TRUE(HandOver::takeKept(folder, takesAnyKeeper).empty());

    // A team that could name another file is no team to keep under.
    for (const char* team : {"", "../x", "a.b", "a/b", "with space"}) {
        SCOPED_TRACE(team);
        // The team becomes part of a file name, so dots, slashes and spaces are refused. An empty
        // string is refused too and is not the same as no team.
        EXPECT_FALSE(HandOver::keepForNextCopy(folder, {"marlow://auth?code=x"}, std::string(team)));
    }
    // A name of 65 characters is too long, although each single character would be allowed.
    EXPECT_FALSE(HandOver::keepForNextCopy(folder, {"marlow://auth?code=x"}, std::string(65, 'a')));
    // The refused saves left nothing behind, under any name that takeKept() would look at.
    EXPECT_TRUE(HandOver::takeKept(folder, takesAnyKeeper).empty());
}

// Past the limit the oldest URLs go, never those this launch keeps.
TEST_F(URLHandOverTest, KeptURLsPastTheLimitKeepTheNewest) {
    std::vector<std::string> stale;
    // Fills the file exactly to the limit, so each further URL has to push out an old one.
    for (std::size_t i = 0; i < HandOver::maxURLs; ++i) stale.push_back("marlow://stale/" + std::to_string(i));
    ASSERT_TRUE(HandOver::keepForNextCopy(folder, stale, std::nullopt));
    ASSERT_TRUE(HandOver::keepForNextCopy(folder, {"marlow://auth?code=mine", "marlow://uninstall"}, std::nullopt));
    auto kept = HandOver::takeKept(folder, takesAnyKeeper);
    ASSERT_EQ(kept.size(), HandOver::maxURLs);
    // Two new URLs push out the two oldest, 0 and 1, and the new ones stand at the end in the
    // order they were given.
    EXPECT_EQ(kept.front(), "marlow://stale/2");
    EXPECT_EQ(kept[kept.size() - 2], "marlow://auth?code=mine");
    EXPECT_EQ(kept.back(), "marlow://uninstall");

    // A file holding more lines than the limit gives its newest too.
    std::string text;
    for (int i = 0; i < 70; ++i) text += "marlow://old/" + std::to_string(i) + "\n";
    // Written directly, past keepForNextCopy(), so here the limit has to hold on reading.
    ASSERT_TRUE(platform::Files::writeAtomically(folder / HandOver::keptFileName, text, 0600));
    kept = HandOver::takeKept(folder, takesAnyKeeper);
    ASSERT_EQ(kept.size(), HandOver::maxURLs);
    EXPECT_EQ(kept.front(), "marlow://old/6");
    EXPECT_EQ(kept.back(), "marlow://old/69");
}

// Without a run-time folder, another user who made the shared fallback folder first switches off
// neither the kept URLs nor the hand-over socket.
TEST_F(URLHandOverTest, AFallbackFolderOfAnotherUserDoesNotSwitchOffTheHandOver) {
    // The folder choice depends on the environment. With the run-time, cache and MARLOW_HOME
    // variables unset, only HOME and TMPDIR are left to choose from, and both lead into the test's
    // own folder.
    testsupport::ScopedEnv home("MARLOW_HOME", std::nullopt);
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    testsupport::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    testsupport::ScopedEnv userHome("HOME", (dir / "home").string());
    testsupport::ScopedEnv tmp("TMPDIR", (dir / "tmp").string());
    const auto shared = dir / ("tmp/marlow-" + std::to_string(::getuid()));
    std::filesystem::create_directories(shared);
    // Puts the shared folder, which is named after this user's id, in another user's hands. This
    // takes root privileges.
    ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);

    const auto privateFolder = platform::Folders::privateTemporary();
    // The choice must move on to another folder, since one owned by someone else would be refused
    // as not private and nothing could be kept.
    EXPECT_NE(privateFolder, shared);
    ASSERT_TRUE(HandOver::keepForNextCopy(privateFolder, {"marlow://auth?code=mine"}, std::nullopt));
    EXPECT_EQ(HandOver::takeKept(privateFolder, takesAnyKeeper), std::vector<std::string>{"marlow://auth?code=mine"});

    std::vector<std::string> received;
    // Without a folder argument, socketPath() has to find a usable folder by itself. Listener and
    // sender call it separately and must arrive at the same path.
    auto receiver = HandOver::Receiver::listen(HandOver::socketPath(::getpid()), main,
                                               [&](std::vector<std::string> urls) { received = std::move(urls); });
    ASSERT_TRUE(receiver);
    ASSERT_TRUE(sendAndWait(HandOver::socketPath(::getpid()), {"marlow://uninstall"}));
    EXPECT_TRUE(testsupport::pumpUntil(main, [&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{"marlow://uninstall"});
}

}  // namespace urlhandovertest
