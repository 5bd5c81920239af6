// The updater against a loopback distribution host: manifest check, staging, signature, install.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "MarlowCore/lifecycle/AppUpdater.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/sim/World.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UpdateBundles.hpp"

namespace app_updater_tests {
using namespace marlow::lifecycle;

namespace appupdatertests {

namespace fs = std::filesystem;
using Manifest = AppUpdater::Manifest;

// A distribution host on 127.0.0.1 serving one manifest and archives.
struct DistHost {
    testsupport::LoopbackServer server;
    testsupport::TempDir dir;
    testsupport::TestKey key;
    // Updaters share this one session, including those the tests build by hand rather than through
    // updater().
    std::shared_ptr<platform::HttpSession> session = std::make_shared<platform::HttpSession>();

    platform::URL manifestURL() const { return platform::URL::parse(server.url("/manifest.json")).value(); }
    // The system version is fixed by default at 26.0.1, so results don't depend on the machine
    // running the tests. Only a test that leaves the argument out of the constructor itself gets
    // the running system's version.
    std::shared_ptr<AppUpdater> updater(std::int64_t current, std::vector<std::int64_t> system = {26, 0, 1}) {
        return std::make_shared<AppUpdater>(manifestURL(), current, session, system);
    }
    // Tests call this again on the same host with a new body, so they rely on the latest reply for
    // the path taking over from the earlier one.
    void serve(const std::string& body, int status = 200) { server.reply("GET", "/manifest.json", {status, body}); }
    // Publishes a zip of `root` and gives its manifest section.
    Manifest publish(const fs::path& root, std::int64_t build = 57, const std::string& path = "/Marlow-57.zip") {
        // The counter is shared with release(), so a release followed by a publish gives
        // "release0" and then "published1.zip". A second call on the same host can't overwrite the
        // first one's files.
        const auto zip = dir / ("published" + std::to_string(counter++) + ".zip");
        testsupport::zipFolder(zip, root);
        // The archive is read back from disk so that the digest and size below describe exactly
        // the bytes the server sends.
        const auto bytes = platform::Files::read(zip).value();
        server.reply("GET", path, {200, bytes, "application/zip"});
        // Fields are filled by position: version, build, file, url, sha256, bytes, minimum system.
        // The build is the caller's number and isn't read from the bundle, which lets a test
        // advertise 57 over a bundle that says something else.
        return Manifest{"2.0", build, "Marlow.zip", server.url(path), platform::Crypto::hex(platform::Crypto::sha256(bytes)),
                        static_cast<std::int64_t>(bytes.size()), std::nullopt};
    }
    // A signed bundle "Marlow.app" inside a folder of its own, ready to publish.
    fs::path release(testsupport::BundleSpec spec = {}) {
        // Sign before publishing: publish() zips the folder as it stands, so a signature added
        // later would not be in the archive.
        const auto root = dir / ("release" + std::to_string(counter++));
        key.sign(testsupport::makeBundle(root, spec));
        return root;
    }
    int counter = 0;
};

std::string updaterManifestJSON(const Manifest& m) {
    nlohmann::json app{{"version", m.version}, {"build", m.build}, {"file", m.file},
                       {"url", m.url},         {"sha256", m.sha256}, {"bytes", m.bytes}};
    // An absent minimum is left out of the JSON instead of being written as null, which matches
    // how a manifest without the member looks.
    if (m.minimumSystemVersion) app["minimumSystemVersion"] = *m.minimumSystemVersion;
    return nlohmann::json{{"app", app}}.dump();
}

// "ok" means only that the check itself succeeded. It covers both an offered build and no offer,
// because the offer sits in an optional inside the result.
std::string describedCheck(const AppUpdater::CheckResult& r) { return r ? "ok" : r.error().describe(); }

std::vector<std::string> stagingLeftovers(const fs::path& root) {
    std::vector<std::string> out;
    // A folder that can't be listed, such as one that was never created, counts as empty. Callers
    // can therefore pass the target of a failed staging without first checking that it exists.
    for (const auto& n : platform::Files::listDirectory(root).value_or(std::vector<std::string>{}))
        if (AppUpdater::isStagingLeftover(n)) out.push_back(n);
    return out;
}

}  // namespace appupdatertests

using namespace appupdatertests;

TEST(AppUpdater, ManifestCheckOffersOnlyANewerBuildForThisSystem) {
    DistHost host;
    // The digest and size describe no real archive, and nothing is published at this address. The
    // check still offers the build, so it judges the manifest alone and leaves the payload to
    // staging.
    Manifest base{"2.0", 57, "Marlow.zip", host.server.url("/Marlow-57.zip"), "ab", 10, std::nullopt};
    struct Case {
        const char* name;
        std::int64_t current;
        std::optional<std::string> minimum;
        std::vector<std::int64_t> system;
        std::string expected;  // "none", "offer" or the error's description
    };
    const std::vector<Case> cases = {
        {"same build", 57, std::nullopt, {26, 0, 1}, "none"},
        {"newer build on the host", 58, std::nullopt, {26, 0, 1}, "none"},
        {"build 0 takes any", 0, std::nullopt, {26, 0, 1}, "offer"},
        {"26 on 26.0.1", 56, "26", {26, 0, 1}, "offer"},
        {"26.1 on 26.0.1", 56, "26.1", {26, 0, 1}, "update needs macOS 26.1 or later"},
        {"26.0.0.1 on 26.0.0", 56, "26.0.0.1", {26, 0, 0}, "update needs macOS 26.0.0.1 or later"},
        {"26.x reads as 26.0", 56, "26.x", {26, 0, 0}, "offer"},
        {"27 on 26.4", 56, "27", {26, 4, 0}, "update needs macOS 27 or later"},
    };
    for (const auto& c : cases) {
        // Each row starts from a fresh copy, so one row's minimum can't carry over into the next.
        auto m = base;
        m.minimumSystemVersion = c.minimum;
        host.serve(updaterManifestJSON(m));
        std::vector<AppUpdater::Progress> progress;
        auto result = host.updater(c.current, c.system)->checkNow([&](const AppUpdater::Progress& p) { progress.push_back(p); });
        // The result has two levels: an error if the check failed, then an optional that is empty
        // when there is nothing to offer.
        const std::string got = !result ? result.error().describe() : (*result ? "offer" : "none");
        EXPECT_EQ(got, c.expected) << c.name;
        if (c.expected == "none") {
            // This must be an ASSERT because the next line indexes the second report. An
            // up-to-date check makes exactly two reports, and the last carries the running build:
            // with 58 running and 57 advertised it says 58.
            ASSERT_EQ(progress.size(), 2u) << c.name;
            EXPECT_EQ(std::get<AppUpdater::UpToDate>(progress[1]).build, c.current) << c.name;
        }
        if (c.expected == "offer") {
            // The whole manifest must survive the trip through JSON, including the minimum as
            // written: "26.x" comes back as "26.x" and not as the 26.0 it is compared as.
            EXPECT_EQ(**result, m) << c.name;
        }
    }
}

TEST(AppUpdater, TheRunningSystemIsTheDesktops) {
    // The version the update check compares with is the one the untested-system warning reads.
    platform::testkit::TestEnvironment test;
    DistHost host;
    Manifest m{"2.0", 57, "Marlow.zip", host.server.url("/Marlow.zip"), "ab", 10, "26.1"};
    host.serve(updaterManifestJSON(m));
    // The 15.7.3 row guards the order of comparison: its minor 7 is above the required 1, but the
    // major 15 is below 26 and settles it first.
    for (auto [version, offered] : std::vector<std::pair<platform::Desktop::SystemVersion, bool>>{
             {{26, 0, 0}, false}, {{26, 1, 0}, true}, {{27, 0, 0}, true}, {{15, 7, 3}, false}}) {
        // The version has to be set before the updater below is made, because that one is built
        // without a system argument and so depends on the simulated desktop.
        test.world().setOperatingSystemVersion(version);
        EXPECT_EQ(AppUpdater::runningSystemVersion(), (std::vector<std::int64_t>{version.major, version.minor, version.patch}));
        auto result = std::make_shared<AppUpdater>(host.manifestURL(), 56, host.session)->checkNow();
        EXPECT_EQ(result.has_value(), offered) << version.major << "." << version.minor;
        if (!offered) {
            EXPECT_EQ(result.error().describe(), "update needs macOS 26.1 or later");
        }
    }
}

TEST(AppUpdater, ManifestFailures) {
    DistHost host;
    // The port goes into the payload addresses so that the "other scheme" row differs from the
    // manifest's origin in the scheme alone, and the "other host" row in the host name alone.
    const std::string port = std::to_string(host.server.port());
    auto appWith = [&](const std::string& url) {
        return updaterManifestJSON(Manifest{"2.0", 57, "Marlow.zip", url, "ab", 10, std::nullopt});
    };
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string expected;
    };
    // The rows fall in the order a check can fail: HTTP status, JSON shape, missing app section,
    // then the payload address. An address that doesn't parse gives "bad url"; one that parses but
    // has another origin gives "served from". The text names only the host, so a scheme mismatch
    // shows the same host twice, and an address with no host reads as "another host".
    const std::vector<Case> cases = {
        {"HTTP 500", "{}", 500, "manifest unavailable: HTTP 500"},
        {"not JSON", "<html>", 200, "manifest malformed: bad manifest json"},
        {"build as a string", R"({"app":{"version":"2","build":"57","file":"f","url":"u","sha256":"s","bytes":1}})", 200,
         "manifest malformed: bad manifest json"},
        {"build as a fraction", R"({"app":{"version":"2","build":57.5,"file":"f","url":"u","sha256":"s","bytes":1}})", 200,
         "manifest malformed: bad manifest json"},
        {"systemSupport without its list", R"({"systemSupport":{}})", 200, "manifest malformed: bad manifest json"},
        {"no app section", R"({"systemSupport":{"verifiedMajors":[26]},"other":1})", 200,
         "manifest malformed: manifest carries no app section"},
        {"other scheme", appWith("https://127.0.0.1:" + port + "/a.zip"), 200,
         "manifest malformed: payload is served from 127.0.0.1, not 127.0.0.1"},
        {"other host", appWith("http://localhost:" + port + "/a.zip"), 200,
         "manifest malformed: payload is served from localhost, not 127.0.0.1"},
        {"file URL", appWith("file:///tmp/Marlow.zip"), 200, "manifest malformed: payload is served from another host, not 127.0.0.1"},
        // A relative reference has no scheme of its own: refused as served from elsewhere, never
        // resolved against the manifest, whatever host it names.
        {"relative path", appWith("Marlow-2.5.0.zip"), 200, "manifest malformed: payload is served from another host, not 127.0.0.1"},
        {"absolute path", appWith("/dist/Marlow.zip"), 200, "manifest malformed: payload is served from another host, not 127.0.0.1"},
        {"network-path reference", appWith("//dist.example.com/Marlow.zip"), 200,
         "manifest malformed: payload is served from dist.example.com, not 127.0.0.1"},
        {"network-path reference to the manifest host", appWith("//u@127.0.0.1:" + port + "/a.zip"), 200,
         "manifest malformed: payload is served from 127.0.0.1, not 127.0.0.1"},
        {"no URL at all", appWith("Marlow 2.zip"), 200, "manifest malformed: bad url: Marlow 2.zip"},
        {"a malformed scheme", appWith("1x:Marlow.zip"), 200, "manifest malformed: bad url: 1x:Marlow.zip"},
        {"empty", appWith(""), 200, "manifest malformed: bad url: "},
    };
    for (const auto& c : cases) {
        host.serve(c.body, c.status);
        // The running build is 1, below the advertised 57, so no row can pass by ending early as
        // up to date.
        EXPECT_EQ(describedCheck(host.updater(1)->checkNow()), c.expected) << c.name;
    }
    // Extra members at any level are ignored; an absent minimum system reads as none.
    host.serve(R"({"app":{"version":"2","build":57,"file":"f","url":")" + host.server.url("/a.zip") +
               R"(","sha256":"s","bytes":1,"notes":"x"},"extra":{}})");
    auto offered = host.updater(1)->checkNow();
    // Both levels are checked before the next line dereferences them. The digest here is just "s"
    // and an offer still comes back, so the check doesn't vet the digest's form.
    ASSERT_TRUE(offered && *offered);
    EXPECT_FALSE((*offered)->minimumSystemVersion);
}

