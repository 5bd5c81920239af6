/*
 * Exercises the foundation helpers against the real file system, environment and child processes
 * instead of fakes. The file, folder, process and bundle tests mostly work inside a TempDir, and
 * ScopedEnv steers folder lookup through environment variables. Helpers that can fail return a
 * testable result, so success is asserted before the value is compared. The umask, the environment
 * and the log's development flag belong to the whole process, so a test that changes one has to
 * put it back or leave it in a known state for the tests after it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Dates.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "tests/support/TestSupport.hpp"

namespace foundation_test {
using namespace platform;
using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(Files, AtomicWriteCreatesTheFileWithTheRequestedModeWhateverTheUmask) {
    TempDir dir;
    const mode_t old = ::umask(0);  // a permissive umask must not widen a secret file
    // 0400 gives even the owner no write permission, so the content has to get in although the
    // finished file is read-only. The name uses the mode in decimal: 0600 becomes "file-384",
    // which keeps the three files apart.
    for (mode_t mode : {mode_t(0600), mode_t(0644), mode_t(0400)}) {
        auto path = dir / ("file-" + std::to_string(mode));
        ASSERT_TRUE(Files::writeAtomically(path, "secret", mode));
        EXPECT_EQ(Files::permissions(path), mode);
        EXPECT_EQ(Files::read(path).value_or(""), "secret");
    }
    ::umask(old);
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaryFiles) {
    TempDir dir;
    auto path = dir / "state.json";
    ASSERT_TRUE(Files::writeAtomically(path, std::string(100000, 'a'), 0600));
    // The second text is far shorter on purpose: writing over the old file in place without
    // truncating it would leave 99,995 of the 100,000 letters behind "short".
    ASSERT_TRUE(Files::writeAtomically(path, "short", 0600));
    EXPECT_EQ(Files::read(path).value(), "short");
    // Comparing the whole listing, not just looking for state.json, is what catches a temporary
    // sibling left by either write.
    EXPECT_EQ(Files::listDirectory(dir.path()).value(), std::vector<std::string>{"state.json"});
}

TEST(Files, AtomicWriteIntoMissingFolderFailsWithoutCreatingAnything) {
    TempDir dir;
    auto result = Files::writeAtomically(dir / "missing/file", "x", 0600);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
}

TEST(Files, ListingAMissingFolderIsAnErrorNotAnEmptyList) {
    TempDir dir;
    EXPECT_FALSE(Files::listDirectory(dir / "nope"));
    EXPECT_TRUE(Files::listDirectory(dir.path()));
    // value_or(0) turns a failed query into 0, so an error fails this check just as a full disk
    // would.
    EXPECT_TRUE(Files::freeSpace(dir.path()).value_or(0) > 0);
}

TEST(Folders, MarlowHomeRedirectsEveryStandardFolder) {
    ScopedEnv home("MARLOW_HOME", "/tmp/marlow-home-x");
    EXPECT_EQ(Folders::home(), "/tmp/marlow-home-x");
    EXPECT_EQ(Folders::applicationSupport(), "/tmp/marlow-home-x/Library/Application Support");
    EXPECT_EQ(Folders::caches(), "/tmp/marlow-home-x/Library/Caches");
    EXPECT_EQ(Folders::temporary(), "/tmp/marlow-home-x/tmp");
    EXPECT_EQ(Folders::preferences(), "/tmp/marlow-home-x/Library/Preferences");
}

TEST(Folders, WithoutRedirectionFollowsXdgAndIgnoresRelativeValues) {
    ScopedEnv home("MARLOW_HOME", std::nullopt);
    ScopedEnv userHome("HOME", "/home/u");
    ScopedEnv data("XDG_DATA_HOME", "/x/data");
    // A relative path is treated as if the variable were unset, so the cache folder falls back to
    // $HOME/.cache, while the absolute XDG_DATA_HOME above is used exactly as given.
    ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(Folders::applicationSupport(), "/x/data");
    EXPECT_EQ(Folders::caches(), "/home/u/.cache");
}

// Without $XDG_RUNTIME_DIR the private folder would sit in the shared temporary folder, where any
// user may make the name first: a folder there that is not this user's alone is passed over for
// one made in the user's own caches.
TEST(Folders, APrivateFolderSomeoneElseMadeFirstIsPassedOver) {
    TempDir dir;
    // These variables steer both candidate folders into the TempDir: the shared one under TMPDIR
    // and the fallback under HOME/.cache. A variable inherited from the caller would move the
    // lookup elsewhere and the expected paths would not match.
    ScopedEnv home("MARLOW_HOME", std::nullopt);
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv userHome("HOME", (dir / "home").string());
    ScopedEnv tmp("TMPDIR", (dir / "tmp").string());
    std::filesystem::create_directories(dir / "tmp");
    const std::string user = std::to_string(::getuid());
    const auto shared = dir / ("tmp/marlow-" + user);
    const auto own = dir / ("home/.cache/marlow-run-" + user);
    // lstat does not follow links, so a symlink fails S_ISDIR even when it points to a private
    // folder. The 07777 mask also covers the setuid, setgid and sticky bits, so the mode must be
    // exactly 0700.
    auto isPrivate = [](const std::filesystem::path& folder) {
        struct stat info{};
        return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
               (info.st_mode & 07777) == 0700;
    };

    // Free: claimed, 0700 whatever the umask.
    const mode_t umask = ::umask(0277);
    EXPECT_EQ(Folders::privateTemporary(), shared);
    ::umask(umask);
    EXPECT_TRUE(isPrivate(shared));
    // The second call finds the folder made by the first and must accept it as its own, not pass
    // it over because the name is taken.
    EXPECT_EQ(Folders::privateTemporary(), shared);

    // plant puts one unacceptable item at the shared path. It returns void because ASSERT macros
    // may only be used in functions that do, and a failed one leaves the lambda, not the test.
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const std::vector<Case> cases{
        {"another user's folder", [&] {
             std::filesystem::create_directory(shared);
             ::chmod(shared.c_str(), 0700);
             // Giving a folder to another user needs root rights, so this case depends on the test
             // running with them. The mode is already 0700, which leaves the owner as the only
             // reason to refuse.
             ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
         }},
        {"a folder anyone may enter", [&] {
             // The mode is set by chmod after creation, since the umask would otherwise narrow it:
             // 0777 under a umask of 022 comes out as 0755.
             std::filesystem::create_directory(shared);
             ::chmod(shared.c_str(), 0777);
         }},
        {"a link to a private folder", [&] {
             // The target would pass the ownership and mode checks if the link were followed, so
             // this case fails unless the link itself is examined.
             std::filesystem::create_directory(dir / "elsewhere");
             ::chmod((dir / "elsewhere").c_str(), 0700);
             std::filesystem::create_directory_symlink(dir / "elsewhere", shared);
         }},
        {"a file", [&] { ASSERT_TRUE(Files::writeAtomically(shared, "x", 0600)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all on a symlink removes only the link, which is why "elsewhere" is cleared
        // separately. Clearing "home" as well makes each case create the fallback afresh instead
        // of finding the one left by the case before.
        std::filesystem::remove_all(shared);
        std::filesystem::remove_all(dir / "home");
        std::filesystem::remove_all(dir / "elsewhere");
        c.plant();
        EXPECT_EQ(Folders::privateTemporary(), own);
        EXPECT_TRUE(isPrivate(own));
        // As with the shared folder, the fallback must be recognised on a second call while the
        // unusable item still occupies the first name.
        EXPECT_EQ(Folders::privateTemporary(), own);
    }
}

TEST(Process, SpawnsWithAnArgumentVectorNotAShell) {
    TempDir dir;
    auto out = dir / "out.txt";
    Process::SpawnOptions options;
    // The child's output goes to a file so that the exact argument it received can be compared
    // afterwards.
    options.outputFile = out;
    // The metacharacters arrive as one literal argument.
    auto status = Process::run("/bin/echo", {"echo", "a; touch " + (dir / "pwned").string()}, options);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    // echo adds only the newline. A shell would have split the text at the semicolon, printed just
    // "a" and run touch, which the next check would notice.
    EXPECT_EQ(Files::read(out).value(), "a; touch " + (dir / "pwned").string() + "\n");
    EXPECT_FALSE(Files::exists(dir / "pwned"));
}

TEST(Process, ReportsExitStatusSignalsAndMissingExecutables) {
    EXPECT_EQ(Process::run("/bin/sh", {"sh", "-c", "exit 7"}).value(), 7);
    // $$ is the shell's own process id, so the child dies by a signal and has no exit code. The
    // result follows the shell convention of 128 plus the signal number: 128 + 15 = 143 for
    // SIGTERM.
    EXPECT_EQ(Process::run("/bin/sh", {"sh", "-c", "kill -TERM $$"}).value(), 128 + SIGTERM);
    // A program that cannot be started is an error result, not a status number, so callers can
    // tell it from a program that ran and failed.
    EXPECT_FALSE(Process::run("/nonexistent/program", {"program"}));
    Process::SpawnOptions options;
    options.environment["MARLOW_PROBE_VAR"] = "42";
    EXPECT_EQ(Process::run("/bin/sh", {"sh", "-c", "test \"$MARLOW_PROBE_VAR\" = 42"}, options).value(), 0);
    EXPECT_TRUE(Process::isAlive(Process::currentPid()));
}

TEST(Log, FormatsLikeTheUnifiedLogAndRedactsPrivateValues) {
    struct Case {
        const char* format;
        std::vector<Log::Arg> args;
        bool reveal;
        const char* expected;
    };
    // Without an annotation, strings are redacted but numbers are shown; {private} hides a number
    // too, and reveal lifts the redaction. Precision and %% work as in printf, so 0.456 * 100 with
    // %.1f%% gives "45.6%". A specifier with no argument left prints <missing> instead of reading
    // past the list.
    const Case cases[] = {
        {"build %ld quit cleanly while on probation; confirming", {std::int64_t(42)}, false,
         "build 42 quit cleanly while on probation; confirming"},
        {"user %{public}s, token %{private}s, raw %s", {std::string("ann"), std::string("t0k"), std::string("x")}, false,
         "user ann, token <private>, raw <private>"},
        {"user %{public}s, token %{private}s, raw %s", {std::string("ann"), std::string("t0k"), std::string("x")}, true,
         "user ann, token t0k, raw x"},
        {"ratio %.1f%% of %d", {0.456 * 100, std::int64_t(3)}, false, "ratio 45.6% of 3"},
        {"opt-in %{bool,public}d applied → %{public}s", {true, std::string("enabled")}, false,
         "opt-in true applied → enabled"},
        {"count %{private}ld", {std::int64_t(5)}, false, "count <private>"},
        {"too few %{public}s and %d", {std::string("one")}, false, "too few one and <missing>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Log::format(c.format, c.args, c.reveal), c.expected) << c.format;
}

TEST(Log, TextBearingCategoriesWriteOnlyInDevelopment) {
    testsupport::ScopedLogCapture capture;
    Log plain("auth");
    // A category that carries user text is dropped as a whole outside development, even where the
    // format marks the value as public.
    Log text("ax", /*carriesUserText=*/true);
    // The flag is static and shared by all Log objects, so it is set explicitly before each step
    // and left off at the end.
    Log::setDevelopmentEnvironment(false);
    plain.error("auth: failed — %{public}s", "reason");
    text.notice("ax: value %{public}s", "field text");
    Log::setDevelopmentEnvironment(true);
    text.notice("ax: value %{public}s", "dev field text");
    Log::setDevelopmentEnvironment(false);
    auto messages = capture.sink().messages();
    // Exact equality proves that "field text" was dropped and not merely delayed: only the second
    // notice, sent with the flag on, follows the auth error.
    EXPECT_EQ(messages, (std::vector<std::string>{"auth: failed — reason", "ax: value dev field text"}));
    EXPECT_EQ(capture.sink().records()[0].category, "auth");
    EXPECT_EQ(capture.sink().records()[0].subsystem, "com.marlow.Marlow");
}

