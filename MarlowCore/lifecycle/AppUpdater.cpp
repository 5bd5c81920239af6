/*
 * Finds, downloads and installs an update of the app bundle. A check reads the manifest, compares
 * its build with the running one and returns an offer, nothing, or an error; staging then
 * downloads the payload, compares its digest, unpacks it and confirms its build number. Both run
 * on one serial executor per updater and post their result to the caller's runner, while progress
 * callbacks run on the executor itself. The signature check and the final swap are separate static
 * steps that staging does not call, so the caller has to run them in order on the staged bundle.
 * Failures travel as an error value with a kind, not as exceptions.
 */
#include "MarlowCore/lifecycle/AppUpdater.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "MarlowCore/InstallSupport.hpp"
#include "MarlowCore/masking/DistAccess.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/linux/Archive.hpp"
#include "platform/linux/CodeSignature.hpp"

namespace marlow::lifecycle {

namespace fs = std::filesystem;

namespace {

using Error = AppUpdater::UpdateError;
using Kind = AppUpdater::UpdateError::Kind;

// Leaves the got and expected fields blank; checksumMismatch and buildMismatch need them and are
// built by hand where they arise.
Error updateError(Kind kind, std::string text) { return Error{kind, std::move(text), "", 0}; }

Error fileSystemError(const std::error_code& ec) { return updateError(Kind::fileSystem, ec.message()); }

// Service addresses are https, or plain http to this machine only.
bool isServiceScheme(const platform::URL& url) {
    // Plain http passes for a loopback host alone, so a manifest server on the same machine works
    // without a certificate.
    return url.scheme() == "https" || (url.scheme() == "http" && url.hasLoopbackHost());
}

// A file of this machine ("file:///…"), read from disk instead of fetched.
bool isLocalFile(const platform::URL& url) { return url.isFileURL() && !url.hasHost(); }

// Touches A to Z and leaves other bytes as they are, so the result does not depend on the locale.
std::string asciiLower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A JSON integer within the signed 64-bit range (a fraction or a string is not one).
// A payload URL written as a relative reference (no scheme; its first segment holds no ":"):
// the host of a network-path reference ("//host/path"), none for any other ("Marlow.zip"). Not a
// relative reference, or not printable ASCII without spaces: none at all.
std::optional<std::optional<std::string>> relativePayloadHost(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
    const auto firstSegmentEnd = text.find_first_of("/?#");
    if (text.substr(0, firstSegmentEnd).find(':') != std::string_view::npos) return std::nullopt;
    if (!text.starts_with("//")) return std::optional<std::string>();
    std::string_view authority = text.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // User information ends at the last "@", so "user@host" leaves "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (host.starts_with("[")) {
        // An IPv6 literal holds colons of its own, so it is cut at the bracket and not at the
        // first colon: "[::1]:8080" has "]" at index 4 and yields the three characters "::1".
        // Without a closing bracket the whole rest is taken.
        host = host.substr(1, host.find(']') == std::string_view::npos ? std::string_view::npos : host.find(']') - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty()) return std::optional<std::string>();
    return std::optional<std::string>(asciiLower(std::string(host)));
}

std::optional<std::int64_t> jsonInt64(const nlohmann::json& value) {
    // The JSON library stores a non-negative literal as unsigned and also reports it as an
    // integer, hence the two branches: -3 is taken here, 42 below. 9223372036854775808 is one
    // above INT64_MAX and gives no value, as does 1.0, which is stored as a float.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return std::nullopt;
}

std::optional<AppUpdater::Manifest> decodeApp(const nlohmann::json& app) {
    if (!app.is_object()) return std::nullopt;
    AppUpdater::Manifest m;
    // Both helpers return false for a missing key as well as for a wrong type, so the caller
    // treats the two alike.
    auto text = [&](const char* key, std::string& out) {
        auto it = app.find(key);
        if (it == app.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    auto integer = [&](const char* key, std::int64_t& out) {
        auto it = app.find(key);
        if (it == app.end()) return false;
        auto v = jsonInt64(*it);
        if (!v) return false;
        out = *v;
        return true;
    };
    // All six fields are required; one missing or mistyped field refuses the whole app section
    // rather than leaving a half-filled manifest.
    if (!text("version", m.version) || !integer("build", m.build) || !text("file", m.file) || !text("url", m.url) ||
        !text("sha256", m.sha256) || !integer("bytes", m.bytes))
        return std::nullopt;
    // The one optional field: absent and null both mean no system requirement, but a value of
    // another type, such as the number 14, refuses the section, so a requirement that cannot be
    // read is not taken for none.
    if (auto it = app.find("minimumSystemVersion"); it != app.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        m.minimumSystemVersion = it->get<std::string>();
    }
    return m;
}

// Lets the callers report progress without testing for an empty std::function, which would throw
// when called.
AppUpdater::ProgressCallback orIgnore(const AppUpdater::ProgressCallback& callback) {
    return callback ? callback : [](const AppUpdater::Progress&) {};
}

}  // namespace

// What text holds depends on the kind: a message for most, the required version for
// incompatibleSystem, the expected digest for checksumMismatch. buildMismatch ignores it and uses
// got and expected.
std::string AppUpdater::UpdateError::describe() const {
    switch (kind) {
    case Kind::manifestUnavailable: return "manifest unavailable: " + text;
    case Kind::manifestMalformed: return "manifest malformed: " + text;
    case Kind::checksumMismatch: return "checksum mismatch (expected " + text + ", got " + got + ")";
    case Kind::downloadFailed: return "download failed: " + text;
    case Kind::unpackFailed: return "unpack failed: " + text;
    case Kind::incompatibleSystem: return "update needs macOS " + text + " or later";
    case Kind::signatureRejected: return "code signature rejected: " + text;
    case Kind::doesNotLaunch: return "update does not start: " + text;
    case Kind::buildMismatch: return "payload is build " + got + ", manifest advertises " + std::to_string(expected);
    case Kind::fileSystem: return text;
    }
    // Reached only if kind holds a value that no case names; leaving out a default label lets
    // compilers warn when a new kind has no case.
    return text;
}

// Sections that are absent or null stay empty in the result, but a section that is present and
// malformed refuses the whole document. Unknown keys are ignored, so a manifest may gain new ones.
std::optional<DistManifest> DistManifest::decode(std::string_view json) {
    // The last argument turns exceptions off; a syntax error comes back as a discarded value,
    // tested on the next line.
    nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    DistManifest out;
    if (auto it = doc.find("app"); it != doc.end() && !it->is_null()) {
        out.app = decodeApp(*it);
        if (!out.app) return std::nullopt;
    }
    if (auto it = doc.find("systemSupport"); it != doc.end() && !it->is_null()) {
        if (!it->is_object()) return std::nullopt;
        auto majors = it->find("verifiedMajors");
        if (majors == it->end() || !majors->is_array()) return std::nullopt;
        std::vector<std::int64_t> list;
        for (const auto& m : *majors) {
            auto v = jsonInt64(m);
            // One entry that is not an integer refuses the list, so verifiedMajors is either
            // complete or not set.
            if (!v) return std::nullopt;
            list.push_back(*v);
        }
        out.verifiedMajors = std::move(list);
    }
    return out;
}

std::vector<std::int64_t> AppUpdater::runningSystemVersion() {
    const auto version = platform::Desktop::current()->operatingSystemVersion();
    return {version.major, version.minor, version.patch};
}

// Without a session or a system version the updater falls back to the shared session and the
// version of the running desktop; passing them in replaces both. The object must be owned by a
// shared_ptr, because check and downloadAndStage call shared_from_this.
AppUpdater::AppUpdater(platform::URL manifestURL, std::int64_t currentBuild, std::shared_ptr<platform::HttpSession> session,
                       std::optional<std::vector<std::int64_t>> systemVersion)
    : manifestURL_(std::move(manifestURL)),
      currentBuild_(currentBuild),
      session_(session ? std::move(session) : defaultSession()),
      systemVersion_(systemVersion ? std::move(*systemVersion) : runningSystemVersion()),
      executor_(std::make_shared<platform::SerialExecutor>("updater")) {}

AppUpdater::~AppUpdater() = default;

std::shared_ptr<platform::HttpSession> AppUpdater::defaultSession() {
    // A function-local static is initialised once even when threads race to it, so updaters
    // created without a session share this one.
    static const std::shared_ptr<platform::HttpSession> session = [] {
        platform::HttpSessionConfiguration configuration;
        return std::make_shared<platform::HttpSession>(masking::DistAccess::configure(std::move(configuration)));
    }();
    return session;
}

void AppUpdater::check(std::shared_ptr<platform::TaskRunner> replyRunner, ProgressCallback onProgress,
                       std::function<void(CheckResult)> completion) {
    // The task holds a strong reference, so the updater outlives its caller's pointer until the
    // work is done. replyRunner must not be null: it is used without a test, whereas an empty
    // completion is tolerated.
    executor_->post([self = shared_from_this(), replyRunner = std::move(replyRunner), onProgress = std::move(onProgress),
                     completion = std::move(completion)]() mutable {
        auto result = self->checkNow(onProgress);
        replyRunner->post([completion = std::move(completion), result = std::move(result)]() mutable {
            if (completion) completion(std::move(result));
        });
    });
}

void AppUpdater::downloadAndStage(Manifest manifest, fs::path stagingRoot, std::shared_ptr<platform::TaskRunner> replyRunner,
                                  ProgressCallback onProgress, std::function<void(StageResult)> completion) {
    // Uses the same serial executor as check, so one updater does not check and stage at the same
    // time. The manifest and root are moved into the task because stageNow takes them by
    // reference.
    executor_->post([self = shared_from_this(), manifest = std::move(manifest), stagingRoot = std::move(stagingRoot),
                     replyRunner = std::move(replyRunner), onProgress = std::move(onProgress),
                     completion = std::move(completion)]() mutable {
        auto result = self->stageNow(manifest, stagingRoot, onProgress);
        replyRunner->post([completion = std::move(completion), result = std::move(result)]() mutable {
            if (completion) completion(std::move(result));
        });
    });
}

std::expected<AppUpdater::Manifest, Error> AppUpdater::fetchManifest() const {
    std::string body;
    // A file manifest is read directly and skips the scheme, refusal and status tests, which
    // concern HTTP alone.
    if (isLocalFile(manifestURL_)) {
        auto bytes = platform::Files::read(manifestURL_.filePath());
        if (!bytes) return std::unexpected(updateError(Kind::manifestUnavailable, bytes.error().message()));
        body = std::move(*bytes);
    } else {
        if (!isServiceScheme(manifestURL_))
            return std::unexpected(updateError(Kind::manifestUnavailable, "manifest address is not https"));
        platform::HttpRequest request(manifestURL_);
        request.timeout = platform::Seconds(60.0);
        const auto result = session_->perform(request);
        if (!result) return std::unexpected(updateError(Kind::manifestUnavailable, result.error().describe()));
        // Asked before the status test, so a refusal is reported in its own words and not as a
        // bare HTTP status.
        if (masking::DistAccess::isRefusal(manifestURL_, result, masking::DistAccess::credentialsConfigured()))
            return std::unexpected(updateError(Kind::manifestUnavailable, masking::DistAccess::refusedDescription));
        if (result->status < 200 || result->status > 299)
            return std::unexpected(updateError(Kind::manifestUnavailable, "HTTP " + std::to_string(result->status)));
        body = result->body;
    }
    auto document = DistManifest::decode(body);
    if (!document) return std::unexpected(updateError(Kind::manifestMalformed, "bad manifest json"));
    // A document without an app section decodes correctly, but there is nothing in it to compare
    // builds with, so here it is an error.
    if (!document->app) return std::unexpected(updateError(Kind::manifestMalformed, "manifest carries no app section"));
    return *document->app;
}

// Three outcomes: a manifest is an offer, an empty optional means up to date, and an error means
// the check failed or the offer cannot be used.
AppUpdater::CheckResult AppUpdater::checkNow(const ProgressCallback& onProgress) const {
    const auto report = orIgnore(onProgress);
    report(Checking{});
    auto manifest = fetchManifest();
    if (!manifest) return std::unexpected(manifest.error());
    // Compared first, so a user who is already current gets no complaint about system version or
    // payload address. With build 120 running, manifest builds 119 and 120 both end here and 121
    // goes on.
    if (currentBuild_ >= manifest->build) {
        report(UpToDate{currentBuild_});
        return std::optional<Manifest>();
    }
    if (manifest->minimumSystemVersion && !systemMeets(*manifest->minimumSystemVersion, systemVersion_))
        return std::unexpected(updateError(Kind::incompatibleSystem, *manifest->minimumSystemVersion));
    if (auto ok = assertPayloadIsOnTheManifestHost(*manifest); !ok) return std::unexpected(ok.error());
    return std::optional<Manifest>(*manifest);
}

std::expected<void, Error> AppUpdater::assertPayloadIsOnTheManifestHost(const Manifest& manifest) const {
    // Used in the error text alone; a file manifest may have no host to name.
    const std::string ours = manifestURL_.hasHost() ? manifestURL_.host() : "the manifest host";
    auto servedElsewhere = [&](const std::optional<std::string>& theirs) {
        return std::unexpected(
            updateError(Kind::manifestMalformed, "payload is served from " + theirs.value_or("another host") + ", not " + ours));
    };
    auto payload = platform::URL::parse(manifest.url);
    if (!payload) {
        // A relative reference has no scheme of its own, so it never comes from the manifest's
        // scheme and host; it is refused as coming from elsewhere, never resolved.
        if (auto relativeHost = relativePayloadHost(manifest.url)) return servedElsewhere(*relativeHost);
        return std::unexpected(updateError(Kind::manifestMalformed, "bad url: " + manifest.url));
    }
    // Hosts compare as given, two missing ones alike; so a file payload comes only with a file manifest.
    if (payload->host() != manifestURL_.host() || payload->scheme() != manifestURL_.scheme())
        return servedElsewhere(payload->hasHost() ? std::optional<std::string>(payload->host()) : std::nullopt);
    // The same rule as for the manifest's own address: a file on this machine, https, or http to
    // this machine only.
    if (!(isLocalFile(*payload) || isServiceScheme(*payload)) || payload->hasUserInfo())
        return std::unexpected(updateError(Kind::manifestMalformed, "bad url: " + manifest.url));
    return {};
}

// Leaves the file at destination on success. On failure it does not remove a partly written one;
// stageNow does that through its fail helper. Progress is reported once, as 1.0 at the end, not in
// steps.
std::expected<void, Error> AppUpdater::download(const std::string& url, const fs::path& destination,
                                                const std::function<void(double)>& onProgress) const {
    (void)platform::Files::removeItem(destination);
    auto parsed = platform::URL::parse(url);
    if (!parsed) return std::unexpected(updateError(Kind::downloadFailed, "bad url: " + url));
    if (isLocalFile(*parsed)) {
        std::error_code ec;
        // Without options copy_file fails if the target exists, so the removal at the top of the
        // function is needed here.
        fs::copy_file(parsed->filePath(), destination, ec);
        if (ec) return std::unexpected(fileSystemError(ec));
        if (onProgress) onProgress(1.0);
        return {};
    }
    platform::HttpRequest request(*parsed);
    request.timeout = platform::Seconds(60.0);
    const auto result = session_->download(request, destination);
    if (!result) return std::unexpected(updateError(Kind::downloadFailed, result.error().describe()));
    if (masking::DistAccess::isRefusal(*parsed, result, masking::DistAccess::credentialsConfigured()))
        return std::unexpected(updateError(Kind::downloadFailed, masking::DistAccess::refusedDescription));
    if (result->status < 200 || result->status > 299)
        return std::unexpected(updateError(Kind::downloadFailed, "HTTP " + std::to_string(result->status)));
    if (onProgress) onProgress(1.0);
    return {};
}

// On success the returned path lies inside the ".unpack-" directory, which is left in place for
// the caller to install from. The manifest comes from the caller and need not be the one a check
// returned, so the address rule is applied again before any download.
AppUpdater::StageResult AppUpdater::stageNow(const Manifest& manifest, const fs::path& stagingRoot,
                                             const ProgressCallback& onProgress) const {
    const auto report = orIgnore(onProgress);
    if (auto made = platform::Files::createDirectories(stagingRoot); !made) return std::unexpected(fileSystemError(made.error()));
    // Removes what earlier attempts left, including a bundle that was staged but not yet
    // installed, since it lives under ".unpack-". Two stagings must therefore not share a root at
    // once, and a staged update has to be installed before the next staging begins.
    sweepPartials(stagingRoot);
    const std::string tag = std::to_string(manifest.build);
    if (!InstallSupport::isSafePathComponent(tag)) return std::unexpected(updateError(Kind::manifestUnavailable, "unsafe build tag"));
    // The prefixes must match isStagingLeftover, or an interrupted run would leave files that no
    // sweep finds. The random part keeps two attempts at one build apart.
    const fs::path archive = stagingRoot / (".download-" + tag + "-" + platform::Crypto::randomUUID() + ".zip");
    const fs::path unpack = stagingRoot / (".unpack-" + tag + "-" + platform::Crypto::randomUUID());

    // Every failure from here on goes through this helper, so neither the archive nor a
    // half-unpacked directory stays behind.
    auto fail = [&](Error error) -> StageResult {
        (void)platform::Files::removeItem(archive);
        (void)platform::Files::removeItem(unpack);
        return std::unexpected(std::move(error));
    };
    if (auto ok = assertPayloadIsOnTheManifestHost(manifest); !ok) return fail(ok.error());
    if (auto ok = download(manifest.url, archive, [&](double f) { report(Downloading{f}); }); !ok) return fail(ok.error());
    report(Verifying{});
    auto digest = InstallSupport::sha256(archive);
    if (!digest) return fail(fileSystemError(digest.error()));
    // The digest is compared before unpacking, so the unpacker sees only bytes that match the
    // manifest. The manifest may spell its digest in capitals; the computed one is compared as it
    // comes.
    if (asciiLower(manifest.sha256) != *digest) return fail(Error{Kind::checksumMismatch, manifest.sha256, *digest, 0});
    auto app = unpackApp(archive, unpack);
    if (!app) return fail(app.error());
    // Ties the bundle to the advertised number. If build 41 were installed under a manifest saying
    // 42, the next check by that build would compare 41 with 42 and offer the same update again.
    if (auto ok = verifyBuild(*app, manifest.build); !ok) return fail(ok.error());
    (void)platform::Files::removeItem(archive);
    report(Staged{manifest.version, manifest.build});
    return StagedUpdate{*app, manifest.version, manifest.build};
}

std::expected<fs::path, Error> AppUpdater::unpackApp(const fs::path& archive, const fs::path& into) {
    (void)platform::Files::removeItem(into);
    // Mode 0700 keeps other users of the machine out of the directory while the bundle waits
    // there.
    if (auto made = platform::Files::createDirectories(into, 0700); !made) return std::unexpected(fileSystemError(made.error()));
    if (auto unpacked = platform::Archive::unpackZip(archive, into); !unpacked)
        return std::unexpected(updateError(Kind::unpackFailed, unpacked.error()));
    // The listing is sorted so that "the first .app" does not depend on the file system's order.
    auto names = platform::Files::listDirectory(into).value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());
    // Looks at the top level of the archive only; a bundle nested in another folder is not found.
    // With "B.app" and "A.app" the sorted order picks "A.app".
    auto first = std::find_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".app"); });
    if (first == names.end()) return std::unexpected(updateError(Kind::unpackFailed, "archive contained no .app"));
    const fs::path app = into / *first;
    if (!platform::Files::exists(app / "Contents/MacOS"))
        return std::unexpected(updateError(Kind::unpackFailed, *first + " is not a valid app bundle"));
    return app;
}