TEST(AppUpdater, RefusedOrInsecureManifest) {
    DistHost host;
    testsupport::ScopedEnv id("DEV_DIST_ACCESS_CLIENT_ID", "client");
    testsupport::ScopedEnv secret("DEV_DIST_ACCESS_CLIENT_SECRET", "secret");
    host.serve("{}", 403);
    // A 403 gets its own wording, unlike the 500 in ManifestFailures, which is reported by its
    // number. The client id and secret are both set here, so the refusal is reported this way even
    // when they are present.
    EXPECT_EQ(describedCheck(host.updater(1)->checkNow()),
              "manifest unavailable: refused by the distribution host \u2014 this build's access token is missing or rejected");
    // Plain http to another machine is never asked.
    AppUpdater remote(platform::URL::parse("http://updates.example/manifest.json").value(), 1, host.session);
    // The loopback host in the other tests is plain http too and is accepted. What is refused here
    // is plain http combined with a host that isn't this machine, and the address alone decides
    // it.
    EXPECT_EQ(describedCheck(remote.checkNow()), "manifest unavailable: manifest address is not https");
}

// A distribution kept on this machine: the manifest is read from disk and a file payload is copied.
TEST(AppUpdater, FileURLManifestsAndPayloadsAreReadFromDisk) {
    // The host supplies the signing key and the session, and its request log later shows that
    // nothing went over HTTP.
    DistHost host;
    testsupport::TempDir dist;
    // The space in the name makes the path go through URL escaping and back, so a payload opened
    // by its raw URL text would not be found.
    const auto zip = dist / "Marlow 57.zip";
    testsupport::zipFolder(zip, host.release());
    const auto bytes = platform::Files::read(zip).value();
    const Manifest published{"2.0", 57, "Marlow.zip", platform::URL::fileURL(zip)->string(),
                             platform::Crypto::hex(platform::Crypto::sha256(bytes)), static_cast<std::int64_t>(bytes.size()),
                             std::nullopt};
    dist.write("manifest.json", updaterManifestJSON(published));
    const auto manifestURL = platform::URL::fileURL(dist / "manifest.json").value();
    auto updater = std::make_shared<AppUpdater>(manifestURL, 56, host.session, std::vector<std::int64_t>{26, 0, 1});
    auto offered = updater->checkNow();
    ASSERT_TRUE(offered) << offered.error().describe();
    ASSERT_TRUE(*offered);
    EXPECT_EQ(**offered, published);

    // Copied, reported once as 1.0, and checksummed as a download is.
    testsupport::TempDir apps;
    std::vector<double> fractions;
    std::vector<std::string> reports;
    auto staged = updater->stageNow(published, apps.path(), [&](const AppUpdater::Progress& p) {
        if (auto d = std::get_if<AppUpdater::Downloading>(&p)) fractions.push_back(d->fraction);
        // typeid names are implementation-defined and may be mangled, so the checks below search
        // for the type's name inside the text instead of comparing for equality.
        reports.push_back(std::visit([](const auto& v) { return std::string(typeid(v).name()); }, p));
    });
    ASSERT_TRUE(staged) << staged.error().describe();
    EXPECT_EQ(fractions, std::vector<double>{1.0});
    // A successful staging makes three reports: one for the copy, one for verifying, one for the
    // staged result. The size is asserted first because the next line indexes into the list.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_NE(reports[1].find("Verifying"), std::string::npos);
    EXPECT_TRUE(fs::exists(staged->appURL / "Contents/MacOS/Marlow"));
    EXPECT_TRUE(fs::exists(zip));  // the published archive stays where it is
    EXPECT_EQ(host.server.requests().size(), 0u);

    auto wrongDigest = published;
    // 64 letters is the length of a SHA-256 digest in hex, so this fails as a mismatch and not for
    // its length.
    wrongDigest.sha256 = std::string(64, 'a');
    // A fresh folder is needed: the successful staging above left its unpack folder in apps, which
    // would count as a leftover in the checks below.
    testsupport::TempDir other;
    fractions.clear();
    auto mismatch = updater->stageNow(wrongDigest, other.path(), [&](const AppUpdater::Progress& p) {
        if (auto d = std::get_if<AppUpdater::Downloading>(&p)) fractions.push_back(d->fraction);
    });
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind, AppUpdater::UpdateError::Kind::checksumMismatch);
    // The copy still reports 1.0 before the failure, which shows that the digest is checked only
    // once the whole file has arrived.
    EXPECT_EQ(fractions, std::vector<double>{1.0});
    EXPECT_TRUE(stagingLeftovers(other.path()).empty());

    // A payload file that is gone: the file system's error, and nothing left behind.
    auto gone = published;
    gone.url = platform::URL::fileURL(dist / "gone.zip")->string();
    auto missing = updater->stageNow(gone, other.path());
    ASSERT_FALSE(missing);
    // A missing local payload is a file system error, while a missing local manifest, tested
    // below, is reported as manifestUnavailable. Callers can tell the two apart by kind.
    EXPECT_EQ(missing.error().kind, AppUpdater::UpdateError::Kind::fileSystem);
    EXPECT_TRUE(stagingLeftovers(other.path()).empty());
}

