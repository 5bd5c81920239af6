// Failures of the installer's last steps: a download that leaves no file, a release folder that is
// not in place after the move, and a link that cannot be renamed over "current".
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "masking/ModelInstaller.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Runners.hpp"
#include "tests/masking/MaskingTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ModelArchive.hpp"
#include "tests/support/TestSupport.hpp"

namespace model_installer_failure_test {

namespace fs = std::filesystem;
using Hushmark::ModelInstaller;
using Hushmark::ModelPin;
using InstallError = ModelInstaller::InstallError;
using ErrorKind = InstallError::Kind;

namespace {

constexpr const char* kPath = "/models/gliner/release.tar.gz";

class ModelInstallerFailureTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    testsupport::LoopbackServer server;
    fs::path root = dir / "models";
    fs::path temporary = dir / "tmp";
    testsupport::ModelArchive archive;
    ModelPin pin;
    std::shared_ptr<platform::SerialExecutor> executor =
        std::make_shared<platform::SerialExecutor>("com.marlow.test.installer");
    std::shared_ptr<platform::HttpSession> session =
        std::make_shared<platform::HttpSession>(ModelInstaller::defaultSessionConfiguration());
    std::shared_ptr<platform::SerialExecutor> reply = std::make_shared<platform::SerialExecutor>("com.marlow.test.reply");

    void SetUp() override {
        auto folder = testsupport::modelFolderCopy(dir / "src", maskingtest::modelFolder());
        archive = testsupport::packFolder(folder, dir / "release.tar.gz");
        server.reply("GET", kPath, {200, archive.bytes, "application/gzip"});
        pin = ModelPin{"2026.09.1", server.url(kPath), archive.sha256, archive.weightsSHA256, archive.size(), 12, 768};
        // An older complete release, active.
        testsupport::modelFolderCopy(root / "2026.08.1", maskingtest::modelFolder());
        fs::create_directory_symlink("2026.08.1", root / "current");
    }

    ModelInstaller::Result ensure(ModelInstaller::Options options,
                                  ModelInstaller::ProgressHandler onProgress = nullptr) {
        options.temporaryDirectory = temporary;
        options.executor = executor;
        auto installer = ModelInstaller::make(pin, root, session, std::move(options));
        std::promise<ModelInstaller::Result> promise;
        auto future = promise.get_future();
        bool onReply = false;
        installer->ensureLatest(false, {}, std::move(onProgress), reply, [&](ModelInstaller::Result r) {
            onReply = reply->runsTasksInCurrentSequence();
            promise.set_value(std::move(r));
        });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_TRUE(onReply);
        return future.get();
    }

    static InstallError installErrorOf(const ModelInstaller::Result& result) {
        EXPECT_FALSE(result.has_value());
        if (result) return {};
        const auto* own = std::get_if<InstallError>(&result.error());
        EXPECT_NE(own, nullptr) << ModelInstaller::describe(result.error());
        return own ? *own : InstallError{};
    }

    // The working release is still the active one and nothing transient is left behind.
    void expectWorkingReleaseKept() {
        EXPECT_EQ(fs::read_symlink(root / "current"), "2026.08.1");
        EXPECT_TRUE(ModelInstaller::isCompleteModelDir(root / "current"));
        for (const auto& entry : fs::directory_iterator(root)) {
            const auto name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with(".download-") || name.starts_with(".staging-") || name.starts_with(".current-"))
                << name;
        }
        if (fs::exists(temporary)) {
            EXPECT_TRUE(fs::is_empty(temporary));
        }
    }
};

}  // namespace

TEST_F(ModelInstallerFailureTest, ADownloadWhoseFileVanishesFailsAndKeepsTheWorkingRelease) {
    // The body vanishes while it is being written. The download moves its finished file into place
    // before it reports success, so it notices the loss itself; the installer's own "no file" check
    // stays behind it for a file that goes missing after the move.
    std::mutex mutex;
    int removed = 0;
    auto result = ensure({}, [&](const ModelInstaller::Progress& p) {
        if (p.kind != ModelInstaller::Progress::Kind::downloading) return;
        std::lock_guard lock(mutex);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(temporary, ec))
            if (entry.path().filename().string().find("hushmark-model-") != std::string::npos)
                removed += fs::remove(entry.path(), ec);
    });
    EXPECT_GE(removed, 1);
    const auto error = installErrorOf(result);
    EXPECT_EQ(error.kind, ErrorKind::downloadFailed);
    EXPECT_TRUE(error.describe().starts_with("download failed: ")) << error.describe();
    expectWorkingReleaseKept();
}

TEST_F(ModelInstallerFailureTest, AReleaseFolderMissingAfterTheMoveIsReported) {
    // A rename that reports success but leaves nothing at the destination.
    ModelInstaller::Options options;
    options.rename = [](const fs::path& from, const fs::path& to) -> std::error_code {
        if (to.filename() == "2026.09.1") return {};
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    };
    const auto error = installErrorOf(ensure(options));
    EXPECT_EQ(error.kind, ErrorKind::storeUnwritable);
    EXPECT_EQ(error.describe(), "model store unwritable: installed dir is incomplete after the swap");
    EXPECT_FALSE(fs::exists(root / "2026.09.1"));
    expectWorkingReleaseKept();
}

TEST_F(ModelInstallerFailureTest, ALinkThatCannotReplaceCurrentIsReportedAndRemoved) {
    ModelInstaller::Options options;
    int linkRenames = 0;
    options.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
        if (to.filename() == "current") {
            ++linkRenames;
            return std::make_error_code(std::errc::io_error);
        }
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    };
    const auto error = installErrorOf(ensure(options));
    EXPECT_EQ(linkRenames, 1);
    EXPECT_EQ(error.kind, ErrorKind::storeUnwritable);
    EXPECT_EQ(error.describe(), "model store unwritable: could not update current symlink");
    // The verified release stays in its folder for the next run; only the link did not move.
    EXPECT_TRUE(ModelInstaller::isCompleteModelDir(root / "2026.09.1"));
    expectWorkingReleaseKept();

    // The static form with the same seam.
    auto pointed = ModelInstaller::pointCurrent("2026.09.1", root, options.rename);
    ASSERT_FALSE(pointed);
    EXPECT_EQ(ModelInstaller::describe(pointed.error()), "model store unwritable: could not update current symlink");
    expectWorkingReleaseKept();
}

}  // namespace model_installer_failure_test