TEST(PropertyList, RoundTripsEveryTypeThroughXmlAndBinary) {
    // The date is a whole number of seconds because XML property lists store no fractions. The
    // data includes a zero byte, which would cut short any handling as a C string, and the list
    // nests a dictionary to exercise recursion.
    PropertyValue::Dictionary d{
        {"flag", true},
        {"count", 42},
        {"negative", -5},
        {"ratio", 2.5},
        {"name", "Märlow ✓"},
        {"data", PropertyValue::Data{0, 1, 255}},
        {"date", Dates::fromReferenceSeconds(800000000.0)},
        {"list", PropertyValue::Array{1, "two", PropertyValue::Dictionary{{"k", false}}}},
    };
    PropertyValue value(d);
    for (const auto& bytes : {PropertyList::toXML(value), PropertyList::toBinary(value)}) {
        // parse is not told which format it gets, so it has to recognise XML or binary from the
        // bytes themselves.
        auto back = PropertyList::parse(bytes);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, value);
    }
    EXPECT_FALSE(PropertyList::parse("not a plist"));
    EXPECT_FALSE(PropertyList::parse(""));
}

TEST(Bundle, ReadsInfoPlistAndResources) {
    TempDir dir;
    auto app = dir / "Marlow.app";
    PropertyValue::Dictionary info{{"CFBundleIdentifier", "com.marlow.Marlow"}, {"CFBundleVersion", "17"}};
    dir.write("Marlow.app/Contents/Info.plist", PropertyList::toXML(PropertyValue(info)));
    dir.write("Marlow.app/Contents/Resources/MenuBarIcon.svg", "<svg/>");
    auto bundle = Bundle::at(app);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->identifier(), "com.marlow.Marlow");
    EXPECT_EQ(bundle->infoString("CFBundleVersion"), "17");
    // A missing key gives no value, which callers can tell apart from a key holding an empty
    // string.
    EXPECT_EQ(bundle->infoString("Missing"), std::nullopt);
    EXPECT_TRUE(bundle->resourcePath("MenuBarIcon", "svg"));
    EXPECT_FALSE(bundle->resourcePath("Other", "svg"));
    EXPECT_FALSE(Bundle::at(dir / "Nothing.app"));
}