TEST(AppUpdater, FileURLManifestFailures) {
    DistHost host;
    testsupport::TempDir dist;
    auto updaterAt = [&](const fs::path& manifest) {
        return std::make_shared<AppUpdater>(platform::URL::fileURL(manifest).value(), 1, host.session,
                                            std::vector<std::int64_t>{26, 0, 1});
    };
    auto missing = updaterAt(dist / "manifest.json")->checkNow();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, AppUpdater::UpdateError::Kind::manifestUnavailable);
    // The expected text is taken from the standard error code, so the test doesn't hard-code
    // wording that differs between platforms.
    EXPECT_EQ(missing.error().describe(), "manifest unavailable: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
    dist.write("bad.json", "<html>");
    EXPECT_EQ(describedCheck(updaterAt(dist / "bad.json")->checkNow()), "manifest malformed: bad manifest json");
    // A file manifest never sends its payload to a host, nor a host's manifest to a file.
    dist.write("web.json", updaterManifestJSON(Manifest{"2.0", 57, "M.zip", host.server.url("/M.zip"), "ab", 1, std::nullopt}));
    // A file URL has no host name to quote, so the message falls back to "the manifest host".
    EXPECT_EQ(describedCheck(updaterAt(dist / "web.json")->checkNow()),
              "manifest malformed: payload is served from 127.0.0.1, not the manifest host");
    EXPECT_EQ(host.server.requests().size(), 0u);
}