void AppUpdater::sweepPartials(const fs::path& stagingRoot) {
    auto names = platform::Files::listDirectory(stagingRoot);
    // A root that cannot be listed is not an error here; there is simply nothing to sweep.
    if (!names) return;
    for (const auto& name : *names)
        if (isStagingLeftover(name)) (void)platform::Files::removeItem(stagingRoot / name);
}

bool AppUpdater::isStagingLeftover(const std::string& name) { return name.starts_with(".download-") || name.starts_with(".unpack-"); }

// A missing or non-numeric version counts as build 0, so any manifest with a positive build is
// newer than it.
std::int64_t AppUpdater::bundleBuild(const platform::Bundle& bundle) {
    auto v = bundle.infoString("CFBundleVersion");
    return v ? platform::Text::decimalInt64(*v).value_or(0) : 0;
}

std::int64_t AppUpdater::bundleBuild() { return bundleBuild(platform::Bundle::main()); }

// Compares versions part by part as numbers, not as text: "14.2" against 14.10.0 is met because 10
// is greater than 2, though "14.10" sorts before "14.2" as text.
bool AppUpdater::systemMeets(const std::string& required, const std::vector<std::int64_t>& running) {
    std::vector<std::int64_t> wanted;
    // Empty pieces are dropped and a part that is not a number counts as 0.
    for (auto part : platform::Text::components(required, ".", platform::Text::EmptyPieces::omit))
        wanted.push_back(platform::Text::decimalInt64(part).value_or(0));
    // The shorter list is padded with zeros, so "14" means 14.0.0 and is met by 14.0.0 itself.
    const std::size_t length = std::max({wanted.size(), running.size(), std::size_t(3)});
    for (std::size_t i = 0; i < length; ++i) {
        const std::int64_t have = i < running.size() ? running[i] : 0;
        const std::int64_t need = i < wanted.size() ? wanted[i] : 0;
        // The first difference decides: "15" against 14.6.1 fails at 14 versus 15, and the later
        // parts are not looked at.
        if (have != need) return have > need;
    }
    return true;
}

