/*
 * Turns supervisor jobs into command lines and back, and reads process listings to tell whether a
 * program runs from a given bundle. The starting process writes a job with arguments(); the new
 * one hands its command line to parse(), which picks the mode by its flag and rebuilds the job, or
 * returns nothing if a required option is missing or malformed. Both directions must agree on
 * option names and on the empty string standing for an absent value. Process checks split a ps
 * snapshot into entries and match each command line against the bundle's executable folder. No
 * state is kept between calls.
 */
#include "MarlowCore/lifecycle/Supervisor.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::lifecycle {

namespace Supervisor {

namespace {

std::string decimal(std::int64_t n) { return std::to_string(n); }

// An absent path is written as an empty value, which keeps the name and value pairs aligned; the
// parser reads it back as absent because it does not start with "/".
std::string pathText(const std::optional<std::filesystem::path>& p) { return p ? p->string() : std::string(); }

// Paths travel without a trailing "/", also for folders.
std::filesystem::path folderPath(std::string_view text) {
    // "/Apps/Marlow.app//" becomes "/Apps/Marlow.app", while a lone "/" is kept.
    std::string s(text);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return std::filesystem::path(s);
}

// The value after the first item equal to `name`, wherever it stands (the program path and
// other options' values included); none when there is no such item or it is the last one. Later
// occurrences are never looked at, and items that name no option are passed over.
std::optional<std::string> optionValue(const std::vector<std::string>& arguments, std::string_view name) {
    auto it = std::find(arguments.begin(), arguments.end(), name);
    if (it == arguments.end() || std::next(it) == arguments.end()) return std::nullopt;
    return *std::next(it);
}

std::optional<std::string> absolutePathValue(const std::vector<std::string>& arguments, std::string_view name) {
    auto v = optionValue(arguments, name);
    // Relative paths and the empty string written for an absent value both come out as no value,
    // so a caller cannot tell them from a missing option.
    if (!v || !v->starts_with("/")) return std::nullopt;
    return v;
}

std::optional<std::int64_t> int64Value(const std::vector<std::string>& arguments, std::string_view name) {
    auto v = optionValue(arguments, name);
    return v ? platform::Text::decimalInt64(*v) : std::nullopt;
}

// Only a check: the parsers never copy the value, and the job keeps its default launcher, which is
// the same constant. A missing option fails the comparison as well.
bool hasTrustedLauncher(const std::vector<std::string>& arguments) {
    return optionValue(arguments, "--launcher") == std::optional<std::string>(trustedLauncher);
}

std::optional<std::filesystem::path> optionalFolder(const std::vector<std::string>& arguments, std::string_view name) {
    auto v = absolutePathValue(arguments, name);
    if (!v) return std::nullopt;
    return folderPath(*v);
}

// The path extension of the last component is exactly "app".
bool isAppBundlePath(std::string_view path) {
    std::string_view last = path;
    while (last.size() > 1 && last.back() == '/') last.remove_suffix(1);
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
    auto dot = last.rfind('.');
    // A dot at position 0 does not count, so a folder named just ".app" has no extension. The
    // comparison is case-sensitive: "Marlow.APP" is refused.
    return dot != std::string_view::npos && dot > 0 && last.substr(dot + 1) == "app";
}

std::optional<Mode> parseRelaunch(const std::vector<std::string>& arguments) {
    RelaunchJob job;
    auto app = absolutePathValue(arguments, "--app");
    auto waits = int64Value(arguments, "--waits");
    auto build = int64Value(arguments, "--build");
    // Pids and payload are not required: without pids the relaunch has no listed process to wait
    // for, and without a payload it ends once the app has been brought up.
    if (!app || !hasTrustedLauncher(arguments) || !waits || !build) return std::nullopt;
    job.app = folderPath(*app);
    job.waits = *waits;
    job.build = *build;
    // Every part that reads as a process identifier is kept; the rest is dropped silently.
    const std::string list = optionValue(arguments, "--pids").value_or("");
    // "12,,x,40" gives 12 and 40; an empty list gives no pids and does not fail the parse.
    for (auto part : platform::Text::components(list, ",", platform::Text::EmptyPieces::omit))
        if (auto pid = platform::Text::decimalInt32(part)) job.pids.push_back(*pid);
    job.payload = optionalFolder(arguments, "--payload");
    return job;
}

std::optional<Mode> parseCrashWatch(const std::vector<std::string>& arguments) {
    CrashJob job;
    // A missing option and one that is not a 32-bit number both end up empty, so one test below
    // covers both.
    auto pid = optionValue(arguments, "--pid").and_then([](const std::string& v) { return platform::Text::decimalInt32(v); });
    auto app = absolutePathValue(arguments, "--app");
    auto clean = optionValue(arguments, "--clean");
    auto attempts = optionValue(arguments, "--attempts");
    auto minimumLifetime = int64Value(arguments, "--minlife");
    auto build = int64Value(arguments, "--build");
    // The clean flag and attempts values need only be present; unlike the app path, their form is
    // not checked.
    if (!pid || !app || !clean || !attempts || !hasTrustedLauncher(arguments) || !minimumLifetime || !build)
        return std::nullopt;
    job.pid = *pid;
    job.app = folderPath(*app);
    job.cleanFlag = *clean;
    job.attempts = *attempts;
    job.minimumLifetime = *minimumLifetime;
    job.build = *build;
    job.payload = optionalFolder(arguments, "--payload");
    // These three are optional, and each absence switches something off: without a beat or hang
    // record the watch never restarts a frozen app, and without a reports folder no death is taken
    // for a deliberate quit.
    job.beat = absolutePathValue(arguments, "--beat");
    job.hangRecord = absolutePathValue(arguments, "--hangrecord");
    job.reports = absolutePathValue(arguments, "--reports");
    return job;
}

std::optional<Mode> parseUninstall(const std::vector<std::string>& arguments) {
    UninstallJob job;
    auto pid = optionValue(arguments, "--pid").and_then([](const std::string& v) { return platform::Text::decimalInt32(v); });
    // The remover must know which process to wait for, so zero and negative pids are refused
    // outright.
    if (!pid || *pid <= 0) return std::nullopt;
    job.pid = *pid;
    // An empty or missing bundle means there is none to remove, and the job stays valid. A value
    // that is given but is relative or not an ".app" path rejects the whole job.
    if (auto bundle = optionValue(arguments, "--bundle"); bundle && !bundle->empty()) {
        if (!bundle->starts_with("/") || !isAppBundlePath(*bundle)) return std::nullopt;
        job.bundle = folderPath(*bundle);
    }
    // Milder than the bundle rule: a preferences path that is not ours is dropped, and the rest of
    // the uninstall goes ahead.
    if (auto prefs = absolutePathValue(arguments, "--prefs"); prefs && isOurPrefsPlist(*prefs)) job.prefs = *prefs;
    return job;
}

}  // namespace

std::vector<std::string> arguments(const RelaunchJob& job) {
    std::vector<std::string> pids;
    for (auto pid : job.pids) pids.push_back(decimal(pid));
    // Pids 12 and 40 travel as the single item "12,40". The names here must match those
    // parseRelaunch looks up, since it finds values by name and not by position.
    return {relaunchFlag, "--app",      job.app.string(),    "--pids",    platform::Text::joined(pids, ","),
            "--payload",  pathText(job.payload), "--waits", decimal(job.waits), "--launcher", job.launcher,
            "--build",    decimal(job.build)};
}

std::vector<std::string> arguments(const CrashJob& job) {
    // Each optional field is written even when absent, as an empty value; the parser turns that
    // back into an absent one.
    return {crashWatchFlag,   "--pid",        decimal(job.pid),
            "--clean",        job.cleanFlag,  "--attempts",
            job.attempts,     "--app",        job.app.string(),
            "--payload",      pathText(job.payload), "--launcher",
            job.launcher,     "--minlife",    decimal(job.minimumLifetime),
            "--build",        decimal(job.build), "--beat",
            job.beat.value_or(""), "--hangrecord", job.hangRecord.value_or(""),
            "--reports",      job.reports.value_or("")};
}

std::vector<std::string> arguments(const UninstallJob& job) {
    return {uninstallFlag, "--pid", decimal(job.pid), "--bundle", pathText(job.bundle), "--prefs", pathText(job.prefs)};
}

std::vector<std::string> arguments(const Mode& mode) {
    // The visitor hands over the concrete job type, so overload resolution picks one of the three
    // functions above.
    return std::visit([](const auto& job) { return arguments(job); }, mode);
}

std::optional<Mode> parse(const std::vector<std::string>& arguments) {
    // Chosen by presence, in this order; once a flag is found its options decide, and the next
    // flag is not tried.
    auto has = [&](std::string_view flag) { return std::find(arguments.begin(), arguments.end(), flag) != arguments.end(); };
    if (has(relaunchFlag)) return parseRelaunch(arguments);
    if (has(crashWatchFlag)) return parseCrashWatch(arguments);
    if (has(uninstallFlag)) return parseUninstall(arguments);
    return std::nullopt;
}

bool isOurBundleID(std::optional<std::string_view> id) {
    // The dot in the prefix matters: "com.marlow.Marlow.beta" belongs to the family,
    // "com.marlow.Marlowe" does not. No identifier counts as not ours.
    return id && (*id == "com.marlow.Marlow" || id->starts_with("com.marlow.Marlow."));
}

bool isOurPrefsPlist(const std::filesystem::path& file) {
    // The defaults of a domain live in "<domain>.json" in the preferences folder; the folder is
    // compared by path, so a file of that name anywhere else is not ours.
    if (file.extension() != ".json") return false;
    // Both sides are normalised as text only, which evens out "." and ".." parts but does not
    // resolve symbolic links.
    if (file.parent_path().lexically_normal() != platform::Folders::preferences().lexically_normal()) return false;
    // stem() drops just the last extension, so "com.marlow.Marlow.beta.json" yields
    // "com.marlow.Marlow.beta". The temporary string lives until the call returns, so the view
    // onto it stays valid.
    return isOurBundleID(file.stem().string());
}

// ---------------------------------------------------------------------------------------------
// Processes

std::string psSnapshot() {
    // The "=" after each column name suppresses the heading line, so each line is a process. The
    // path appears twice because the argument list starts with the program's own name.
    auto out = platform::Process::runCapturingOutput("/bin/ps", {"/bin/ps", "-Ao", "pid=,args="});
    if (!out || !platform::Text::isValidUTF8(*out)) return {};
    return *out;
}

std::vector<ProcessEntry> processes(std::string_view snapshot) {
    std::vector<ProcessEntry> out;
    for (auto line : platform::Text::components(snapshot, "\n", platform::Text::EmptyPieces::omit)) {
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        // The longest leading run of numeric characters (any script's digits count here, so a
        // non-ASCII digit makes the identifier unreadable rather than part of the arguments).
        std::size_t end = 0;
        // For "  412 /bin/sh x" this stops at the space after 412, leaving the pid to the left and
        // the arguments to the right. It advances by the byte length of each character, so a
        // multi-byte one is never cut in half.
        while (end < line.size()) {
            std::size_t length = 0;
            auto scalar = platform::Text::scalarAt(line, end, &length);
            if (length == 0 || !platform::Text::isWholeNumber(platform::Text::toUTF8(scalar))) break;
            end += length;
        }
        ProcessEntry entry;
        // A pid that is missing or too large becomes -1, but the entry is kept, so its arguments
        // can still match a bundle.
        entry.pid = platform::Text::decimalInt32(line.substr(0, end)).value_or(-1);
        auto rest = line.substr(end);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        entry.args = std::string(rest);
        out.push_back(std::move(entry));
    }
    return out;
}

std::string executableNeedle(std::string_view bundlePath) {
    std::string needle(bundlePath);
    // The slash is added only if missing, so both spellings of a bundle path give the same needle.
    // The closing slash confines matches to programs inside that folder.
    if (!needle.ends_with("/")) needle += "/";
    return needle + "Contents/MacOS/";
}

namespace {
bool runsFrom(std::string_view args, std::string_view needle) {
    // The second test finds the path as a later argument, as in "/bin/sh
    // /Apps/Marlow.app/Contents/MacOS/x". The leading space keeps
    // "/Volumes/B/Apps/Marlow.app/Contents/MacOS/x" from matching "/Apps/Marlow.app".
    return args.starts_with(needle) || args.find(" " + std::string(needle)) != std::string_view::npos;
}
}  // namespace

bool instanceIsRunning(std::string_view psOutput, std::string_view appPath, const std::set<std::int32_t>& excludingPIDs) {
    const auto needle = executableNeedle(appPath);
    for (const auto& entry : processes(psOutput)) {
        if (excludingPIDs.contains(entry.pid)) continue;
        if (!runsFrom(entry.args, needle)) continue;
        // The relaunch and crash-watch supervisors run the same executable.
        if (entry.args.find(relaunchFlag) != std::string::npos || entry.args.find(crashWatchFlag) != std::string::npos)
            continue;
        return true;
    }
    return false;
}

// Stricter than instanceIsRunning: supervisors count too, because the bundle must not be removed
// while another process still runs from it.
bool anyProcessRunning(std::string_view psOutput, const std::filesystem::path& bundle, std::int32_t ownPid) {
    const auto needle = executableNeedle(bundle.string());
    for (const auto& entry : processes(psOutput))
        if (entry.pid != ownPid && runsFrom(entry.args, needle)) return true;
    return false;
}

bool anyProcessRunning(const std::filesystem::path& bundle) {
    return anyProcessRunning(psSnapshot(), bundle, platform::Process::currentPid());
}

std::vector<std::string> passThroughEnvArguments(const std::map<std::string, std::string>& environment) {
    auto it = environment.find("MARLOW_ALLOW_MULTIPLE_INSTANCES");
    if (it == environment.end()) return {};
    // Two separate items, as the launcher expects the option and its NAME=value pair apart. An
    // empty value is still passed on.
    return {"--env", it->first + "=" + it->second};
}

void launch(const std::string& launcher, const std::vector<std::string>& arguments) {
    std::map<std::string, std::string> environment;
    // Only this one variable is forwarded; anything else the launched app needs has to be in the
    // arguments.
    if (auto v = platform::Process::environmentValue("MARLOW_ALLOW_MULTIPLE_INSTANCES"))
        environment["MARLOW_ALLOW_MULTIPLE_INSTANCES"] = *v;
    auto all = passThroughEnvArguments(environment);
    // The environment option goes in front because "open" hands everything after "--args" to the
    // app instead of reading it itself.
    all.insert(all.end(), arguments.begin(), arguments.end());
    (void)platform::Process::launch(launcher, all);
}

}  // namespace Supervisor

}  // namespace marlow::lifecycle