TEST(AppUpdater, StagesAVerifiedBundleAndSweepsLeftovers) {
    DistHost host;
    auto manifest = host.publish(host.release());
    // Staging must accept an upper-case digest. The cast to unsigned char is required because
    // toupper is undefined for negative char values.
    for (auto& c : manifest.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    testsupport::TempDir apps;
    // These leftovers carry build 56 while 57 is being staged, so the sweep can't be tied to the
    // build in hand. One is a file and the other a folder with contents, so removal has to be
    // recursive.
    apps.write(".download-56-OLD.zip", "x");
    apps.write(".unpack-56-OLD/Marlow.app/x", "x");
    apps.write(".Marlow-rollback.app/Contents/x", "kept");
    std::vector<std::string> reports;
    auto staged = host.updater(56)->stageNow(manifest, apps.path(), [&](const AppUpdater::Progress& p) {
        reports.push_back(std::visit([](const auto& v) { return std::string(typeid(v).name()); }, p));
    });
    ASSERT_TRUE(staged) << staged.error().describe();
    EXPECT_EQ(staged->build, 57);
    EXPECT_EQ(staged->version, "2.0");
    EXPECT_TRUE(fs::exists(staged->appURL / "Contents/MacOS/Marlow"));
    EXPECT_EQ(staged->appURL.filename(), "Marlow.app");
    // Only the new unpack folder is left; the rollback copy stays.
    auto left = stagingLeftovers(apps.path());
    // One leftover means the downloaded archive was deleted too, since it would otherwise be
    // listed beside the unpack folder.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".unpack-57-"));
    // The staged app stays inside its unpack folder, beside the place it will be installed. That
    // folder must therefore survive until the install step has moved the app out.
    EXPECT_EQ(staged->appURL.parent_path(), apps / left[0]);
    EXPECT_TRUE(fs::exists(apps / ".Marlow-rollback.app/Contents/x"));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_NE(reports[0].find("Downloading"), std::string::npos);
    EXPECT_NE(reports[2].find("Staged"), std::string::npos);
    // The unpacked copy is still signed as it was.
    EXPECT_TRUE(AppUpdater::verifyCodeSignature(staged->appURL, staged->appURL, host.key.trusted()));
}

TEST(AppUpdater, StagingFailuresLeaveNothingBehind) {
    struct Case {
        const char* name;
        // Publishing is deferred to a function because each row gets its own host, made inside the
        // loop.
        std::function<Manifest(DistHost&)> publish;
        std::string expected;  // the description begins with this
    };
    const std::vector<Case> cases = {
        {"404", [](DistHost& h) { auto m = h.publish(h.release()); m.url = h.server.url("/missing.zip"); return m; },
         "download failed: HTTP 404"},
        {"checksum", [](DistHost& h) { auto m = h.publish(h.release()); m.sha256 = std::string(64, '0'); return m; },
         "checksum mismatch (expected 0000000000000000000000000000000000000000000000000000000000000000, got "},
        {"first .app without Contents/MacOS",
         [](DistHost& h) {
             // The release already holds a good Marlow.app. Adding A.app, which comes first by
             // name, shows that staging takes the first .app and fails on it instead of searching
             // on for a valid one.
             auto root = h.release();
             fs::create_directories(root / "A.app/Contents/Resources");
             return h.publish(root);
         },
         "unpack failed: A.app is not a valid app bundle"},
        {"no .app at the top",
         [](DistHost& h) {
             // The bundle ends up one folder down, at inner/Marlow.app, so the row passes only if
             // the search stays at the archive's top level.
             auto root = h.dir / "deeper";
             testsupport::makeBundle(root / "inner");
             return h.publish(root);
         },
         "unpack failed: archive contained no .app"},
        {"build 57x", [](DistHost& h) { return h.publish(h.release({.build = "57x"})); }, "payload is build 57x, manifest advertises 57"},
        {"no build", [](DistHost& h) { return h.publish(h.release({.build = std::nullopt})); },
         "payload is build unset, manifest advertises 57"},
        {"zip with ../x",
         [](DistHost& h) {
             auto zip = h.dir / "evil.zip";
             testsupport::writeZip(zip, {{"../x", testsupport::ZipEntry::Kind::file, "evil"}});
             auto bytes = platform::Files::read(zip).value();
             h.server.reply("GET", "/evil.zip", {200, bytes, "application/zip"});
             // The digest is right, so staging gets past the checksum and reaches the unpacking.
             // The stated size of 1 is far below the real one, yet the expected error is still the
             // one about the entry.
             return Manifest{"2.0", 57, "e", h.server.url("/evil.zip"), platform::Crypto::hex(platform::Crypto::sha256(bytes)), 1,
                             std::nullopt};
         },
         "unpack failed: entry ../x leaves the folder"},
    };
    for (const auto& c : cases) {
        DistHost host;
        auto manifest = c.publish(host);
        testsupport::TempDir parent;
        // This folder isn't created by the test, so staging is handed a target that does not exist
        // yet.
        const auto apps = parent / "Applications";
        auto staged = host.updater(56)->stageNow(manifest, apps);
        ASSERT_FALSE(staged) << c.name;
        EXPECT_TRUE(staged.error().describe().starts_with(c.expected)) << c.name << ": " << staged.error().describe();
        EXPECT_TRUE(stagingLeftovers(apps).empty()) << c.name;
        EXPECT_FALSE(fs::exists(parent / "x")) << c.name;
    }
}

TEST(AppUpdater, BuildCheckReadsTheBundlesOwnNumber) {
    testsupport::TempDir dir;
    // The build is compared as a number and not as text: "+57" equals 57, while the staging test
    // above shows "57x" being refused.
    EXPECT_TRUE(AppUpdater::verifyBuild(testsupport::makeBundle(dir / "a", {.build = "+57"}), 57));
    EXPECT_TRUE(AppUpdater::verifyBuild(testsupport::makeBundle(dir / "b", {.build = "57"}), 57));
    auto empty = AppUpdater::verifyBuild(testsupport::makeBundle(dir / "c", {.build = ""}), 57);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().got, "unset");
    // The two answers are independent: a wrong build takes back the offer but isn't treated as
    // permanent.
    EXPECT_FALSE(empty.error().isPermanent());
    EXPECT_TRUE(empty.error().withdrawsOffer());
}