std::expected<void, Error> AppUpdater::verifyBuild(const fs::path& bundle, std::int64_t expected) {
    // Stands in the error message when the bundle cannot be read or has no version; it does not
    // parse as a number, so it cannot equal the expected build.
    std::string found = "unset";
    if (auto info = platform::Bundle::at(bundle))
        if (auto v = info->infoString("CFBundleVersion"); v && !v->empty()) found = *v;
    // An empty optional compares unequal to any number, so a version that fails to parse is a
    // mismatch.
    if (platform::Text::decimalInt64(found) == expected) return {};
    return std::unexpected(Error{Kind::buildMismatch, "", found, expected});
}

std::expected<void, Error> AppUpdater::verifyCodeSignature(const fs::path& candidate, const fs::path& reference) {
    return verifyCodeSignature(candidate, reference, platform::CodeSignature::pinnedKeys());
}

// The reference bundle is checked first, because its key and identifier are what the candidate is
// measured against. If the reference itself does not pass, the candidate is rejected too.
std::expected<void, Error> AppUpdater::verifyCodeSignature(const fs::path& candidate, const fs::path& reference,
                                                           std::span<const platform::CodeSignature::PublicKey> trusted) {
    auto rejected = [](std::string text) { return std::unexpected(updateError(Kind::signatureRejected, std::move(text))); };
    const std::string referenceName = reference.filename().string();
    const std::string candidateName = candidate.filename().string();
    if (!platform::Files::exists(reference)) return rejected("unreadable signature at " + referenceName + " (no such bundle)");
    // The running app's requirement is its own signature: signer and identifier.
    auto requirement = platform::CodeSignature::check(reference, trusted);
    if (!requirement) return rejected("no designated requirement for " + referenceName + " (" + requirement.error() + ")");
    if (!platform::Files::exists(candidate)) return rejected("unreadable signature at " + candidateName + " (no such bundle)");
    auto identity = platform::CodeSignature::check(candidate, trusted);
    if (!identity) return rejected(candidateName + ": " + identity.error());
    // Being signed by some trusted key is not enough: with two keys in the trusted set, a
    // candidate signed with the second is refused when the reference carries the first.
    if (identity->keyID != requirement->keyID) return rejected(candidateName + " is signed by another team");
    // Stops a different app signed with the same key from taking this one's place.
    if (identity->identifier != requirement->identifier) return rejected(candidateName + " has another identifier");
    return {};
}

