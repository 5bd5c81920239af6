/*
 * Drives ModelInstaller from a pin to an active release and checks what a run returns, reports and
 * leaves on disk. A typical test packs a model folder, serves it over loopback or names it by a
 * file URL, and builds a pin from its digests. The fixture runs the installer on one executor,
 * takes the result on another and blocks the test thread until it arrives. Releases sit in the
 * root in folders named by version, and the link "current" names the active one. Server replies
 * and the free-space function must be set before the run that uses them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "masking/ModelInstaller.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Runners.hpp"
#include "tests/masking/MaskingTestSupport.hpp"
#include "tests/support/HostileArchives.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ModelArchive.hpp"
#include "tests/support/TestSupport.hpp"

namespace fs = std::filesystem;
using Hushmark::ModelInstaller;
using Hushmark::ModelPin;
using Progress = ModelInstaller::Progress;
using InstallError = ModelInstaller::InstallError;
using ErrorKind = InstallError::Kind;
using testsupport::LoopbackServer;

namespace {

constexpr const char* kArchivePath = "/models/gliner/gliner-pii-2026.09.1.tar.gz";

// Takes both digests and the size from the archive itself, so an unmodified pin matches what is
// served. Tests then spoil one field at a time, which makes that field the only reason for a
// refusal.
ModelPin pinFor(const testsupport::ModelArchive& archive, std::string source, std::string version = "2026.09.1") {
    return ModelPin{std::move(version), std::move(source), archive.sha256, archive.weightsSHA256, archive.size(), 12, 768};
}

// Collects the progress of one run. The handler appends under the mutex from whichever thread it
// is called on, while the test reads through the methods below.
struct RunRecord {
    std::mutex mutex;
    std::vector<Progress> progress;

    // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
    std::vector<Progress> reports() {
        std::lock_guard lock(mutex);
        return progress;
    }
    // Goes through reports() and takes no lock of its own: std::mutex is not recursive, and
    // locking it here around that call would deadlock.
    std::vector<double> fractions() {
        std::vector<double> out;
        for (const auto& p : reports())
            if (p.kind == Progress::Kind::downloading) out.push_back(p.fraction);
        return out;
    }
};

// Shared setup for runs against a temporary root. Members are initialised in the order they are
// declared, and the two paths are built from the temporary folder, so that folder has to stay
// above them.
class ModelInstallerTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    LoopbackServer server;
    fs::path root = dir / "models";
    fs::path temporary = dir / "tmp";
    // Free space of the volumes as the installer sees it; none means "not reported".
    std::function<std::optional<std::int64_t>(const fs::path&, bool)> space;
    // The installer's executor and session, and the runner results come back on.
    std::shared_ptr<platform::SerialExecutor> executor =
        std::make_shared<platform::SerialExecutor>("com.marlow.test.installer");
    std::shared_ptr<platform::HttpSession> session =
        std::make_shared<platform::HttpSession>(ModelInstaller::defaultSessionConfiguration());
    // Separate from the installer's executor, so that a result delivered on the wrong one can be
    // told apart, and from the test thread, which is blocked while it waits.
    std::shared_ptr<platform::SerialExecutor> reply = std::make_shared<platform::SerialExecutor>("com.marlow.test.reply");

    // Copies a model folder without the files in `omit` and with `extra` added as name and
    // content, then packs the copy. The name forms both the source folder and the archive path, so
    // two archives in one test need different names.
    testsupport::ModelArchive archiveOf(const std::string& name, const std::vector<std::string>& omit = {},
                                        const std::map<std::string, std::string>& extra = {},
                                        const std::string& model = "gliner-test") {
        auto folder = testsupport::modelFolderCopy(dir / ("src-" + name), maskingtest::modelFolder(model), omit, extra);
        return testsupport::packFolder(folder, dir / (name + ".tar.gz"));
    }

    // Hands the archive back so that serving and pinning fit in one expression, as in
    // pinFor(serve(missing), url). Tests call it again on the same path to change what the next
    // run downloads.
    testsupport::ModelArchive serve(const testsupport::ModelArchive& archive, const std::string& path = kArchivePath) {
        server.reply("GET", path, {200, archive.bytes, "application/gzip"});
        return archive;
    }

    std::shared_ptr<ModelInstaller> installer(const ModelPin& pin, ModelInstaller::Options options = {}) {
        return installerAt(root, pin, std::move(options));
    }
    // Overrides the temporary folder and the executor whatever the caller passed, which is why
    // tests that need other executors call ModelInstaller::make themselves. The free-space
    // function is handed over only when a test has set one, and it must be set before the
    // installer is made.
    std::shared_ptr<ModelInstaller> installerAt(const fs::path& installRoot, const ModelPin& pin,
                                                ModelInstaller::Options options = {}) {
        options.temporaryDirectory = temporary;
        if (space) options.availableBytes = space;
        options.executor = executor;
        return ModelInstaller::make(pin, installRoot, session, std::move(options));
    }

    // Turns the asynchronous run into a blocking call: the completion fulfils a promise on the
    // reply executor and the test thread waits for it. It must therefore not be called from the
    // reply executor itself. The record, when given, has to outlive the run because the progress
    // handler keeps a plain pointer to it.
    ModelInstaller::Result ensure(const std::shared_ptr<ModelInstaller>& installer, bool force = false,
                                  std::set<std::string> skipping = {}, RunRecord* record = nullptr) {
        std::promise<ModelInstaller::Result> promise;
        auto future = promise.get_future();
        bool onReply = false;
        installer->ensureLatest(
            force, std::move(skipping),
            [record](const Progress& p) {
                if (!record) return;
                std::lock_guard lock(record->mutex);
                record->progress.push_back(p);
            },
            reply,
            [&](ModelInstaller::Result result) {
                // Written before the promise is fulfilled, so the test thread, which reads it
                // after the future is ready, sees this value without a lock.
                onReply = reply->runsTasksInCurrentSequence();
                promise.set_value(std::move(result));
            });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_TRUE(onReply);  // every result, success or failure, in the caller's sequence
        return future.get();
    }

    // Unwraps the installer's own error from the variant. If the run succeeded or failed with
    // another error type, it records a test failure and returns a default error, so the caller's
    // comparisons still have something to read.
    InstallError installErrorOf(const ModelInstaller::Result& result) {
        EXPECT_FALSE(result.has_value());
        if (result) return {};
        const auto* own = std::get_if<InstallError>(&result.error());
        EXPECT_NE(own, nullptr) << ModelInstaller::describe(result.error());
        return own ? *own : InstallError{};
    }

    // An older complete release, active.
    fs::path installWorkingRelease(const std::string& version = "2026.08.1") {
        // The folder is made before the link, and the link holds the bare version, not a full
        // path; tests compare read_symlink with that text. Creating the link throws if "current"
        // already exists, so a loop that calls this again has to clear the root first.
        testsupport::modelFolderCopy(root / version, maskingtest::modelFolder());
        fs::create_directory_symlink(version, root / "current");
        return root / version;
    }

    // Nothing transient is left in the root or the temporary folder.
    void expectNoLeftovers() {
        // This iterator throws when the root does not exist, so the check belongs after a run or a
        // setup step that created it.
        for (const auto& entry : fs::directory_iterator(root)) {
            const auto name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with(".download-") || name.starts_with(".staging-") || name.starts_with(".current-"))
                << name;
        }
        // A run that fails early or copies nothing may never create the temporary folder, so its
        // absence counts as empty.
        if (fs::exists(temporary)) {
            EXPECT_TRUE(fs::is_empty(temporary));
        }
    }
};

}  // namespace

// The factors are 2.5 before a download and 1.5 for unpacking, with the half byte cut off:
// 143,492,231 x 2.5 is 358,730,577.5 and gives 358,730,577. Zero and negative sizes need nothing.
TEST(ModelInstallerStatics, FreeSpaceRulesAndTheirOverflow) {
    EXPECT_EQ(ModelInstaller::requiredFreeBytes(143'492'231), 358'730'577);
    EXPECT_EQ(ModelInstaller::unpackFreeBytes(143'492'231), 215'238'346);
    EXPECT_EQ(ModelInstaller::requiredFreeBytes(0), 0);
    EXPECT_EQ(ModelInstaller::unpackFreeBytes(-5), 0);
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // Sizes near the 64-bit limit must not wrap to a small or negative need. Five times max / 4
    // does not fit; clamped to max and then halved it gives the max / 2 expected here, while the
    // unpack rule is expected to give max itself.
    EXPECT_EQ(ModelInstaller::requiredFreeBytes(max / 4), max / 2);
    EXPECT_EQ(ModelInstaller::unpackFreeBytes(max / 2), max);
}

// Fixes the wording of the error texts and how system and network errors map to kinds. The wording
// matters because many tests below compare whole descriptions.
TEST(ModelInstallerStatics, ErrorTextsAndClassification) {
    EXPECT_EQ(InstallError::make(ErrorKind::downloadFailed, "HTTP 404").describe(), "download failed: HTTP 404");
    EXPECT_EQ(InstallError::checksumMismatch("aa", "bb").describe(), "checksum mismatch (expected aa, got bb)");
    EXPECT_EQ(InstallError::make(ErrorKind::offline, "x").describe(), "offline: x");
    EXPECT_EQ(InstallError::make(ErrorKind::storeUnwritable, "x").describe(), "model store unwritable: x");

    // Only a full disk and the two permission errors have a kind of their own among these codes;
    // the I/O error below stands for the rest and is reported as a failed download.
    EXPECT_EQ(ModelInstaller::installError(std::make_error_code(std::errc::no_space_on_device)).kind, ErrorKind::outOfSpace);
    EXPECT_EQ(ModelInstaller::installError(std::make_error_code(std::errc::permission_denied)).kind,
              ErrorKind::storeUnwritable);
    EXPECT_EQ(ModelInstaller::installError(std::make_error_code(std::errc::operation_not_permitted)).kind,
              ErrorKind::storeUnwritable);
    EXPECT_EQ(ModelInstaller::installError(std::make_error_code(std::errc::io_error)).kind, ErrorKind::downloadFailed);
    using HttpKind = platform::HttpError::Kind;
    // A connection lost on the way counts as being offline, whereas a host that cannot be reached
    // counts as a failed download.
    EXPECT_EQ(ModelInstaller::installError(platform::HttpError{HttpKind::networkConnectionLost, ""}).kind,
              ErrorKind::offline);
    EXPECT_EQ(ModelInstaller::installError(platform::HttpError{HttpKind::cannotConnectToHost, ""}).kind,
              ErrorKind::downloadFailed);
}

// A version becomes a path component and the link's target, so one that climbs out of the root is
// refused before a link is made.
TEST(ModelInstallerStatics, PointCurrentRefusesAnUnsafeVersionAndReplacesTheLink) {
    testsupport::TempDir dir;
    auto refused = ModelInstaller::pointCurrent("../elsewhere", dir.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<InstallError>(refused.error()).describe(), "model store unwritable: unsafe version component");

    // Neither "a" nor "b" exists as a folder: this step only moves the link and leaves it to the
    // caller to have a release in place.
    ASSERT_TRUE(ModelInstaller::pointCurrent("a", dir.path()));
    ASSERT_TRUE(ModelInstaller::pointCurrent("b", dir.path()));
    EXPECT_EQ(fs::read_symlink(dir / "current"), "b");
    // One item in the folder means the second call replaced the link and left no temporary link
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The full path of a good release, followed by a second run that must find it in place and fetch
// nothing.
TEST_F(ModelInstallerTest, DownloadsVerifiesAndActivatesWithProgress) {
    auto archive = serve(archiveOf("release"));
    RunRecord record;
    auto result = ensure(installer(pinFor(archive, server.url(kArchivePath))), false, {}, &record);

    ASSERT_TRUE(result) << ModelInstaller::describe(result.error());
    EXPECT_EQ(*result, (ModelInstaller::Outcome{root / "2026.09.1", true}));
    EXPECT_EQ(fs::read_symlink(root / "current"), "2026.09.1");
    EXPECT_TRUE(ModelInstaller::isCompleteModelDir(root / "current"));
    EXPECT_EQ(testsupport::sha256OfFile(root / "2026.09.1/model.onnx"), archive.weightsSHA256);
    expectNoLeftovers();

    auto reports = record.reports();
    // Five is the least a download can report: checking, one fraction, verifying, installing and
    // installed. The number of fractions varies, so the closing steps are counted from the end.
    ASSERT_GE(reports.size(), 5u);
    EXPECT_EQ(reports.front(), Progress::checking());
    EXPECT_EQ(reports[reports.size() - 3], Progress::verifying());
    EXPECT_EQ(reports[reports.size() - 2], Progress::installing());
    EXPECT_EQ(reports.back(), Progress::installed("2026.09.1"));
    auto fractions = record.fractions();
    ASSERT_FALSE(fractions.empty());
    // Progress may repeat a value but never go back, and the last fraction is exactly 1 even if
    // the final chunk was small.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    // Already active and complete: nothing is fetched again.
    RunRecord again;
    // A new installer with the same pin, so what it knows about the first run can only come from
    // the root on disk.
    auto second = ensure(installer(pinFor(archive, server.url(kArchivePath))), false, {}, &again);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->installed);
    EXPECT_EQ(again.reports().back(), Progress::upToDate("2026.09.1"));
    // Still the single request of the first run.
    EXPECT_EQ(server.count(kArchivePath), 1u);
}

TEST_F(ModelInstallerTest, DigestsMatchWithoutRegardToCase) {
    auto archive = serve(archiveOf("release"));
    auto pin = pinFor(archive, server.url(kArchivePath));
    // Only the letters a to f change, 'c' becoming 'C' for instance; digits stay. Both digests are
    // raised so that the archive check and the weights check are each tried with upper case.
    for (auto* digest : {&pin.archiveSHA256, &pin.weightsSHA256})
        for (char& c : *digest)
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    auto result = ensure(installer(pin));
    ASSERT_TRUE(result) << ModelInstaller::describe(result.error());
    EXPECT_TRUE(result->installed);
}

TEST_F(ModelInstallerTest, WithoutALengthFractionsUseThePinnedSizeAndStayWithinOne) {
    auto archive = archiveOf("release");
    LoopbackServer::Reply reply{200, archive.bytes, "application/gzip"};
    // A chunked reply carries no Content-Length, which leaves the pinned size as the only total to
    // divide by.
    reply.chunked = true;
    server.reply("GET", kArchivePath, reply);
    auto pin = pinFor(archive, server.url(kArchivePath));
    // With half the real size as the total, the plain quotient would pass 1.0 midway and end near
    // 2.0.
    pin.bytes = archive.size() / 2;  // the pin understates the size: fractions are capped
    RunRecord record;
    ASSERT_TRUE(ensure(installer(pin), false, {}, &record));
    auto fractions = record.fractions();
    ASSERT_FALSE(fractions.empty());
    for (double f : fractions) EXPECT_LE(f, 1.0);
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

TEST_F(ModelInstallerTest, AFileSourceIsCopiedWithOneProgressReport) {
    auto archive = archiveOf("release");
    RunRecord record;
    auto result = ensure(installer(pinFor(archive, "file://" + archive.file.string())), false, {}, &record);
    ASSERT_TRUE(result) << ModelInstaller::describe(result.error());
    // A copy has no stages to report, so the list holds exactly one fraction, the finished one.
    EXPECT_EQ(record.fractions(), std::vector<double>{1.0});
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(fs::exists(archive.file));  // the source stays
}

// Every way a download or an archive can be bad leaves the working release active and untouched.
TEST_F(ModelInstallerTest, ABrokenDownloadOrArchiveNeverReplacesTheWorkingModel) {
    const auto good = archiveOf("good");
    // Lacks one required file and holds two additional ones, so the error text can show both what
    // is needed and what was found.
    const auto missing = archiveOf("missing", {"tokenizer_config.json"}, {{"a", "1"}, {"b", "2"}});
    // A complete model with different weights, used to pass the archive check and fail the weights
    // check.
    const auto otherWeights = archiveOf("other", {}, {}, "gliner-test-email-only");
    testsupport::DroppingServer dropping;

    // The set-up function also prepares the server. It runs inside the loop, just before its own
    // case, so each case can put its own reply on the shared path without disturbing the others.
    struct Case {
        std::string name;
        std::function<ModelPin()> setUp;
        ErrorKind kind;
        std::string text;  // the full description, when fixed
    };
    const std::string url = server.url(kArchivePath);
    std::vector<Case> cases{
        {"wrong archive checksum",
         [&] {
             serve(good);
             auto pin = pinFor(good, url);
             // Has the length and alphabet of a real digest, so it is the comparison that fails
             // and the text can quote both values in full.
             pin.archiveSHA256 = std::string(64, 'a');
             return pin;
         },
         ErrorKind::checksumMismatch, "checksum mismatch (expected " + std::string(64, 'a') + ", got " + good.sha256 + ")"},
        {"wrong weights",
         [&] {
             serve(otherWeights);
             auto pin = pinFor(otherWeights, url);
             // The archive digest still matches, so the run gets past the download and is stopped
             // by the digest of the unpacked weights.
             pin.weightsSHA256 = good.weightsSHA256;
             return pin;
         },
         ErrorKind::checksumMismatch,
         "checksum mismatch (expected " + good.weightsSHA256 + ", got " + otherWeights.weightsSHA256 + ")"},
        {"truncated download",
         [&] {
             LoopbackServer::Reply reply{200, good.bytes, "application/gzip"};
             // The body ends after half its bytes. That is treated as a lost connection, not as a
             // checksum mismatch.
             reply.cutAfter = good.bytes.size() / 2;
             server.reply("GET", kArchivePath, reply);
             return pinFor(good, url);
         },
         ErrorKind::offline, ""},
        {"connection dropped", [&] { return pinFor(good, dropping.url(kArchivePath)); }, ErrorKind::offline, ""},
        {"not found",
         [&] {
             server.reply("GET", kArchivePath, {404, "no"});
             return pinFor(good, url);
         },
         ErrorKind::downloadFailed, "download failed: HTTP 404"},
        {"missing required file",
         [&] { return pinFor(serve(missing), url); },
         ErrorKind::unpackFailed,
         "unpack failed: archive is missing one of model.onnx, tokenizer.json, tokenizer_config.json \u2014 got: a, b, "
         "model.onnx, tokenizer.json"},
        {"not an archive",
         [&] {
             testsupport::ModelArchive junk = good;
             junk.bytes = "this is not gzip";
             // The digest is taken anew from the junk bytes; with the old one the run would stop
             // at the checksum and never reach unpacking.
             junk.sha256 = platform::Crypto::hex(platform::Crypto::sha256(junk.bytes));
             serve(junk);
             auto pin = pinFor(junk, url);
             // Keeps the pinned size in step with the sixteen bytes that are served.
             pin.bytes = static_cast<std::int64_t>(junk.bytes.size());
             return pin;
         },
         ErrorKind::unpackFailed, ""},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a clean root. Without this, setting up the working release again
        // would fail on the existing link.
        fs::remove_all(root);
        fs::remove_all(temporary);
        const auto working = installWorkingRelease();
        // Kept to show afterwards that the weights were not rewritten, which the link and the
        // completeness check alone would not reveal.
        const auto weightsBefore = testsupport::sha256OfFile(working / "model.onnx");

        auto error = installErrorOf(ensure(installer(c.setUp())));
        EXPECT_EQ(error.kind, c.kind) << error.describe();
        // Cases with an empty text fix only the kind, since their detail comes from the network
        // layer or the unpacking tool.
        if (!c.text.empty()) {
            EXPECT_EQ(error.describe(), c.text);
        }

        EXPECT_EQ(fs::read_symlink(root / "current"), "2026.08.1");
        EXPECT_TRUE(ModelInstaller::isCompleteModelDir(root / "current"));
        EXPECT_EQ(testsupport::sha256OfFile(working / "model.onnx"), weightsBefore);
        // The refused release must not appear under its final name, even when its archive was
        // fully unpacked.
        EXPECT_FALSE(fs::exists(root / "2026.09.1"));
        expectNoLeftovers();
    }
}

// Archives that hold a complete model plus one member aimed at a folder outside the root. Their
// digests are correct, so only the check of the members or tar itself can refuse them.
TEST_F(ModelInstallerTest, MembersCannotLeaveTheStagingFolder) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    struct Case {
        std::string name;
        std::function<testsupport::ModelArchive()> make;
        std::string detailPrefix;  // empty: tar's own refusal
    };
    std::vector<Case> cases{
        {"link to a folder outside",
         [&] {
             auto folder = testsupport::modelFolderCopy(dir / "src-link", maskingtest::modelFolder());
             fs::create_directory_symlink(outside, folder / "escape");
             return testsupport::packFolder(folder, dir / "link.tar.gz");
         },
         "archive holds an item that is neither a file nor a folder: escape"},
        {"write through a link",
         [&] {
             // "escape" is a link to a folder outside; a later member "escape/pwned" would land there.
             auto first = testsupport::modelFolderCopy(dir / "src-through", maskingtest::modelFolder());
             fs::create_directory_symlink(outside, first / "escape");
             // A second source where "escape" is a real folder, since a file below the link in the
             // first source would be written straight to the outside folder.
             auto second = dir / "src-through-2";
             fs::create_directories(second / "escape");
             platform::Files::writeAtomically(second / "escape/pwned", "x");
             const auto file = dir / "through.tar.gz";
             // The second -C makes tar change folder partway: the first four names come from the
             // first source, where "escape" is a link, and the last from the second. The order
             // matters, because the link has to be unpacked before the member that would pass
             // through it.
             platform::Process::run("/usr/bin/tar",
                                    {"/usr/bin/tar", "-czf", file.string(), "-C", first.string(), "model.onnx",
                                     "tokenizer.json", "tokenizer_config.json", "escape", "-C", second.string(),
                                     "escape/pwned"});
             testsupport::ModelArchive archive;
             archive.file = file;
             archive.bytes = platform::Files::read(file).value();
             archive.sha256 = testsupport::sha256OfFile(file);
             archive.weightsSHA256 = testsupport::sha256OfFile(first / "model.onnx");
             return archive;
         },
         ""},
        {"parent-folder member",
         [&] {
             auto folder = testsupport::modelFolderCopy(dir / "src-dots", maskingtest::modelFolder(), {},
                                                        {{"pwned", "x"}});
             // The sed-style expression renames only the member called exactly "pwned"; commas
             // delimit it because the new name contains slashes. Staging folders sit directly in
             // the root, so two steps up from one is the test folder, and the member would land in
             // "outside".
             auto archive = testsupport::packFolder(folder, dir / "dots.tar.gz",
                                                    {"--transform", "s,^pwned$,../../outside/pwned,"});
             return archive;
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        auto archive = c.make();
        auto pin = pinFor(archive, "file://" + archive.file.string());
        auto error = installErrorOf(ensure(installer(pin)));
        EXPECT_EQ(error.kind, ErrorKind::unpackFailed) << error.describe();
        if (!c.detailPrefix.empty()) {
            // The whole detail is compared, including the name of the offending member.
            EXPECT_EQ(error.detail, c.detailPrefix);
        }
        EXPECT_TRUE(fs::is_empty(outside));
        // There was no active release before the run, so any link here would come from the refused
        // archive.
        EXPECT_FALSE(fs::exists(root / "current"));
        expectNoLeftovers();
    }
}

// An archive whose first header is damaged: tar would skip to the next header and unpack the rest
// unchecked. The check reads the archive to its end first and refuses it.
TEST_F(ModelInstallerTest, AnArchiveTheCheckCannotReadToItsEndIsRefusedBeforeTar) {
    auto folder = testsupport::modelFolderCopy(dir / "src-damaged", maskingtest::modelFolder(), {}, {{"a-first", "x"}});
    const fs::path plain = dir / "damaged.tar";
    std::vector<std::string> arguments{"/usr/bin/tar", "-cf", plain.string(), "-C", folder.string(), "a-first", "model.onnx",
                                       "tokenizer.json", "tokenizer_config.json"};
    // Packed without compression first, so that a byte of the header can be changed in place. The
    // members are named one by one to make "a-first" the first header.
    ASSERT_EQ(platform::Process::run("/usr/bin/tar", arguments).value_or(-1), 0);
    auto bytes = platform::Files::read(plain).value();
    bytes[0] = 'b';  // "a-first" becomes "b-first" and its header's checksum no longer agrees
    ASSERT_TRUE(platform::Files::writeAtomically(plain, bytes));
    // Replaces damaged.tar with damaged.tar.gz; -n leaves the name and time out of the gzip header
    // and -f overwrites an earlier file.
    ASSERT_EQ(platform::Process::run("/usr/bin/gzip", {"/usr/bin/gzip", "-n", "-f", plain.string()}).value_or(-1), 0);
    // Described only after the damage, so the pinned digest fits the damaged bytes and the
    // checksum step lets the archive through to the check under test.
    auto archive = testsupport::readArchive(dir / "damaged.tar.gz", folder);

    auto error = installErrorOf(ensure(installer(pinFor(archive, "file://" + archive.file.string()))));
    EXPECT_EQ(error.kind, ErrorKind::unpackFailed) << error.describe();
    EXPECT_TRUE(error.detail.starts_with("archive cannot be read to its end: ")) << error.detail;
    EXPECT_FALSE(fs::exists(root / "current"));
    expectNoLeftovers();
}

TEST_F(ModelInstallerTest, HostileMembersAreRefusedBeforeAnythingLeavesTheRoot) {
    // The install root is the only item of a sealed parent; absolute names and targets point into
    // a folder of their own. Each archive also holds a complete model, so only its hostile
    // members can refuse it.
    const fs::path sealed = dir / "sealed";
    // The root lies one level below the sealed folder, so a member that climbs out by one step
    // shows up as a second item next to "models".
    const fs::path sealedRoot = sealed / "models";
    const fs::path outside = dir / "outside-hostile";
    fs::create_directories(outside);
    const fs::path model = maskingtest::modelFolder();
    std::vector<testsupport::ZipEntry> modelEntries;
    for (const char* file : {"model.onnx", "tokenizer.json", "tokenizer_config.json"})
        modelEntries.push_back({file, testsupport::ZipEntry::Kind::file, platform::Files::read(model / file).value()});
    for (const auto& c : testsupport::hostileArchives(outside)) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sealed);
        fs::create_directories(sealedRoot);
        auto entries = modelEntries;
        // The model's files come first and the case's own members after them, so a refusal that
        // came only on reaching those members would already have unpacked files to clean up.
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        const fs::path file = dir / "hostile.tar.gz";
        testsupport::writeTarGz(file, entries);
        testsupport::ModelArchive archive;
        archive.file = file;
        archive.bytes = platform::Files::read(file).value();
        archive.sha256 = testsupport::sha256OfFile(file);
        archive.weightsSHA256 = testsupport::sha256OfFile(model / "model.onnx");
        // Uses installerAt because these runs need the sealed root instead of the fixture's.
        auto error = installErrorOf(ensure(installerAt(sealedRoot, pinFor(archive, "file://" + file.string()))));
        EXPECT_EQ(error.kind, ErrorKind::unpackFailed) << error.describe();
        std::vector<std::string> inSealed;
        for (const auto& item : fs::directory_iterator(sealed)) inSealed.push_back(item.path().filename().string());
        EXPECT_EQ(inSealed, std::vector<std::string>{"models"});
        EXPECT_TRUE(fs::is_empty(outside));
        // Stricter than expectNoLeftovers: the root must hold nothing at all, whatever its name.
        EXPECT_EQ(testsupport::itemsBelow(sealedRoot), std::vector<std::string>{});
    }
}

// Steps through the three moments at which space is judged: before the download, after a failed
// download and after a failed unpacking. The fake volume function supplies the numbers, so no real
// disk has to be full.
TEST_F(ModelInstallerTest, FreeSpaceRulesRefuseWithTheirTexts) {
    auto archive = serve(archiveOf("release"));
    auto pin = pinFor(archive, server.url(kArchivePath));
    // Far larger than the archive really served. The space rules work from the pinned size, which
    // gives round figures to check without a file that big.
    pin.bytes = 143'492'231;

    // Before downloading: 2.5 x the archive must be free (space counting purgeable space).
    space = [](const fs::path&, bool) -> std::optional<std::int64_t> { return 358'730'576; };
    auto refused = installErrorOf(ensure(installer(pin)));
    // Sizes in the text are decimal megabytes cut down, not rounded: 358.7 becomes 358 and 143.5
    // becomes 143.
    EXPECT_EQ(refused.describe(), "out of space: needs ~358 MB, archive 143 MB");
    EXPECT_TRUE(server.requests().empty());

    // The boundary itself is enough, so the comparison must not demand more than the rule's
    // result.
    space = [](const fs::path&, bool) -> std::optional<std::int64_t> { return 358'730'577; };
    ASSERT_TRUE(ensure(installer(pin)));  // exactly enough

    // A failed download on a volume now short of the archive size.
    fs::remove_all(root);
    // The server's error alone would read as a failed download; the space left afterwards changes
    // the verdict.
    server.reply("GET", kArchivePath, {500, "busy"});
    space = [](const fs::path&, bool purgeable) -> std::optional<std::int64_t> {
        // Not reporting the purgeable figure keeps the check before the download from refusing, so
        // the run reaches the server. The plain figure of 1000 bytes is then far below the pinned
        // size.
        if (purgeable) return std::nullopt;
        return 1000;
    };
    EXPECT_EQ(installErrorOf(ensure(installer(pin))).describe(), "out of space: volume filled during the download");

    // tar fails on a volume short of 1.5 x the archive.
    testsupport::TempDir junkDir;
    auto junk = junkDir.write("junk.tar.gz", "not gzip at all");
    auto junkPin = pin;
    junkPin.sourceURL = "file://" + junk.string();
    // The digest matches the junk, so the run gets as far as tar. The pinned size is still
    // 143,492,231, hence 1.5 x that, or 215 MB, in the text.
    junkPin.archiveSHA256 = testsupport::sha256OfFile(junk);
    EXPECT_EQ(installErrorOf(ensure(installer(junkPin))).describe(), "out of space: unpack needs ~215 MB");
    expectNoLeftovers();
}

// The source is a good archive in every case, so only the version or the size in the pin can cause
// the refusal.
TEST_F(ModelInstallerTest, PinsOutsideTheirLimitsAreRefused) {
    auto archive = archiveOf("release");
    struct Case {
        std::string version;
        std::int64_t bytes;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{"..", 10, "invalid model pin: unsafe version: .."},
                                           {"2026.09.1", 0, "invalid model pin: implausible archive size: 0"},
                                           {"2026.09.1", 100'000'000'000,
                                            "invalid model pin: implausible archive size: 100000000000"}}) {
        auto pin = pinFor(archive, "file://" + archive.file.string(), c.version);
        pin.bytes = c.bytes;
        EXPECT_EQ(installErrorOf(ensure(installer(pin))).describe(), c.text);
    }
    // The largest plausible size passes the pin check (and is then judged by free space only).
    auto pin = pinFor(archive, "file://" + archive.file.string());
    // One byte under the refused 100,000,000,000, so the upper limit is exclusive. The file is
    // much smaller than this and still installs: the pinned size is not compared with the real one
    // here.
    pin.bytes = 99'999'999'999;
    // With no figure reported, the space rules have nothing to refuse on.
    space = [](const fs::path&, bool) -> std::optional<std::int64_t> { return std::nullopt; };
    EXPECT_TRUE(ensure(installer(pin)));
}

// The set passed to ensure() names releases to leave alone. It holds only while a complete model
// is active, since having that release is preferred to having no model.
TEST_F(ModelInstallerTest, BlocklistedReleaseIsNotInstalledOverAWorkingModel) {
    auto archive = serve(archiveOf("release"));
    auto pin = pinFor(archive, server.url(kArchivePath));
    installWorkingRelease("2026.08.1");
    // Forcing a reinstall does not override the list, so both runs must end the same way.
    for (bool force : {false, true}) {
        RunRecord record;
        auto result = ensure(installer(pin), force, {"2026.09.1"}, &record);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->installed);
        // The report names the release that stays active, not the one in the pin.
        EXPECT_EQ(record.reports().back(), Progress::upToDate("2026.08.1"));
    }
    EXPECT_TRUE(server.requests().empty());

    // With no complete model active, the blocklisted release is installed all the same.
    fs::remove(root / "2026.08.1/tokenizer.json");
    auto result = ensure(installer(pin), false, {"2026.09.1"});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->installed);
    // The link moves from the incomplete release to the listed one.
    EXPECT_EQ(fs::read_symlink(root / "current"), "2026.09.1");
}

TEST_F(ModelInstallerTest, AnIncompleteActiveReleaseIsInstalledAgain) {
    auto archive = serve(archiveOf("release"));
    auto pin = pinFor(archive, server.url(kArchivePath));
    ASSERT_TRUE(ensure(installer(pin)));
    // The link still names the pinned version, so a run that compared only versions would stop
    // here. The missing file has to be noticed for the release to be fetched again.
    fs::remove(root / "2026.09.1/tokenizer.json");
    auto result = ensure(installer(pin));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->installed);
    EXPECT_TRUE(ModelInstaller::isCompleteModelDir(root / "current"));
}

// A forced reinstall of the active release swaps its folder while "current" keeps pointing at a
// complete release the whole time, on volumes that can swap folders in one step and on those that
// cannot.
TEST_F(ModelInstallerTest, ForcedReinstallOfTheActiveReleaseNeverBreaksCurrent) {
    auto archive = serve(archiveOf("release"));
    auto pin = pinFor(archive, server.url(kArchivePath));
    // The second pass makes the one-step exchange fail, which forces the installer onto its other
    // way of replacing the folder.
    for (bool atomicSwap : {true, false}) {
        SCOPED_TRACE(atomicSwap ? "atomic swap" : "no atomic swap");
        fs::remove_all(root);
        ASSERT_TRUE(ensure(installer(pin)));
        // A marker in the old folder shows that the folder was replaced, not merely kept.
        ASSERT_TRUE(platform::Files::writeAtomically(root / "2026.09.1/old-marker", "x"));

        // Shared with the reader thread, hence atomic: one ends its loop, the other counts the
        // faults it sees.
        std::atomic<bool> stop{false};
        std::atomic<int> broken{0};
        // What "current" leads to: the link's text and the folder's identity (none when either is
        // missing).
        auto leadsTo = [&]() -> std::optional<std::tuple<std::string, dev_t, ino_t>> {
            // Device and inode identify the folder itself. The path stays the same across a
            // reinstall, so the link's text alone would not show that the folder behind it was
            // swapped.
            std::error_code ec;
            const auto target = fs::read_symlink(root / "current", ec);
            struct stat info{};
            if (ec || ::stat((root / target).c_str(), &info) != 0) return std::nullopt;
            return std::tuple{target.string(), info.st_dev, info.st_ino};
        };
        std::thread reader([&] {
            // Through the link, as the model store reads it. A look that began before the link
            // moved or the folder was swapped may meet the folder being retired, which is no fault
            // of the link: a check counts only when "current" led to the same folder around it.
            while (!stop) {
                const auto before = leadsTo();
                const bool complete = ModelInstaller::isCompleteModelDir(root / "current");
                // The second look is taken only after an incomplete result. If the folder changed
                // in between, the result is dropped; if both looks found nothing, they compare
                // equal and the missing link counts as broken.
                if (!complete && before == leadsTo()) ++broken;
            }
        });
        ModelInstaller::Options options;
        if (!atomicSwap) {
            // Answers as a volume without folder exchange would, so this pass does not depend on
            // the file system the test runs on.
            options.exchangeItems = [](const fs::path&, const fs::path&) -> std::expected<void, std::error_code> {
                return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
            };
        }
        // Several forced runs give the reader more swaps to fall into; each must install anew
        // although the release is already complete.
        for (int i = 0; i < 3; ++i) {
            auto result = ensure(installer(pin, options), true);
            ASSERT_TRUE(result) << ModelInstaller::describe(result.error());
            EXPECT_TRUE(result->installed);
        }
        // The flag must be set before the join or the reader would loop forever, and the join must
        // come before its captured locals go out of scope.
        stop = true;
        reader.join();
        EXPECT_EQ(broken.load(), 0);
        EXPECT_EQ(fs::read_symlink(root / "current"), "2026.09.1");
        // The marker was in the first folder only, so its absence proves that the folder was
        // replaced and not filled again in place.
        EXPECT_FALSE(fs::exists(root / "2026.09.1/old-marker"));
        EXPECT_TRUE(ModelInstaller::isCompleteModelDir(root / "2026.09.1"));
        expectNoLeftovers();
    }
}

// Leftovers are judged by name and age together. The 10 and 20 minute items place the limit
// between those ages, and the hour-old items show that age alone removes nothing.
TEST_F(ModelInstallerTest, SweepRemovesOnlyOldTransientItems) {
    auto archive = serve(archiveOf("release"));
    auto pin = pinFor(archive, server.url(kArchivePath));
    installWorkingRelease("2026.08.1");
    const auto now = fs::file_time_type::clock::now();
    // Sets the modification time into the past. It has to follow the creation of the item, which
    // would otherwise set the time to the present again.
    auto age = [&](const fs::path& item, std::chrono::minutes minutes) { fs::last_write_time(item, now - minutes); };
    fs::create_directories(root / ".staging-2026.09.1-young");
    age(root / ".staging-2026.09.1-young", std::chrono::minutes(10));
    fs::create_directories(root / ".staging-2026.09.1-old");
    age(root / ".staging-2026.09.1-old", std::chrono::minutes(20));
    platform::Files::writeAtomically(root / ".download-2026.09.1-old.tar.gz", "partial");
    age(root / ".download-2026.09.1-old.tar.gz", std::chrono::minutes(20));
    platform::Files::writeAtomically(root / "notes.txt", "mine");
    age(root / "notes.txt", std::chrono::minutes(60));
    age(root / "2026.08.1", std::chrono::minutes(60));

    // Listing the pinned release while another is active makes the run end without a download, so
    // the removals below are the sweep's work and not part of an installation.
    ASSERT_TRUE(ensure(installer(pin), false, {"2026.09.1"}));  // a run that installs nothing still sweeps

    EXPECT_TRUE(fs::exists(root / ".staging-2026.09.1-young"));
    EXPECT_FALSE(fs::exists(root / ".staging-2026.09.1-old"));
    EXPECT_FALSE(fs::exists(root / ".download-2026.09.1-old.tar.gz"));
    EXPECT_TRUE(fs::exists(root / "notes.txt"));
    EXPECT_TRUE(ModelInstaller::isCompleteModelDir(root / "2026.08.1"));
    EXPECT_EQ(fs::read_symlink(root / "current"), "2026.08.1");
}

// The result waits for the caller's runner: the installer's executor finishes the run but does not
// call the completion, whether the run fails or finds the release in place.
TEST_F(ModelInstallerTest, TheResultArrivesOnlyWhenTheReplyRunnerRuns) {
    auto archive = archiveOf("release");
    // The version in place equals the pinned one of the second case, so that run succeeds without
    // needing the server.
    installWorkingRelease("2026.09.1");
    struct Case {
        const char* name;
        std::string version;
        bool succeeds;
    };
    for (const Case& c : {Case{"unsafe version", "..", false}, Case{"already in place", "2026.09.1", true}}) {
        // Two mock runners let the test move each side by hand and look at the state between them,
        // which the fixture's real executors would not allow.
        auto work = std::make_shared<platform::MockTimeTaskRunner>();
        auto caller = std::make_shared<platform::MockTimeTaskRunner>();
        ModelInstaller::Options options;
        options.executor = work;
        // Made directly, because the fixture's helper would put its own executor in place of the
        // mock one.
        auto installer = ModelInstaller::make(pinFor(archive, server.url(kArchivePath), c.version), root, session, options);
        ASSERT_TRUE(installer);
        std::optional<ModelInstaller::Result> result;
        // No progress handler is given, so a run must also cope without one.
        installer->ensureLatest(false, {}, nullptr, caller, [&](ModelInstaller::Result r) { result = std::move(r); });

        work->runUntilIdle();
        EXPECT_FALSE(result) << c.name;
        // The finished result is already queued on the caller's runner; together with the check
        // above this shows that it was posted and not lost or called early.
        EXPECT_TRUE(caller->hasPendingTask()) << c.name;
        caller->runUntilIdle();
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->has_value(), c.succeeds) << c.name;
    }
    // The archive was never put on the server, and neither case may ask for it.
    EXPECT_EQ(server.count(kArchivePath), 0u);
}

// An installer needs a session and an executor from its owner; there is no process-wide stand-in.
TEST_F(ModelInstallerTest, AnInstallerWithoutSessionOrExecutorIsRefused) {
    // The pin is valid and the same in the three calls, so the session and the executor alone
    // decide whether an installer is returned.
    const auto pin = pinFor(archiveOf("release"), server.url(kArchivePath));
    ModelInstaller::Options withExecutor;
    withExecutor.executor = executor;
    EXPECT_EQ(ModelInstaller::make(pin, root, nullptr, withExecutor), nullptr);
    EXPECT_EQ(ModelInstaller::make(pin, root, session, {}), nullptr);
    // The counterpart to the two refusals: with both given, the same arguments yield an installer.
    EXPECT_NE(ModelInstaller::make(pin, root, session, withExecutor), nullptr);
}