TEST(AppUpdater, SignatureMustMatchTheRunningAppsSigner) {
    testsupport::TempDir dir;
    testsupport::TestKey ours, theirs;
    auto reference = testsupport::makeBundle(dir / "installed");
    ours.sign(reference);
    // A null key leaves the bundle unsigned. Each candidate needs its own folder because the
    // bundles share the name Marlow.app.
    auto candidate = [&](const std::string& folder, testsupport::BundleSpec spec, const testsupport::TestKey* key) {
        auto app = testsupport::makeBundle(dir / folder, spec);
        if (key) key->sign(app);
        return app;
    };
    // Both keys are trusted, so the "other team" row can fail only because its signer differs from
    // the reference's, not because the key is unknown.
    auto trusted = std::vector{ours.pair.publicKey, theirs.pair.publicKey};
    // This is the baseline: same signer, same identifier, signed reference. Each row below changes
    // one of these conditions or removes the app.
    EXPECT_TRUE(AppUpdater::verifyCodeSignature(candidate("good", {}, &ours), reference, trusted));
    struct Case {
        const char* name;
        fs::path app;
        fs::path reference;
        std::string text;
    };
    // Here the candidate is properly signed and the reference is not. Without a requirement to
    // compare against, the check fails instead of accepting the candidate.
    auto unsignedReference = testsupport::makeBundle(dir / "unsigned-ref");
    const std::vector<Case> cases = {
        {"unsigned", candidate("u", {}, nullptr), reference, "Marlow.app: not signed"},
        {"other team", candidate("o", {}, &theirs), reference, "Marlow.app is signed by another team"},
        {"other identifier", candidate("i", {.identifier = "com.other.App"}, &ours), reference, "Marlow.app has another identifier"},
        {"missing", dir / "none/Marlow.app", reference, "unreadable signature at Marlow.app"},
        {"unsigned running app", candidate("g2", {}, &ours), unsignedReference, "no designated requirement for Marlow.app"},
    };
    for (const auto& c : cases) {
        auto r = AppUpdater::verifyCodeSignature(c.app, c.reference, trusted);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, AppUpdater::UpdateError::Kind::signatureRejected) << c.name;
        EXPECT_NE(r.error().describe().find(c.text), std::string::npos) << c.name << ": " << r.error().describe();
    }
}

