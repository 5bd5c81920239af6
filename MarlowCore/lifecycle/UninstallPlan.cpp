/*
 * Works out what an uninstall removes and in which order, from the facts in an Environment;
 * carrying the steps out is left to the caller. Small functions each decide one matter, such as
 * which copies, leftovers, data folders or model root may go, and steps joins their answers into
 * one ordered plan. Paths are compared as standardized text, without looking at the disk. Where a
 * function takes optional leftovers, none means that they are worked out from the Environment,
 * while a given list, even an empty one, is used as it stands.
 */
#include "MarlowCore/lifecycle/UninstallPlan.hpp"

#include <algorithm>

#include "MarlowCore/lifecycle/SelfInstall.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::lifecycle::UninstallPlan {

namespace fs = std::filesystem;

namespace {

const platform::Log& uninstallPlanLog() {
    static const platform::Log log("uninstall");
    return log;
}

// Keeps the first spelling of each path and the order of the list: "/a/b/" after "/a/./b" is
// dropped, since both standardize to "/a/b".
std::vector<fs::path> dedupedByPath(const std::vector<fs::path>& urls) {
    std::vector<fs::path> kept;
    std::set<std::string> seen;
    for (const auto& url : urls) {
        if (seen.insert(standardizedPath(url)).second) kept.push_back(url);
    }
    return kept;
}

bool hasPrefix(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// The part of `path` below `folder`, when it lies below it.
std::optional<std::string_view> belowFolder(std::string_view path, const std::string& folder) {
    // The slash keeps "/ab" from counting as below "/a". The root already ends in one, and a
    // second would match nothing. The folder itself does not count as below itself.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (!path.starts_with(prefix)) return std::nullopt;
    return path.substr(prefix.size());
}

}  // namespace

const std::set<std::string>& installedBundleIDs() {
    static const std::set<std::string> ids{"com.marlow.Marlow", "com.marlow.Marlow.dev"};
    return ids;
}

// Works on the text alone, so links are not resolved: "/a/../b/" becomes "/b". The root keeps its
// slash. Paths must go through this before they are compared, or a trailing slash would make equal
// ones differ.
std::string standardizedPath(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::optional<InstallSupport::TransientLocation> transientLocation(const Environment& environment) {
    return InstallSupport::transientBundleLocation(environment.bundleURL.string());
}

bool isRunningFromTransientCopy(const Environment& environment) { return transientLocation(environment).has_value(); }

std::optional<fs::path> runningCopyToRemove(const Environment& environment) {
    if (isRunningFromTransientCopy(environment)) return std::nullopt;
    return environment.bundleURL;
}

// The shared folder goes only with the last installed channel. Otherwise paths removes just this
// bundle's refresh token file from it.
bool takesSharedStorage(const Environment& environment) {
    return installedBundleIDs().contains(environment.bundleID) && environment.otherInstalledChannels.empty();
}

// The running copy is left out here, because steps hands it to ArmRemover instead. Copies at a
// transient location are left out too.
std::vector<fs::path> copiesToDeleteInPlace(const Environment& environment) {
    const std::string running = standardizedPath(environment.bundleURL);
    std::vector<fs::path> copies;
    for (const auto& copy : environment.installedCopies) {
        if (InstallSupport::transientBundleLocation(copy.string())) continue;
        if (standardizedPath(copy) == running) continue;
        copies.push_back(copy);
    }
    return dedupedByPath(copies);
}

std::vector<fs::path> copiesBehindFolderConsent(const std::vector<fs::path>& copies, const fs::path& home) {
    std::vector<std::string> prefixes;
    // The added slash keeps a folder such as "Documents2" from matching "Documents".
    for (const char* name : {"Desktop", "Documents", "Downloads"}) prefixes.push_back(standardizedPath(home / name) + "/");
    std::vector<fs::path> behind;
    for (const auto& copy : copies) {
        const std::string path = standardizedPath(copy);
        if (std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return hasPrefix(path, p); })) {
            behind.push_back(copy);
        }
    }
    return behind;
}

