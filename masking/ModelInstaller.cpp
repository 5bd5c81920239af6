/*
 * Brings the pinned model release into the install root. ensureLatest posts a Run to the executor,
 * where begin sweeps leftovers, checks the pin, stops early when the model in place will do and
 * otherwise starts the download. downloaded compares the archive's digest and calls install, which
 * unpacks into a staging folder, checks the result, moves it into place and only then turns the
 * "current" link. Unfinished work in the root bears a ".download-", ".staging-" or ".current-"
 * name, by which a later sweep finds it. Run::finish posts the result, an Outcome or a Failure, to
 * the caller's runner.
 */
#include "masking/ModelInstaller.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <limits>

#include "masking/InstallSupport.hpp"
#include "masking/ModelStore.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/linux/Archive.hpp"

namespace Hushmark {

namespace fs = std::filesystem;
using Kind = ModelInstaller::InstallError::Kind;

namespace {

// Time since an item's last change after which sweepPartials takes it for abandoned. With too
// short a value, the sweep could delete an archive or staging folder that another process is still
// working on.
constexpr auto kSweepAge = std::chrono::seconds(900);
// The first limit is set on the request in download. The second takes effect only through
// defaultSessionConfiguration, so a session built from another configuration does not get it from
// here.
constexpr platform::Seconds kRequestTimeout{20.0};
constexpr platform::Seconds kResourceTimeout{900.0};
const fs::path kTar = "/usr/bin/tar";

// A Failure holds either an InstallError or a bare error code. This overload makes the first; the
// one below keeps the system's code as it is, and describe then returns that code's own message.
std::unexpected<ModelInstaller::Failure> failWith(Kind kind, std::string detail) {
    return std::unexpected(ModelInstaller::Failure(ModelInstaller::InstallError::make(kind, std::move(detail))));
}
std::unexpected<ModelInstaller::Failure> failWith(std::error_code error) {
    return std::unexpected(ModelInstaller::Failure(error));
}

// Hex digests compare without regard to case.
bool sameDigest(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // A pin written as "AB12" has to match the lower-case "ab12" that InstallSupport::sha256
    // returns.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Expects a status from symlink_status. One that followed a link would describe the target and let
// the link pass as a file or folder.
bool isRegularOrFolder(const fs::file_status& status) {
    return fs::is_regular_file(status) || fs::is_directory(status);
}

// A dangling link counts as existing, where fs::exists on the path itself would say no. A status
// that cannot be read counts as absent.
bool existsNoFollow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Clean-up must not replace the outcome being reported, so a failed removal is dropped.
void removeQuietly(const fs::path& path) { (void)platform::Files::removeItem(path); }

// Removes a folder when the scope ends, whatever the outcome.
struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
        if (!path.empty()) removeQuietly(path);
    }
};

// A file URL's path ("file:///a/b" or "file://localhost/a/b"), or none for any other address.
std::optional<fs::path> filePath(std::string_view source) {
    constexpr std::string_view scheme = "file://";
    if (source.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = source[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return std::nullopt;
    }
    std::string_view rest = source.substr(scheme.size());
    if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
    if (!rest.starts_with("/")) return std::nullopt;
    return fs::path(platform::PercentEncoding::decode(rest));
}

// Moves a file, copying when the two paths lie on different volumes.
std::expected<void, std::error_code> moveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return {};
    // Only a rename across volumes can be made good by copying; any other error goes back to the
    // caller with the source still in place.
    if (ec != std::errc::cross_device_link) return std::unexpected(ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        // A copy that broke off may have left part of the file, which must not be taken for the
        // whole.
        removeQuietly(to);
        return std::unexpected(ec);
    }
    removeQuietly(from);
    return {};
}

// A copy of a folder tree made of hard links to its files (same volume, no data copied).
std::expected<void, std::error_code> linkedCopy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directory(to, ec);
    if (ec) return std::unexpected(ec);
    // The walk reaches a folder before its contents, so the parent of each target exists by the
    // time something is put in it. The first error ends the loop and leaves a partial copy behind,
    // which the caller has to remove.
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / it->path().lexically_relative(from);
        const auto status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_directory(status)) fs::create_directory(target, ec);
        else fs::create_hard_link(it->path(), target, ec);
        if (ec) break;
    }
    if (ec) return std::unexpected(ec);
    return {};
}

