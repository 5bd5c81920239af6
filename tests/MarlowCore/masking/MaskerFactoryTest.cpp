/*
 * Checks how environment settings decide where the masking model comes from, who may download it
 * and which folder on disk is used. The MaskerFactory tests go from an environment variable to the
 * pin, session, installer or store location derived from it, and then to the rollback of a model
 * at launch. The DistAccess tests follow the credential pair into request headers and the host's
 * answer back into a refusal verdict, with real requests going to loopback servers. Environment,
 * main bundle, model store and installed services are process-wide state, so tests scope or reset
 * what they change there.
 */
#include <gtest/gtest.h>

#include "MarlowCore/masking/DistAccess.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/lifecycle/RollbackRunner.hpp"
#include "MarlowCore/masking/UpdatePreferences.hpp"
#include "masking/ModelInstaller.hpp"
#include "masking/ModelStore.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ModelArchive.hpp"
#include "tests/support/TestSupport.hpp"

namespace masker_factory_test {

using namespace marlow;
using namespace marlow::lifecycle;
using namespace marlow::masking;

namespace fs = std::filesystem;
using testsupport::ScopedEnv;

namespace {

// The folders are build products: the build must define MARLOW_GENERATED_DIR and generate the
// models before these tests run. Tests copy a folder before using it, so the generated one stays
// unchanged.
fs::path generatedModel(const std::string& name = "gliner-test") {
    return fs::path(MARLOW_GENERATED_DIR) / "masking-models" / name;
}

// No distribution or access settings unless a test sets them.
struct CleanConfiguration {
    // std::nullopt removes the variable, which is a different case from setting it to an empty
    // string. Without this, values from a developer's shell would change what the tests expect.
    ScopedEnv manifest{"MACOS_MANIFEST_URL", std::nullopt};
    ScopedEnv id{"DEV_DIST_ACCESS_CLIENT_ID", std::nullopt};
    ScopedEnv secret{"DEV_DIST_ACCESS_CLIENT_SECRET", std::nullopt};
    ScopedEnv root{"MARLOW_MODEL_ROOT", std::nullopt};
};

// The clean member is built before the test body and destroyed after TearDown, so a ScopedEnv
// inside a test nests within it and is undone first.
class MaskerFactoryTest : public testing::Test {
protected:
    CleanConfiguration clean;
    void TearDown() override {
        // The store's location is static. A test that ran bootstrap or reconfigure would otherwise
        // pass its root on to the next test in the process.
        Hushmark::ModelStore::configure(Hushmark::ModelStore::Location::unconfigured());
    }
};

}  // namespace

TEST_F(MaskerFactoryTest, ThePinPointsAtTheDistributionHost) {
    // Without a base the pin is empty; it does not fall back to the sourceURL that
    // ModelPin::current() carries.
    EXPECT_EQ(MaskerFactory::pin(), std::nullopt);
    EXPECT_NE(MaskerFactory::masker("Tova", "Quill"), nullptr);  // masking works without a distribution base

    ScopedEnv manifest("MACOS_MANIFEST_URL", "https://dist.example.com/macos/stable/manifest.json");
    const auto& current = Hushmark::ModelPin::current();
    auto pin = MaskerFactory::pin();
    ASSERT_TRUE(pin);
    // The last segment of the manifest URL gives way to models/gliner/ and the archive name, so
    // /macos/stable/manifest.json leads to /macos/stable/models/gliner/... and the channel
    // directory is kept.
    EXPECT_EQ(pin->sourceURL, "https://dist.example.com/macos/stable/models/gliner/gliner-pii-" + current.version + "-" +
                                  current.archiveSHA256.substr(0, 12) + ".tar.gz");
    // Putting the built-in source URL back must give an equal pin, which shows that the URL is the
    // one thing pin() changes.
    EXPECT_EQ(pin->withSourceURL(current.sourceURL), current);

    // A manifest that is not https (nor loopback) is no distribution base.
    ScopedEnv plain("MACOS_MANIFEST_URL", "http://dist.example.com/manifest.json");
    EXPECT_EQ(MaskerFactory::pin(), std::nullopt);
}

TEST_F(MaskerFactoryTest, ArchiveNameTakesTwelveCharactersOfTheChecksum) {
    Hushmark::ModelPin pin = Hushmark::ModelPin::current();
    pin.version = "2026.09.1";
    // Twenty characters, so the cut shows: the name takes 0123456789ab and drops cdef0123.
    pin.archiveSHA256 = "0123456789abcdef0123";
    EXPECT_EQ(MaskerFactory::archiveName(pin), "gliner-pii-2026.09.1-0123456789ab.tar.gz");
    // A checksum shorter than twelve characters goes in whole, without padding and without an
    // out-of-range error.
    pin.archiveSHA256 = "abc";
    EXPECT_EQ(MaskerFactory::archiveName(pin), "gliner-pii-2026.09.1-abc.tar.gz");
}

TEST_F(MaskerFactoryTest, BootstrapConfiguresTheStoreOnceReconfigureEveryTime) {
    // A store somebody else configured is left alone; this test starts from none.
    Hushmark::ModelStore::configure(Hushmark::ModelStore::Location::unconfigured());
    // The generation rises by one with each configuration that takes effect, so the distance from
    // start counts them. The reset above comes before this reading and is not counted.
    const auto start = Hushmark::ModelStore::generation();
    MaskerFactory::bootstrap();
    MaskerFactory::bootstrap();
    auto defaults = platform::UserDefaults::inMemory();
    (void)MaskerFactory::rollback(*defaults);
    // Two bootstrap calls and one rollback call add one generation together: the second bootstrap
    // finds the store configured, and rollback must not configure it again.
    EXPECT_EQ(Hushmark::ModelStore::generation(), start + 1);
    EXPECT_EQ(Hushmark::ModelStore::location().installRoot, MaskerFactory::installRoot());
    MaskerFactory::reconfigure();
    MaskerFactory::reconfigure();
    // The two reconfigure calls add two more to the one from bootstrap, which makes three.
    EXPECT_EQ(Hushmark::ModelStore::generation(), start + 3);
    // The keys are spelled out because state already saved under them could not be found again if
    // a string changed.
    EXPECT_EQ(MaskerFactory::rollbackKeys().probation, "com.marlow.modelUpdate.probation");
    EXPECT_EQ(MaskerFactory::rollbackKeys().failedVersions, "com.marlow.modelUpdate.failedVersions");
}

TEST_F(MaskerFactoryTest, OnlyBothAccessValuesGiveTheSharedSession) {
    const auto services = MaskerFactory::makeServices();
    // All three services exist without credentials; what the credentials decide is whether
    // credentialedSession hands the session out.
    ASSERT_TRUE(services.installerExecutor && services.downloadSession && services.distributionSession);
    EXPECT_EQ(MaskerFactory::credentialedSession(services), nullptr);
    {
        ScopedEnv id("DEV_DIST_ACCESS_CLIENT_ID", "id");
        EXPECT_EQ(MaskerFactory::credentialedSession(services), nullptr);
        // An empty secret counts as a missing one, so the id beside it still gives no session.
        ScopedEnv emptySecret("DEV_DIST_ACCESS_CLIENT_SECRET", "");
        EXPECT_EQ(MaskerFactory::credentialedSession(services), nullptr);
    }
    ScopedEnv id("DEV_DIST_ACCESS_CLIENT_ID", "id");
    ScopedEnv secret("DEV_DIST_ACCESS_CLIENT_SECRET", "secret");
    // The pointers are compared: the caller gets the session held in services, not a new one with
    // the same settings.
    EXPECT_EQ(MaskerFactory::credentialedSession(services), services.distributionSession);
}

// Installing keeps the distribution session only: the installer's executor, and its worker thread,
// end with the last of its users instead of staying with the process, never joined.
TEST_F(MaskerFactoryTest, InstallingTheServicesKeepsOnlyTheDistributionSession) {
    // A weak_ptr watches the executor without keeping it alive; a shared_ptr here would make the
    // expiry check below fail.
    std::weak_ptr<platform::TaskRunner> executor;
    std::shared_ptr<platform::HttpSession> session;
    {
        const auto services = MaskerFactory::makeServices();
        executor = services.installerExecutor;
        session = services.distributionSession;
        // The installer uses the executor too. It and services both end with this block, so after
        // it only a reference kept by installServices could hold the executor.
        auto installer = MaskerFactory::installer(fs::path("/nonexistent/models"), Hushmark::ModelPin::current(), services);
        ASSERT_NE(installer, nullptr);
        MaskerFactory::installServices(services);
    }
    EXPECT_EQ(MaskerFactory::distributionSession(), session);
    EXPECT_TRUE(executor.expired());
    // Installed services outlive the test, so an empty set takes the place of this test's session.
    MaskerFactory::installServices({});
}

// Installers work on the services they are given; without them there is no installer.
TEST_F(MaskerFactoryTest, AnInstallerNeedsTheServicesItIsGiven) {
    testsupport::TempDir dir;
    const auto pin = Hushmark::ModelPin::current();
    // Empty services give a null pointer at once, not an installer that fails later, so callers
    // have to check the result.
    EXPECT_EQ(MaskerFactory::installer(dir / "models", pin, {}), nullptr);
    auto installer = MaskerFactory::installer(dir / "models", pin, MaskerFactory::makeServices());
    ASSERT_NE(installer, nullptr);
    EXPECT_EQ(installer->installRoot(), dir / "models");
}

TEST_F(MaskerFactoryTest, TheDebugSinkExistsInDevelopmentOnly) {
    {
        // ENV is read when logging() is called, so one process can see both answers.
        ScopedEnv env("ENV", "prod");
        EXPECT_FALSE(MaskerFactory::logging().debug);
        EXPECT_EQ(MaskerFactory::logging().subsystem, "com.marlow.Marlow");
    }
    ScopedEnv env("ENV", "dev");
    EXPECT_TRUE(MaskerFactory::logging().debug);
}

TEST_F(MaskerFactoryTest, FallbacksRunFromTheBundleUpwards) {
    testsupport::TempDir dir;
    // The bundle lies two levels below dir, inside a build folder, so the walk upwards has several
    // parents to list.
    const fs::path bundle = dir / "checkout/build/Marlow.app";
    fs::create_directories(bundle / "Contents/Resources");
    platform::Bundle::setMainForTesting(platform::Bundle(bundle, {}));
    auto paths = MaskerFactory::fallbackSearchPaths();
    // The bundle override is process-wide and is taken back before the first ASSERT. A failing
    // ASSERT leaves the function, and a reset placed after it would be skipped.
    platform::Bundle::setMainForTesting(std::nullopt);
    ASSERT_EQ(paths.size(), 11u);
    // Order is priority: the bundle's own resources come first, then Marlow/Resources/GLiNER under
    // each parent, the nearest first, here checkout/build before checkout.
    EXPECT_EQ(paths[0], bundle / "Contents/Resources/GLiNER");
    EXPECT_EQ(paths[1], dir / "checkout/build/Marlow/Resources/GLiNER");
    EXPECT_EQ(paths[2], dir / "checkout/Marlow/Resources/GLiNER");
}

// A model folder the installer did not verify is used only when its weights are a known release's.
TEST_F(MaskerFactoryTest, AModelRootFromTheEnvironmentNeedsKnownWeights) {
    testsupport::TempDir dir;
    const fs::path root = dir / "models";
    // Development builds pin "gliner-test" itself: another model stands for unknown weights.
    testsupport::modelFolderCopy(root / "2026.08.1", generatedModel("gliner-test-email-only"));
    // The link target is relative to the root, so it names the version folder beside it wherever
    // the root lies.
    fs::create_directory_symlink("2026.08.1", root / "current");
    const bool knownWeights = testsupport::sha256OfFile(root / "2026.08.1/model.onnx") ==
                              Hushmark::ModelPin::current().weightsSHA256;
    // Guards the premise of the test: with pinned weights the store would accept this folder, and
    // the nullopt check below would fail for an unrelated reason.
    ASSERT_FALSE(knownWeights) << "the test model must not be the pinned release";

    ScopedEnv variable("MARLOW_MODEL_ROOT", root.string());
    auto location = MaskerFactory::storeLocation();
    // A root from the environment is marked unverified and comes with a list of accepted weight
    // hashes, the pinned release's first.
    EXPECT_FALSE(location.installRootVerified);
    ASSERT_TRUE(location.acceptedWeightsSHA256);
    EXPECT_EQ(location.acceptedWeightsSHA256->front(), Hushmark::ModelPin::current().weightsSHA256);
    MaskerFactory::reconfigure();
    // The folder exists and current points to it, but the hash of its model.onnx is not accepted,
    // so the store resolves to no model at all.
    EXPECT_EQ(Hushmark::ModelStore::resolvedModelDirectory(), std::nullopt);

    // The same release in the installer's own root is taken as the installer left it.
    ScopedEnv unset("MARLOW_MODEL_ROOT", std::nullopt);
    const fs::path own = MaskerFactory::installRoot();
    testsupport::modelFolderCopy(own / "2026.08.1", generatedModel());
    fs::create_directory_symlink("2026.08.1", own / "current");
    MaskerFactory::reconfigure();
    // The store returns the version folder behind the current link. fs::canonical also resolves
    // links further up the path, so both sides are compared in the same form.
    EXPECT_EQ(Hushmark::ModelStore::resolvedModelDirectory(), fs::canonical(own / "2026.08.1"));
    fs::remove_all(own);
}

TEST_F(MaskerFactoryTest, TheLaunchDecisionSettlesModelProbation) {
    testsupport::TempDir dir;
    const fs::path root = dir / "models";
    for (const char* version : {"v1", "v2"}) testsupport::modelFolderCopy(root / version, generatedModel());
    fs::create_directory_symlink("v2", root / "current");
    auto defaults = platform::UserDefaults::inMemory();
    // Puts v2 on probation with v1 as the release to return to. Nothing in this test confirms v2,
    // so the launches below count against it.
    MaskerFactory::rollback(root, *defaults).arm("v2", "v1");
    testsupport::ScopedLogCapture logs;
    for (int launch = 0; launch < 3; ++launch) {
        auto decision = RollbackRunner::resolveLaunch("/Applications/Marlow.app", 41, root, *defaults);
        // The decision concerns the app build and must be Proceed on all three launches: a bad
        // model is dealt with by switching the model, not by rolling back the app.
        EXPECT_TRUE(std::holds_alternative<RollbackRunner::Proceed>(decision));
    }
    // Reads the link itself, whose target is the bare version name. After the rollback it names
    // v1, and v2 is blocked so that it is not installed again unasked.
    EXPECT_EQ(fs::read_symlink(root / "current"), "v1");
    EXPECT_TRUE(logs.contains("model v2 rolled back at launch; not counting this launch against the app build"));
    EXPECT_EQ(MaskerFactory::rollback(root, *defaults).blockedVersions(), std::set<std::string>{"v2"});
}

// --- Distribution access ------------------------------------------------------------------------------

TEST(DistAccess, CredentialHeadersNeedBothValues) {
    // A missing half and an empty half both give no headers at all, so a half-configured build
    // never sends a lone id or secret.
    EXPECT_TRUE(DistAccess::credentialHeaders(std::nullopt, "s").empty());
    EXPECT_TRUE(DistAccess::credentialHeaders("i", "").empty());
    EXPECT_EQ(DistAccess::credentialHeaders("i", "s"),
              (platform::HttpHeaders{{"CF-Access-Client-Id", "i"}, {"CF-Access-Client-Secret", "s"}}));
}

TEST(DistAccess, RefusalIsA403WithCredentialsOrTheGatewayLogin) {
    const auto requested = *platform::URL::parse("https://dist.example.com/macos/manifest.json");
    // The last field is the URL the request ended at after redirects. It is what tells a login
    // page answered with 200 from the manifest itself.
    auto answer = [](long status, const std::string& finalURL) -> platform::HttpResult {
        return platform::HttpResponse{status, {}, "", *platform::URL::parse(finalURL)};
    };
    struct Case {
        platform::HttpResult result;
        bool configured;
        bool refused;
    };
    // A 403 is a refusal only if credentials were sent. Ending at cloudflareaccess.com or a
    // subdomain of it is one either way. The name must match at a dot, so notcloudflareaccess.com
    // does not count, nor does a redirect to some other mirror. A time-out says nothing about
    // access and is no refusal.
    const std::vector<Case> cases{
        {answer(403, requested.string()), true, true},
        {answer(403, requested.string()), false, false},
        {answer(200, requested.string()), true, false},
        {answer(200, "https://team.cloudflareaccess.com/cdn-cgi/access/login"), false, true},
        {answer(200, "https://cloudflareaccess.com/login"), true, true},
        {answer(200, "https://notcloudflareaccess.com/login"), true, false},
        {answer(200, "https://mirror.example.com/manifest.json"), true, false},
        {std::unexpected(platform::HttpError{platform::HttpError::Kind::timedOut, ""}), true, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(DistAccess::isRefusal(requested, cases[i].result, cases[i].configured), cases[i].refused) << i;
}

TEST(DistAccess, HeadersGoToTheDistributionHostOnly) {
    testsupport::LoopbackServer host;
    testsupport::LoopbackServer elsewhere;
    host.reply("GET", "/macos/manifest.json", {200, "{}"});
    // The redirect leads from the distribution server to a second server, which must receive the
    // request without the credential headers.
    host.reply("GET", "/macos/models/gliner/moved.tar.gz",
               {302, "", "text/plain", {{"Location", elsewhere.url("/mirror.tar.gz")}}});
    elsewhere.reply("GET", "/mirror.tar.gz", {200, "bytes"});
    CleanConfiguration clean;
    ScopedEnv manifest("MACOS_MANIFEST_URL", host.url("/macos/manifest.json"));
    ScopedEnv id("DEV_DIST_ACCESS_CLIENT_ID", "build-id");
    ScopedEnv secret("DEV_DIST_ACCESS_CLIENT_SECRET", "build-secret");

    platform::HttpSessionConfiguration base;
    // A header the caller had set before must survive configure.
    base.additionalHeaders = {{"X-Kept", "yes"}};
    platform::HttpSession session(DistAccess::configure(base));
    ASSERT_TRUE(session.perform(platform::HttpRequest(*platform::URL::parse(host.url("/macos/manifest.json")))));
    ASSERT_TRUE(session.perform(platform::HttpRequest(*platform::URL::parse(host.url("/macos/models/gliner/moved.tar.gz")))));
    auto atHost = host.requestsTo("/macos/manifest.json").at(0);
    // Looked up in lower case although configure writes CF-Access-Client-Id: HTTP field names do
    // not depend on case.
    EXPECT_EQ(atHost.header("cf-access-client-id"), "build-id");
    EXPECT_EQ(atHost.header("cf-access-client-secret"), "build-secret");
    EXPECT_EQ(atHost.header("x-kept"), "yes");
    auto redirected = elsewhere.requestsTo("/mirror.tar.gz").at(0);
    EXPECT_FALSE(redirected.header("cf-access-client-id"));
    EXPECT_FALSE(redirected.header("cf-access-client-secret"));

    // Without both values nothing is added.
    ScopedEnv noSecret("DEV_DIST_ACCESS_CLIENT_SECRET", std::nullopt);
    EXPECT_TRUE(DistAccess::configure({}).additionalHeaders.empty());
}

TEST(DistAccess, ConfiguredValuesReplaceHeadersOfTheSameName) {
    CleanConfiguration clean;
    ScopedEnv manifest("MACOS_MANIFEST_URL", "https://dist.example.com/macos/manifest.json");
    ScopedEnv id("DEV_DIST_ACCESS_CLIENT_ID", "build-id");
    ScopedEnv secret("DEV_DIST_ACCESS_CLIENT_SECRET", "build-secret");
    platform::HttpSessionConfiguration base;
    // The stale id is in lower case on purpose: names must be matched without regard to case, or
    // the request would carry both the old and the new id.
    base.additionalHeaders = {{"X-Kept", "yes"}, {"cf-access-client-id", "stale-id"}, {"CF-Access-Client-Secret", "stale"}};
    EXPECT_EQ(DistAccess::configure(base).additionalHeaders,
              (platform::HttpHeaders{{"X-Kept", "yes"}, {"CF-Access-Client-Id", "build-id"}, {"CF-Access-Client-Secret", "build-secret"}}));

    // Without credentials the headers already there stay as they are.
    ScopedEnv noID("DEV_DIST_ACCESS_CLIENT_ID", std::nullopt);
    // Taking away the id alone makes the pair incomplete, so configure changes nothing and even
    // the stale values stay.
    EXPECT_EQ(DistAccess::configure(base).additionalHeaders, base.additionalHeaders);
}

TEST(DistAccess, HostRefusesOverLoopback) {
    testsupport::LoopbackServer host;
    host.reply("GET", "/denied", {403, "no"});
    host.reply("GET", "/open", {200, "{}"});
    CleanConfiguration clean;
    // Both values are set because a 403 counts as a refusal only for a build with credentials.
    ScopedEnv id("DEV_DIST_ACCESS_CLIENT_ID", "build-id");
    ScopedEnv secret("DEV_DIST_ACCESS_CLIENT_SECRET", "build-secret");
    auto main = std::make_shared<platform::MainQueue>();
    platform::HttpSession session;
    auto ask = [&](const std::string& url) {
        std::optional<bool> answer;
        bool onMain = false;
        // The answer is posted to main, which runs when pumped below. The callback writes to
        // locals of this lambda, so it has to run before ask returns.
        DistAccess::hostRefuses(*platform::URL::parse(url), session, main, [&](bool refused) {
            onMain = main->runsTasksInCurrentSequence();
            answer = refused;
        });
        EXPECT_TRUE(testsupport::pumpUntil(*main, [&] { return answer.has_value(); }));
        EXPECT_TRUE(onMain);
        // If the pump timed out there is no answer; value_or avoids reading an empty optional
        // after the expectation has already failed.
        return answer.value_or(false);
    };
    EXPECT_TRUE(ask(host.url("/denied")));
    EXPECT_FALSE(ask(host.url("/open")));
    testsupport::DroppingServer dropping;
    // A connection dropped without a response gives false, like the time-out in the table above:
    // being offline must not look like a rejected credential.
    EXPECT_FALSE(ask(dropping.url("/denied")));
}

TEST(UpdatePreferences, AutoInstallIsOnUnlessABooleanSaysOtherwise) {
    auto defaults = platform::UserDefaults::inMemory();
    EXPECT_TRUE(UpdatePreferences::autoInstall(*defaults));
    defaults->set(UpdatePreferences::autoInstallKey, false);
    EXPECT_FALSE(UpdatePreferences::autoInstall(*defaults));
    // A string is not a boolean, whatever it says, so "no" is ignored and the default, on,
    // applies.
    defaults->set(UpdatePreferences::autoInstallKey, "no");
    EXPECT_TRUE(UpdatePreferences::autoInstall(*defaults));
    defaults->set(UpdatePreferences::autoInstallKey, true);
    EXPECT_TRUE(UpdatePreferences::autoInstall(*defaults));
}

}  // namespace masker_factory_test