std::vector<fs::path> siblingLeftovers(const Environment& environment) {
    const fs::path folder = environment.bundleURL.parent_path();
    // For "/Applications/Marlow.app" this is ".Marlow-rollback.app". The bundle path must not end
    // in a slash, as its stem would then be empty.
    const std::string rollbackName = "." + environment.bundleURL.stem().string() + "-rollback.app";
    std::vector<std::string> kept;
    for (const auto& name : environment.siblingNames) {
        if (name == rollbackName || name.starts_with(rollbackName + ".deleting-") || name.starts_with(".download-") ||
            name.starts_with(".unpack-")) {
            kept.push_back(name);
        }
    }
    // Byte order of UTF-8 is code-point order.
    std::sort(kept.begin(), kept.end());
    std::vector<fs::path> leftovers;
    for (const auto& name : kept) leftovers.push_back(folder / name);
    return leftovers;
}

std::vector<fs::path> bundlesToUnregister(const Environment& environment, const std::optional<std::vector<fs::path>>& leftovers) {
    std::vector<fs::path> bundles{environment.bundleURL};
    for (const auto& leftover : leftovers ? *leftovers : siblingLeftovers(environment)) {
        // Of the leftovers, this lets through the rollback bundle but not its ".deleting-" forms,
        // whose extension is no longer ".app".
        if (leftover.extension() == ".app") bundles.push_back(leftover);
    }
    return dedupedByPath(bundles);
}

// The canonical bundle has the plain name, others add their identifier. An identifier that is not
// a safe path component is replaced by a fixed word, so it cannot lead out of appSupport.
fs::path refreshTokenFile(const Environment& environment) {
    const std::string& id = environment.bundleID;
    std::string name;
    if (id == canonicalBundleID) name = "refresh-token";
    else if (InstallSupport::isSafePathComponent(id)) name = "refresh-token." + id;
    else name = "refresh-token.no-bundle";
    return environment.appSupport / name;
}

std::optional<fs::path> removableModelRoot(const Environment& environment, const std::optional<fs::path>& systemTemporary) {
    const std::string m = standardizedPath(environment.modelRoot);
    const std::string a = standardizedPath(environment.appSupport);
    const std::string l = standardizedPath(environment.library);
    // A model root inside appSupport needs no entry of its own: it goes or stays with that folder,
    // as takesSharedStorage decides. This is no error, so nothing is logged.
    if (m == a || m.starts_with(a + "/")) return std::nullopt;
    const std::string t = standardizedPath(systemTemporary.value_or(platform::Folders::temporary()));
    // "marlow" must name a folder of the app's own below the Library or temporary folder: a home
    // such as "/home/marlowe" does not make a folder in it the app's.
    std::optional<std::string_view> below = belowFolder(m, l);
    if (!below) below = belowFolder(m, t);
    const bool ours = below && platform::Text::lowercased(*below).find("marlow") != std::string::npos;
    // The root must not hold appSupport or the Library either. With "/tmp" as temporary folder and
    // a Library at "/tmp/marlow/lib", the root "/tmp/marlow" has the right name but is refused,
    // since removing it would take the Library along.
    if (ours && !a.starts_with(m + "/") && !l.starts_with(m + "/") && m != l) return environment.modelRoot;
    uninstallPlanLog().error("uninstall: refusing to remove model root outside this app's storage");
    return std::nullopt;
}

// The names here are built from the bundle identifier, so they can go even while another channel
// stays installed.
std::vector<fs::path> perScopeDirectories(const Environment& environment) {
    const std::string& id = environment.bundleID;
    const fs::path& library = environment.library;
    return {
        environment.caches / id,
        library / "HTTPStorages" / id,
        library / "HTTPStorages" / (id + ".binarycookies"),
        library / "WebKit" / id,
        library / "Containers" / id,
        library / "Saved Application State" / (id + ".savedState"),
    };
}

fs::path prefsPlist(const Environment& environment) { return environment.preferences / (environment.bundleID + ".json"); }