// lstat gives a link's own date. A leftover ".current-" link must be judged by its own age, not by
// that of the release it points to, which may also be gone.
std::optional<platform::WallTime> itemModificationDate(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Half of factor times bytes, so factor 5 means 2.5 times and factor 3 means 1.5 times:
// 400,000,000 bytes give 1,000,000,000 and 600,000,000. The limit is tested by division because
// the product itself could overflow; beyond it the caller's own overflow value is returned. Sizes
// below 1 need no room.
std::int64_t saturatingMultiple(std::int64_t bytes, std::int64_t factor, std::int64_t overflow) {
    if (bytes < 1) return 0;
    if (bytes > std::numeric_limits<std::int64_t>::max() / factor) return overflow;
    return factor * bytes / 2;
}

}  // namespace

// --- Errors ----------------------------------------------------------------------------------------

std::string ModelInstaller::InstallError::describe() const {
    switch (kind) {
    case Kind::offline: return "offline: " + detail;
    case Kind::invalidPin: return "invalid model pin: " + detail;
    case Kind::checksumMismatch: return "checksum mismatch (expected " + expected + ", got " + got + ")";
    case Kind::downloadFailed: return "download failed: " + detail;
    case Kind::unpackFailed: return "unpack failed: " + detail;
    case Kind::outOfSpace: return "out of space: " + detail;
    case Kind::storeUnwritable: return "model store unwritable: " + detail;
    }
    return detail;
}

// The bare kind, without the detail text or the digests that describe adds.
std::string_view ModelInstaller::InstallError::name() const {
    switch (kind) {
    case Kind::offline: return "offline";
    case Kind::invalidPin: return "invalidPin";
    case Kind::checksumMismatch: return "checksumMismatch";
    case Kind::downloadFailed: return "downloadFailed";
    case Kind::unpackFailed: return "unpackFailed";
    case Kind::outOfSpace: return "outOfSpace";
    case Kind::storeUnwritable: return "storeUnwritable";
    }
    return "unknown";
}

std::string ModelInstaller::describe(const Failure& failure) {
    if (const auto* own = std::get_if<InstallError>(&failure)) return own->describe();
    return std::get<std::error_code>(failure).message();
}

bool ModelInstaller::isOfflineURLError(const platform::HttpError& error) {
    // The transport's kinds that mean the machine has no usable connection.
    return error.kind == platform::HttpError::Kind::networkConnectionLost;
}

// Comparing with std::errc goes through the error's category, so a code of the system category
// matches as well as a generic one.
bool ModelInstaller::isOutOfSpaceError(const std::error_code& error) {
    return error == std::errc::no_space_on_device;
}