// On success the staged bundle has been moved to the installed path, which is returned. The moves
// are renames, which do not copy across file systems, so the staging root must be on the same one
// as the installed bundle.
std::expected<fs::path, std::error_code> AppUpdater::installStaged(const fs::path& staged, const fs::path& installed,
                                                                   const std::optional<std::string>& backupName) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link at the installed path counts as
    // something to be replaced.
    if (!fs::exists(fs::symlink_status(installed, ec))) {
        fs::rename(staged, installed, ec);
        if (ec) return std::unexpected(ec);
        return installed;
    }
    const std::optional<fs::path> backup =
        backupName ? std::optional(installed.parent_path() / *backupName) : std::nullopt;
    // An earlier rollback copy has to go first, since a directory cannot be renamed onto one that
    // is not empty.
    if (backup) (void)platform::Files::removeItem(*backup);
    // One atomic step puts the new bundle in place; the old one lands where the staged one was.
    if (auto swapped = platform::Files::exchangeItems(staged, installed); swapped) {
        // After the exchange the path named staged holds the old bundle, so this deletes the
        // previous version, not the new one.
        if (!backup) {
            (void)platform::Files::removeItem(staged);
            return installed;
        }
        fs::rename(staged, *backup, ec);
        if (ec) {
            // Without its rollback copy the new build must not stay: put the old one back.
            (void)platform::Files::exchangeItems(staged, installed);
            return std::unexpected(ec);
        }
        return installed;
    } else if (swapped.error() != std::errc::operation_not_supported) {
        // Only a file system that lacks the exchange operation goes on to the two renames below;
        // any other error ends the install with the old bundle in place.
        return std::unexpected(swapped.error());
    }
    // A file system without exchange: the old bundle moves aside first, then the new one in.
    const fs::path aside =
        backup.value_or(installed.parent_path() / ("." + installed.filename().string() + ".old-" + platform::Crypto::randomUUID()));
    // Between this rename and the next there is no bundle at the installed path. The aside name is
    // in the same directory, so both the move and its undo stay on one file system.
    fs::rename(installed, aside, ec);
    if (ec) return std::unexpected(ec);
    fs::rename(staged, installed, ec);
    if (ec) {
        // A separate error code for the undo, so the caller receives the reason the new bundle
        // could not be moved in.
        std::error_code undo;
        fs::rename(aside, installed, undo);
        return std::unexpected(ec);
    }
    // When a backup name was given, aside is that backup and stays as the rollback copy.
    if (!backup) (void)platform::Files::removeItem(aside);
    return installed;
}

}  // namespace marlow::lifecycle