TEST(AppUpdater, InstallSwapsAndKeepsTheBackupOnlyWhenNamed) {
    testsupport::TempDir dir;
    auto installed = testsupport::makeBundle(dir.path(), {.build = "56"});
    // The path follows the layout staging leaves behind: an unpack folder next to the installed
    // app.
    auto staged = testsupport::makeBundle(dir / ".unpack-57-X", {.build = "57"});
    auto result = AppUpdater::installStaged(staged, installed, std::string(".Marlow-rollback.app"));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, installed);
    EXPECT_EQ(AppUpdater::bundleBuild(platform::Bundle::at(installed).value()), 57);
    EXPECT_EQ(AppUpdater::bundleBuild(platform::Bundle::at(dir / ".Marlow-rollback.app").value()), 56);
    // The staged copy is moved into place and not duplicated, so its old path must be gone.
    EXPECT_FALSE(fs::exists(staged));

    auto next = testsupport::makeBundle(dir / ".unpack-58-X", {.build = "58"});
    // With no backup name the replaced bundle is discarded. The 56 saved by the first install must
    // not be overwritten by the outgoing 57.
    ASSERT_TRUE(AppUpdater::installStaged(next, installed, std::nullopt));
    EXPECT_EQ(AppUpdater::bundleBuild(platform::Bundle::at(installed).value()), 58);
    EXPECT_FALSE(fs::exists(next));
    // The earlier backup is untouched; the replaced 57 is gone.
    EXPECT_EQ(AppUpdater::bundleBuild(platform::Bundle::at(dir / ".Marlow-rollback.app").value()), 56);

    testsupport::TempDir empty;
    auto fresh = testsupport::makeBundle(empty / ".unpack-1-X");
    // Nothing is installed here yet, so the call is a plain first install. A backup name is given,
    // but with no old bundle to keep, no backup appears.
    ASSERT_TRUE(AppUpdater::installStaged(fresh, empty / "Marlow.app", std::string(".Marlow-rollback.app")));
    EXPECT_TRUE(fs::exists(empty / "Marlow.app/Contents/Info.plist"));
    EXPECT_FALSE(fs::exists(empty / ".Marlow-rollback.app"));
}

TEST(AppUpdater, SystemVersionComparison) {
    EXPECT_TRUE(AppUpdater::systemMeets("", {26, 0, 0}));
    EXPECT_TRUE(AppUpdater::systemMeets("..", {26, 0, 0}));
    // An empty part counts as 0, so "26..0" compares as 26.0.0 and is met exactly.
    EXPECT_TRUE(AppUpdater::systemMeets("26..0", {26, 0, 0}));
    EXPECT_FALSE(AppUpdater::systemMeets("26.0.1", {26, 0, 0}));
    // The first differing part decides: 25 is below 26, so the nines after it, and the fourth part
    // the system doesn't have, make no difference.
    EXPECT_TRUE(AppUpdater::systemMeets("25.9.9.9", {26, 0, 0}));
}

}  // namespace app_updater_tests