bool ModelInstaller::isPermissionError(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

// Gives lack of room and lack of permission their own kinds, since they concern this machine and
// not the source. Whatever else went wrong counts as a failed download.
ModelInstaller::InstallError ModelInstaller::installError(const std::error_code& error) {
    if (isOutOfSpaceError(error)) return InstallError::make(Kind::outOfSpace, error.message());
    if (isPermissionError(error)) return InstallError::make(Kind::storeUnwritable, error.message());
    return InstallError::make(Kind::downloadFailed, error.message());
}

// Only a lost connection becomes offline; an unsupported URL, for one, ends as downloadFailed.
ModelInstaller::InstallError ModelInstaller::installError(const platform::HttpError& error) {
    if (isOfflineURLError(error)) return InstallError::make(Kind::offline, error.describe());
    return InstallError::make(Kind::downloadFailed, error.describe());
}

// --- Static helpers --------------------------------------------------------------------------------

const std::vector<std::string>& ModelInstaller::requiredModelFiles() { return ModelStore::requiredModelFiles(); }

// Looks at presence only, not content; the digests are compared during an install. A file whose
// status cannot be read counts as missing.
bool ModelInstaller::isCompleteModelDir(const fs::path& folder) {
    std::error_code ec;
    for (const std::string& file : requiredModelFiles())
        if (!fs::exists(folder / file, ec)) return false;
    return true;
}

bool ModelInstaller::isSafePathComponent(std::string_view component) {
    return InstallSupport::isSafePathComponent(component);
}

std::int64_t ModelInstaller::requiredFreeBytes(std::int64_t archiveBytes) {
    return saturatingMultiple(archiveBytes, 5, std::numeric_limits<std::int64_t>::max() / 2);
}

std::int64_t ModelInstaller::unpackFreeBytes(std::int64_t archiveBytes) {
    return saturatingMultiple(archiveBytes, 3, std::numeric_limits<std::int64_t>::max());
}

std::optional<std::int64_t> ModelInstaller::availableBytes(const fs::path& path, bool /*purgeableCounts*/) {
    // This machine has no purgeable space: both figures are the bytes free to this user.
    auto free = platform::Files::freeSpace(path);
    if (!free) return std::nullopt;
    // The figure is unsigned, so it is capped before the cast; a larger one would come out
    // negative and read as no room.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(*free, std::numeric_limits<std::int64_t>::max()));
}

std::expected<void, ModelInstaller::Failure> ModelInstaller::pointCurrent(std::string_view version, const fs::path& root,
                                                                          const Rename& rename) {
    // The version becomes the link's target, so a name such as "../x" would lead "current" out of
    // the root.
    if (!isSafePathComponent(version)) return failWith(Kind::storeUnwritable, "unsafe version component");
    const fs::path link = root / (".current-" + platform::Crypto::randomUUID());
    std::error_code ec;
    // The target is the bare folder name, resolved against the root the link lies in.
    // installedVersion reads this same text back and begin compares it with the pin, so it must
    // stay a plain version and not a full path.
    fs::create_symlink(fs::path(std::string(version)), link, ec);
    if (ec) return failWith(ec);
    // rename(2) replaces an existing link in one step.
    const fs::path current = root / "current";
    // The injected rename returns an error code, which is false on success, hence the negation;
    // ::rename returns 0 on success.
    const bool renamed = rename ? !rename(link, current) : ::rename(link.c_str(), current.c_str()) == 0;
    if (!renamed) {
        removeQuietly(link);
        return failWith(Kind::storeUnwritable, "could not update current symlink");
    }
    return {};
}

platform::HttpSessionConfiguration ModelInstaller::defaultSessionConfiguration() {
    platform::HttpSessionConfiguration configuration;
    configuration.resourceTimeout = kResourceTimeout;
    return configuration;
}

// --- The installer ---------------------------------------------------------------------------------

// One call of ensureLatest. Reports are made where they happen (the executor, and the session's
// worker for download fractions); the result is posted to the caller's runner.
struct ModelInstaller::Run {
    bool force = false;
    std::set<std::string> skipping;
    ProgressHandler onProgress;
    std::shared_ptr<platform::TaskRunner> replyRunner;
    Completion completion;
    fs::path archive;

    void report(const Progress& progress) const {
        if (onProgress) onProgress(progress);
    }
    // The completion is posted and not called here, so it runs on the caller's runner whichever
    // thread ended the run. It is copied because the method is const, and the lambda is mutable so
    // that the result can be moved out.
    void finish(Result result) const {
        if (!completion) return;
        replyRunner->post([completion = completion, result = std::move(result)]() mutable { completion(std::move(result)); });
    }
};

// Gives null without a session or an executor, so later code uses both unchecked. The object must
// be owned by a shared_ptr, because ensureLatest and begin call shared_from_this.
std::shared_ptr<ModelInstaller> ModelInstaller::make(ModelPin pin, fs::path installRoot,
                                                     std::shared_ptr<platform::HttpSession> session, Options options) {
    if (!session || !options.executor) return nullptr;
    return std::shared_ptr<ModelInstaller>(
        new ModelInstaller(std::move(pin), std::move(installRoot), std::move(session), std::move(options)));
}

// executor_ reads the member options_, as the parameter has been moved from by then. Members are
// initialized in the order of their declaration, so options_ has to be declared before executor_.
ModelInstaller::ModelInstaller(ModelPin pin, fs::path installRoot, std::shared_ptr<platform::HttpSession> session,
                               Options options)
    : pin_(std::move(pin)),
      installRoot_(std::move(installRoot)),
      session_(std::move(session)),
      options_(std::move(options)),
      executor_(options_.executor) {}

// Follows the link to the real folder, so a missing or dangling "current" gives none.
std::optional<fs::path> ModelInstaller::currentModelDir() const {
    std::error_code ec;
    auto resolved = fs::canonical(installRoot_ / "current", ec);
    if (ec) return std::nullopt;
    return resolved;
}

// The link's own text, not followed: it may name a folder that is gone, or a ".staging-" copy that
// replaceByLinkedCopy had to leave in use. Such a copy's name differs from the pinned version, so
// begin does not take the release as up to date.
std::optional<std::string> ModelInstaller::installedVersion() const {
    std::error_code ec;
    auto target = fs::read_symlink(installRoot_ / "current", ec);
    if (ec) return std::nullopt;
    return target.string();
}

std::optional<std::int64_t> ModelInstaller::space(const fs::path& path, bool purgeableCounts) const {
    return options_.availableBytes ? options_.availableBytes(path, purgeableCounts) : availableBytes(path, purgeableCounts);
}

// A path that cannot be looked up counts as lying on the same volume; hasRoomFor then tests the
// install root alone.
bool ModelInstaller::sameVolume(const fs::path& a, const fs::path& b) const {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return true;
    return sa.st_dev == sb.st_dev;
}

fs::path ModelInstaller::temporaryDirectory() const {
    return options_.temporaryDirectory ? *options_.temporaryDirectory : platform::Folders::temporary();
}

void ModelInstaller::ensureLatest(bool force, std::set<std::string> skipping, ProgressHandler onProgress,
                                  std::shared_ptr<platform::TaskRunner> replyRunner, Completion completion) {
    assert(replyRunner && "ensureLatest needs the runner its reports and result go to");
    auto run = std::make_shared<Run>();
    run->force = force;
    run->skipping = std::move(skipping);
    run->onProgress = std::move(onProgress);
    run->replyRunner = std::move(replyRunner);
    run->completion = std::move(completion);
    // The task holds both the installer and the run, so the caller may drop its own reference
    // while work is under way.
    executor_->post([self = shared_from_this(), run] { self->begin(run); });
}

void ModelInstaller::begin(const std::shared_ptr<Run>& run) {
    run->report(Progress::checking());
    // Done before the pin is checked, so old leftovers go even when the run ends early.
    sweepPartials();

    const std::string& v = pin_.version;
    // The version becomes part of file and folder names below, so it has to pass before any path
    // is built from it.
    if (!isSafePathComponent(v)) return run->finish(failWith(Kind::invalidPin, "unsafe version: " + v));
    const std::int64_t b = pin_.bytes;
    if (b < 1 || b >= maxPlausibleArchiveBytes)
        return run->finish(failWith(Kind::invalidPin, "implausible archive size: " + std::to_string(b)));

    const auto current = currentModelDir();
    // Both early exits below need a complete model. Without one, even a blocklisted release is
    // installed.
    const bool currentComplete = current && isCompleteModelDir(*current);
    // A blocklisted release is not installed over a working model, even when forced.
    if (run->skipping.contains(v) && currentComplete) {
        // Names the release in place, which may be another than the pinned one.
        run->report(Progress::upToDate(installedVersion().value_or(v)));
        return run->finish(Outcome{*current, false});
    }
    if (!run->force && installedVersion() == v && currentComplete) {
        run->report(Progress::upToDate(v));
        return run->finish(Outcome{*current, false});
    }

    // The root has to exist before the room check, which looks up its volume and free space.
    if (auto made = platform::Files::createDirectories(installRoot_); !made) return run->finish(failWith(made.error()));
    if (!hasRoomFor(b)) {
        // Dividing by 400'000 gives 2.5 times the size in MB, in step with requiredFreeBytes: an
        // archive of 200,000,000 bytes reads "needs ~500 MB, archive 200 MB".
        return run->finish(failWith(Kind::outOfSpace, "needs ~" + std::to_string(b / 400'000) + " MB, archive " +
                                                          std::to_string(b / 1'000'000) + " MB"));
    }

    // The random part keeps runs for the same version apart, and the prefix lets sweepPartials
    // find the file if this run is cut short.
    run->archive = installRoot_ / (".download-" + v + "-" + platform::Crypto::randomUUID() + ".tar.gz");
    ProgressHandler fractions = [run](const Progress& p) { run->report(p); };
    download(pin_.sourceURL, run->archive, b, fractions,
             [self = shared_from_this(), run](Step result) { self->downloaded(run, std::move(result)); });
}

void ModelInstaller::downloaded(const std::shared_ptr<Run>& run, Step result) {
    const std::int64_t b = pin_.bytes;
    if (!result) {
        Failure failure = result.error();
        // A full volume can show up as one of several transfer errors, so the free space is read
        // after the event: less than one archive size on either volume turns the failure into
        // outOfSpace. This must come before the partial archive is removed, which would give room
        // back and hide the cause.
        auto shortOf = [&](const fs::path& path) {
            auto free = space(path, false);
            return free && *free < b;
        };
        if (shortOf(temporaryDirectory()) || shortOf(installRoot_))
            failure = InstallError::make(Kind::outOfSpace, "volume filled during the download");
        removeQuietly(run->archive);
        return run->finish(std::unexpected(std::move(failure)));
    }

    // The steps sit in a lambda called on the spot, so each early return still reaches the removal
    // of the archive below.
    auto installed = [&]() -> Step {
        run->report(Progress::verifying());
        auto digest = InstallSupport::sha256(run->archive);
        if (!digest) return failWith(digest.error());
        if (!sameDigest(*digest, pin_.archiveSHA256))
            return std::unexpected(Failure(InstallError::checksumMismatch(pin_.archiveSHA256, *digest)));
        run->report(Progress::installing());
        return install(run->archive, b);
    }();
    removeQuietly(run->archive);
    if (!installed) return run->finish(std::unexpected(installed.error()));
    run->report(Progress::installed(pin_.version));
    run->finish(Outcome{installRoot_ / pin_.version, true});
}

// For a file address, done is called before this method returns, and progress is a single report
// of 1.0. For a web address, done is handed to the session along with executor_ and called once
// the transfer ends.
void ModelInstaller::download(const std::string& source, const fs::path& destination, std::int64_t expectedBytes,
                              const ProgressHandler& onProgress, std::function<void(Step)> done) {
    removeQuietly(destination);

    if (auto path = filePath(source)) {
        std::error_code ec;
        fs::copy_file(*path, destination, ec);
        if (ec) return done(failWith(ec));
        if (onProgress) onProgress(Progress::downloading(1.0));
        return done({});
    }

    auto url = platform::URL::parse(source);
    if (!url) return done(std::unexpected(Failure(installError(
                          platform::HttpError{platform::HttpError::Kind::unsupportedURL, "not a URL"}))));

    // The session writes the body straight into a file of the temporary folder; it becomes the
    // archive only once the whole reply has arrived with a success status.
    const fs::path temporary = temporaryDirectory();
    (void)platform::Files::createDirectories(temporary, 0700);
    const fs::path landed = temporary / ("hushmark-model-" + platform::Crypto::randomUUID() + ".tar.gz");

    platform::HttpRequest request(*url);
    request.timeout = kRequestTimeout;
    // The length announced by the server is preferred, with the pinned size as the fallback:
    // 50,000,000 bytes received of 200,000,000 report 0.25. The cap keeps the fraction at 1.0 when
    // more arrives than the pin foresaw.
    auto fractions = [onProgress, expectedBytes](std::uint64_t received, std::optional<std::uint64_t> expected) {
        const double total = expected && *expected > 0 ? static_cast<double>(*expected) : static_cast<double>(expectedBytes);
        if (!(total > 0) || !onProgress) return;
        onProgress(Progress::downloading(std::min(static_cast<double>(received) / total, 1.0)));
    };
    session_->startDownload(
        std::move(request), landed, std::move(fractions), executor_,
        [destination, landed, done = std::move(done)](platform::HttpResult result) {
            if (!result) {
                removeQuietly(landed);
                return done(std::unexpected(Failure(installError(result.error()))));
            }
            if (result->status < 200 || result->status > 299) {
                removeQuietly(landed);
                return done(failWith(Kind::downloadFailed, "HTTP " + std::to_string(result->status)));
            }
            // A transfer that reports success but left nothing behind is a failed download, not
            // a file-system fault of the move below.
            if (!existsNoFollow(landed)) return done(failWith(Kind::downloadFailed, "no file"));
            // The temporary folder may lie on another volume than the store, so this can be a full
            // copy and run out of room; installError gives that case its own kind.
            if (auto moved = moveFile(landed, destination); !moved) {
                removeQuietly(landed);
                return done(std::unexpected(Failure(installError(moved.error()))));
            }
            done({});
        });
}

bool ModelInstaller::hasRoomFor(std::int64_t b) const {
    if (b < 1) return true;
    const std::int64_t need = requiredFreeBytes(b);
    const fs::path temporary = temporaryDirectory();
    // A figure that cannot be had counts as enough room, so a failed query does not block an
    // install. For an archive of 200,000,000 bytes the root needs 500,000,000 free; a temporary
    // folder on a volume of its own needs another 200,000,000 there, for the download alone.
    const auto rootFree = space(installRoot_, true);
    const bool rootHasRoom = !rootFree || *rootFree >= need;
    if (sameVolume(temporary, installRoot_)) return rootHasRoom;
    const auto temporaryFree = space(temporary, true);
    return (!temporaryFree || *temporaryFree >= b) && rootHasRoom;
}

ModelInstaller::Step ModelInstaller::install(const fs::path& archive, std::int64_t archiveBytes) {
    const std::string& v = pin_.version;
    // Staging lies in the install root itself, so the finished folder can be renamed or swapped
    // into place without crossing volumes.
    const fs::path staging = installRoot_ / (".staging-" + v + "-" + platform::Crypto::randomUUID());
    removeQuietly(staging);
    if (auto made = platform::Files::createDirectories(staging); !made) return failWith(made.error());
    // Covers each return below. After a plain rename nothing is left under this name; after a swap
    // the replaced release lies here and is removed.
    RemoveOnExit removeStaging{staging};

    // An archive that cannot be unpacked on a volume short of room for it is reported as short of room.
    auto unpackFailure = [&](std::string text) {
        // The archive is already on disk, so only the 1.5 times of unpackFreeBytes is asked for:
        // 300 MB for an archive of 200 MB. Unknown free space leaves the failure as unpackFailed.
        const std::int64_t need = unpackFreeBytes(archiveBytes);
        if (auto free = space(installRoot_, false); free && *free < need)
            return failWith(Kind::outOfSpace, "unpack needs ~" + std::to_string(need / 1'000'000) + " MB");
        return failWith(Kind::unpackFailed, std::move(text));
    };

    // Only plain files and folders may come out of the archive: a link could lead tar, the loader
    // or a later step out of the staging folder. Refused here, before tar writes anything.
    if (auto members = platform::Archive::checkFilesAndFoldersOnly(archive); !members) {
        const auto& refusal = members.error();
        if (refusal.kind == platform::Archive::MemberRefusal::Kind::notFileOrFolder)
            return failWith(Kind::unpackFailed, "archive holds an item that is neither a file nor a folder: " + refusal.member);
        // tar would skip what it cannot read and unpack the rest unchecked.
        if (refusal.kind == platform::Archive::MemberRefusal::Kind::unreadable)
            return unpackFailure("archive cannot be read to its end: " + refusal.member);
        return failWith(Kind::unpackFailed, "archive member " + refusal.member + " leaves the staging folder");
    }

    // tar's diagnostics go to a file of their own; nothing of the archive is listed.
    const fs::path temporary = temporaryDirectory();
    (void)platform::Files::createDirectories(temporary, 0700);
    const fs::path diagnostics = temporary / ("hushmark-tar-" + platform::Crypto::randomUUID() + ".log");
    RemoveOnExit removeDiagnostics{diagnostics};
    platform::Process::SpawnOptions options;
    options.outputFile = diagnostics;
    // Nothing from our environment may add options to tar (TAR_OPTIONS) or choose its gzip.
    options.environment["TAR_OPTIONS"] = std::nullopt;
    options.environment["PATH"] = std::string("/usr/bin:/bin");
    // tar refuses absolute and ".." member names by default and never writes through a link it
    // has just unpacked; owners and modes from the archive are not restored.
    const std::vector<std::string> arguments{kTar.string(), "--no-same-owner", "--no-same-permissions", "-xzf",
                                             archive.string(), "-C", staging.string()};
    auto status = platform::Process::run(kTar, arguments, options);
    if (!status) return failWith(status.error());
    if (*status != 0) {
        // The text ends up in the error's detail, so it is dropped if it is not valid UTF-8; a log
        // that cannot be read gives an empty detail too.
        std::string text = platform::Files::read(diagnostics).value_or("");
        if (!platform::Text::isValidUTF8(text)) text.clear();
        return unpackFailure(std::move(text));
    }

    // What tar made is checked again: the two readers of the archive must agree.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
        const auto itemStatus = it->symlink_status(ec);
        if (ec) break;
        if (!isRegularOrFolder(itemStatus)) {
            return failWith(Kind::unpackFailed, "archive holds an item that is neither a file nor a folder: " +
                                                    it->path().lexically_relative(staging).string());
        }
    }
    // A walk that broke off has left items unchecked, so the install stops here.
    if (ec) return failWith(ec);

    for (const std::string& file : requiredModelFiles()) {
        if (fs::exists(staging / file, ec)) continue;
        std::string got = "nothing";
        // Only the top level is listed. An archive that wraps its files in an extra folder shows
        // up as that one folder name.
        if (auto names = platform::Files::listDirectory(staging)) {
            std::sort(names->begin(), names->end());
            got = platform::Text::joined(*names, ", ");
        }
        return failWith(Kind::unpackFailed,
                        "archive is missing one of " + platform::Text::joined(requiredModelFiles(), ", ") + " \u2014 got: " + got);
    }

    // The weights have a pinned digest of their own, compared while they are still in staging, so
    // a mismatch leaves the installed release and the link untouched.
    auto weights = InstallSupport::sha256(staging / "model.onnx");
    if (!weights) return failWith(weights.error());
    if (!sameDigest(*weights, pin_.weightsSHA256))
        return std::unexpected(Failure(InstallError::checksumMismatch(pin_.weightsSHA256, *weights)));

    const fs::path destination = installRoot_ / v;
    // The link is turned last, once the release folder is in place and complete. An earlier
    // failure of a new version leaves "current" on the release it had.
    if (auto moved = moveIntoPlace(staging, destination); !moved) return moved;
    if (!isCompleteModelDir(destination))
        return failWith(Kind::storeUnwritable, "installed dir is incomplete after the swap");
    return pointCurrent(v, installRoot_, options_.rename);
}

ModelInstaller::Step ModelInstaller::moveIntoPlace(const fs::path& staging, const fs::path& destination) {
    std::error_code ec;
    // A dangling link under the release's name counts as present and is swapped out, not taken for
    // a free place.
    if (!existsNoFollow(destination)) {
        if (options_.rename) ec = options_.rename(staging, destination);
        else fs::rename(staging, destination, ec);
        if (ec) return failWith(ec);
        return {};
    }
    // The release folder is replaced in one step, so a "current" link that points at it always
    // finds a complete release; the old content ends up in the staging folder, removed after.
    auto swapped = options_.exchangeItems ? options_.exchangeItems(staging, destination)
                                          : platform::Files::exchangeItems(staging, destination);
    if (swapped) return {};
    // Only a volume that cannot swap at all gets the slower route; other errors end the install.
    if (swapped.error() != std::errc::operation_not_supported) return failWith(swapped.error());
    return replaceByLinkedCopy(staging, destination);
}

// For volumes that cannot swap two folders: while the release folder is replaced, "current" points
// at a linked copy of the new release, so it never meets a missing or half-replaced folder.
ModelInstaller::Step ModelInstaller::replaceByLinkedCopy(const fs::path& staging, const fs::path& destination) {
    const std::string v = destination.filename().string();
    // The linked copy is needed only if "current" names this very release. Otherwise the link does
    // not point at the folder being replaced.
    const bool active = installedVersion() == v;
    fs::path bridge;
    if (active) {
        bridge = installRoot_ / (".staging-" + v + "-" + platform::Crypto::randomUUID());
        // Made while staging still holds the new files. The copy's hard links share their data
        // with the files that later move to the destination, so removing the copy afterwards
        // leaves the release whole.
        if (auto copied = linkedCopy(staging, bridge); !copied) {
            removeQuietly(bridge);
            return failWith(copied.error());
        }
        if (auto pointed = pointCurrent(bridge.filename().string(), installRoot_); !pointed) {
            removeQuietly(bridge);
            return pointed;
        }
    }
    // Used on the failure paths. The copy goes only once "current" has moved back off it;
    // otherwise it stays, or the link would be left dangling.
    auto restoreLink = [&] {
        if (!active) return;
        if (pointCurrent(v, installRoot_)) removeQuietly(bridge);
    };

    std::error_code ec;
    // The old release is set aside under a ".staging-" name, so a later sweep can clear it if the
    // run stops before its removal.
    const fs::path old = installRoot_ / (".staging-" + v + "-" + platform::Crypto::randomUUID());
    fs::rename(destination, old, ec);
    if (ec) {
        restoreLink();
        return failWith(ec);
    }
    fs::rename(staging, destination, ec);
    if (ec) {
        std::error_code ignored;
        // The old release goes back under its name before restoreLink points "current" there. The
        // error returned is that of the failed move, not of this attempt.
        fs::rename(old, destination, ignored);
        restoreLink();
        return failWith(ec);
    }
    removeQuietly(old);
    if (active) {
        // Left in place when the link cannot move back: "current" still finds the new release
        // through the copy, and the next run repairs the link.
        if (auto pointed = pointCurrent(v, installRoot_); !pointed) return pointed;
        removeQuietly(bridge);
    }
    return {};
}

void ModelInstaller::sweepPartials() const {
    // A root that cannot be listed, as before the first install, leaves nothing to sweep.
    auto names = platform::Files::listDirectory(installRoot_);
    if (!names) return;
    const auto cutoff = std::chrono::system_clock::now() - kSweepAge;
    const auto active = currentModelDir();
    for (const std::string& name : *names) {
        if (!name.starts_with(".download-") && !name.starts_with(".staging-") && !name.starts_with(".current-"))
            continue;
        const fs::path item = installRoot_ / name;
        auto modified = itemModificationDate(item);
        // Items changed exactly at the cutoff are kept: at 10:20:00 one from 10:05:00 stays and
        // one from 10:04:59 goes. An item whose date cannot be read is left alone.
        if (!modified || *modified >= cutoff) continue;
        // Never the folder "current" leads to, whatever its name.
        std::error_code ec;
        if (active && fs::is_directory(fs::symlink_status(item, ec)) && fs::canonical(item, ec) == *active) continue;
        removeQuietly(item);
    }
}

}  // namespace Hushmark