TEST(NotificationCenter, DeliversToObserversOfTheNameUntilTheTokenGoes) {
    NotificationCenter center;
    std::vector<std::string> seen;
    // The token owns the registration: delivery lasts only as long as it is held. The entry
    // records the name and the number of userInfo items, so a post with one item is logged with
    // ":1".
    auto token = center.addObserver("com.marlow.authDidChange", [&](const Notification& n) {
        seen.push_back(n.name + ":" + std::to_string(n.userInfo.size()));
    });
    {
        // The inner token dies at the closing brace, so the later post of "com.marlow.other" finds
        // no observer and adds nothing to seen.
        auto other = center.addObserver("com.marlow.other", [&](const Notification&) { seen.push_back("other"); });
        center.post("com.marlow.authDidChange", {{"signedIn", true}});
    }
    center.post("com.marlow.other");
    token.reset();
    center.post("com.marlow.authDidChange");
    EXPECT_EQ(seen, std::vector<std::string>{"com.marlow.authDidChange:1"});
}

TEST(NotificationCenter, ObserverMayRemoveItselfWhileBeingNotified) {
    NotificationCenter center;
    int calls = 0;
    // Declared before the observer is added so that the callback can capture it by reference and
    // reset it from inside.
    NotificationCenter::Token token;
    token = center.addObserver("n", [&](const Notification&) {
        ++calls;
        // Resetting here removes the observer while post is still calling it, so post must
        // tolerate its observers changing during delivery. The second post then leaves calls at 1.
        token.reset();
    });
    center.post("n");
    center.post("n");
    EXPECT_EQ(calls, 1);
}

TEST(Base64, StandardAndUrlAlphabets) {
    // The inputs cover each padding length: one leftover byte gives "==", two give "=", a full
    // group of three gives none. The last pair yields the 6-bit values 62, 63 and 60, which reach
    // the two symbols that differ between the alphabets.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="}};
    for (const auto& [raw, encoded] : cases) {
        EXPECT_EQ(Base64::encode(raw), encoded);
        auto back = Base64::decode(encoded);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), raw);
    }
    std::vector<std::uint8_t> bytes{0xfb, 0xff};
    // The same two bytes as "+/8=" above: the URL form swaps both symbols and drops the padding.
    EXPECT_EQ(Base64::encodeURL(bytes), "-_8");
    EXPECT_FALSE(Base64::decode("Zm9v!"));
    // Standard decoding insists on the padding, so three characters without "=" are refused
    // instead of being read as two bytes.
    EXPECT_FALSE(Base64::decode("Zm9"));
}

}  // namespace foundation_test