std::vector<fs::path> paths(const Environment& environment, const std::optional<std::vector<fs::path>>& leftovers) {
    std::vector<fs::path> list;
    list.push_back(takesSharedStorage(environment) ? environment.appSupport : refreshTokenFile(environment));
    if (auto model = removableModelRoot(environment)) list.push_back(*model);
    for (auto& path : perScopeDirectories(environment)) list.push_back(std::move(path));
    list.push_back(prefsPlist(environment));
    const std::string scope =
        InstallSupport::isSafePathComponent(environment.bundleID) ? environment.bundleID : InstallSupport::noBundleScopeID;
    list.push_back(environment.temp / ("marlow-relaunch-attempts." + scope));
    for (const auto& leftover : leftovers ? *leftovers : siblingLeftovers(environment)) list.push_back(leftover);
    // Entries can coincide, depending on how the Environment's folders are set, and each path
    // should be listed once.
    return dedupedByPath(list);
}

// The empty list, unlike none, leaves the sibling leftovers out. The plan removes those in a later
// step, after their bundles have been unregistered.
std::vector<fs::path> dataPaths(const Environment& environment) { return paths(environment, std::vector<fs::path>{}); }

std::vector<UninstallStep::Step> steps(const Environment& environment, const std::optional<std::string>& deletingAccount) {
    using namespace UninstallStep;
    // Worked out once, so that the steps that unregister and remove them speak of the same list.
    const auto leftovers = siblingLeftovers(environment);
    const auto copies = copiesToDeleteInPlace(environment);
    const bool transient = isRunningFromTransientCopy(environment);
    std::vector<Step> plan;
    // Copies are unregistered before they are deleted, while their bundles still exist. Without
    // other copies no step is added.
    auto copySteps = [&] {
        if (copies.empty()) return;
        plan.emplace_back(UnregisterBundles{copies});
        plan.emplace_back(RemoveInstalledCopies{copies});
    };
    // Comes ahead of RevokeSession and ClearKeychain, so the session and the stored entries are
    // still there when the account is deleted.
    if (deletingAccount) plan.emplace_back(DeleteAccount{*deletingAccount});
    plan.emplace_back(StandDownWatchdog{});
    plan.emplace_back(UnregisterLoginItem{});
    plan.emplace_back(RevokeSession{});
    plan.emplace_back(ClearKeychain{});
    // For a normal copy the other copies go before the data; for a transient one they go after the
    // data and the ResetTCC step. Exactly one of the two calls runs.
    if (!transient) copySteps();
    plan.emplace_back(RemoveDefaultsDomain{environment.bundleID});
    plan.emplace_back(RemovePaths{dataPaths(environment)});
    plan.emplace_back(ResetTCC{environment.bundleID});
    if (transient) copySteps();
    plan.emplace_back(UnregisterBundles{bundlesToUnregister(environment, leftovers)});
    plan.emplace_back(RemovePaths{leftovers});
    // The running bundle is left to the remover and not deleted by an earlier step. From a
    // transient copy there is no bundle to remove, and just the preferences file is passed on.
    // Quit must stay last, as nothing planned after it could run here.
    plan.emplace_back(ArmRemover{runningCopyToRemove(environment), prefsPlist(environment)});
    plan.emplace_back(Quit{});
    return plan;
}

std::string normalizedConfirmation(std::string_view address) {
    std::string text;
    text.reserve(address.size());
    for (std::size_t i = 0; i < address.size();) {
        const std::string_view rest = address.substr(i);
        // Each of these dashes and quotes takes three bytes in UTF-8, hence the step of 3. Other
        // characters are copied byte by byte, which leaves longer sequences intact.
        if (rest.starts_with("\u2013") || rest.starts_with("\u2014")) {
            text += '-';
            i += 3;
        } else if (rest.starts_with("\u2018") || rest.starts_with("\u2019")) {
            text += '\'';
            i += 3;
        } else {
            text += address[i++];
        }
    }
    // Full stops are trimmed at the ends along with white space; those inside the text stay.
    auto trimmed = [](char c) { return c == '.' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && trimmed(text[begin])) ++begin;
    while (end > begin && trimmed(text[end - 1])) --end;
    return platform::Text::lowercased(std::string_view(text).substr(begin, end - begin));
}

}  // namespace marlow::lifecycle::UninstallPlan
