/*
 * Pins down what an uninstall plan contains: given an Environment of paths and names, which steps
 * come out, in what order, and which paths they may delete. Apart from the folder consent and
 * confirmation text cases, the tests start from installedEnv, adjust it where the case needs, and
 * compare the planner's return values with literal lists. No step is carried out here. Some checks
 * find a step by its position from the front or the back, so adding or moving a step in the plan
 * means revisiting those indices as well as the full list in the first test.
 */
#include <gtest/gtest.h>

#include "MarlowCore/lifecycle/UninstallPlan.hpp"
#include "platform/testing/LogCapture.hpp"

namespace uninstall_plan_tests {
using namespace marlow::lifecycle;
namespace fs = std::filesystem;

namespace uninstallplantests {

// Leaves siblingNames, installedCopies and otherInstalledChannels unset, so a test adds only what
// it is about. The model root lies inside appSupport, which keeps it from becoming a removal entry
// of its own.
UninstallPlan::Environment installedEnv(std::string id = "com.marlow.Marlow") {
    UninstallPlan::Environment env;
    env.bundleURL = "/Users/u/Applications/Marlow.app";
    env.bundleID = std::move(id);
    env.library = "/Users/u/Library";
    env.appSupport = "/Users/u/Library/Application Support/Marlow";
    env.temp = "/Users/u/tmp/marlow-private";
    env.modelRoot = "/Users/u/Library/Application Support/Marlow/models/gliner";
    env.caches = "/Users/u/Library/Caches";
    env.preferences = "/Users/u/Library/Preferences";
    return env;
}

// Looks only at which alternative the variant holds, so a step can be located whatever paths it
// carries.
template <class S>
bool isStep(const UninstallStep::Step& step) {
    return std::holds_alternative<S>(step);
}

std::vector<std::size_t> caseIndices(const std::vector<UninstallStep::Step>& steps) {
    std::vector<std::size_t> out;
    for (const auto& step : steps) out.push_back(step.index());
    return out;
}

}  // namespace uninstallplantests

using namespace uninstallplantests;
using namespace UninstallStep;

TEST(UninstallPlan, PlainInstalledCopyHasElevenStepsInOrder) {
    auto env = installedEnv();
    const auto steps = UninstallPlan::steps(env, std::nullopt);
    // The whole vector is compared because order matters as much as content. The second
    // RemovePaths is for leftovers beside the bundle; it stays in the plan with an empty list when
    // there are none, which keeps the count at eleven.
    const std::vector<Step> expected{
        StandDownWatchdog{},
        UnregisterLoginItem{},
        RevokeSession{},
        ClearKeychain{},
        RemoveDefaultsDomain{"com.marlow.Marlow"},
        RemovePaths{UninstallPlan::dataPaths(env)},
        ResetTCC{"com.marlow.Marlow"},
        UnregisterBundles{{env.bundleURL}},
        RemovePaths{{}},
        ArmRemover{env.bundleURL, "/Users/u/Library/Preferences/com.marlow.Marlow.json"},
        Quit{},
    };
    EXPECT_EQ(steps, expected);

    // An address adds exactly one step, 11 + 1 = 12, and it has to be the first, ahead of the
    // steps that drop the session and the keychain.
    const auto withAccount = UninstallPlan::steps(env, "a@b.c");
    ASSERT_EQ(withAccount.size(), 12u);
    EXPECT_EQ(withAccount.front(), Step(DeleteAccount{"a@b.c"}));
}

// A bundle run from a mounted volume or a translocated path counts as transient. Its plan handles
// the other copies after the TCC reset instead of after the keychain, and its ArmRemover names no
// bundle to delete.
TEST(UninstallPlan, OtherCopiesFollowTheKeychainOrTheTCCResetWhenTransient) {
    struct Case {
        std::string bundle;
        bool transient;
    };
    for (const Case& c : {Case{"/Users/u/Applications/Marlow.app", false}, Case{"/Volumes/Marlow/Marlow.app", true},
                          Case{"/private/var/folders/x/AppTranslocation/ABC/d/Marlow.app", true}}) {
        SCOPED_TRACE(c.bundle);
        auto env = installedEnv();
        env.bundleURL = c.bundle;
        // Only the Downloads copy may survive the filter: the second entry sits on a volume and
        // the third is the running bundle itself.
        env.installedCopies = {"/Users/u/Downloads/Marlow.app", "/Volumes/Other/Marlow.app", c.bundle};
        const auto steps = UninstallPlan::steps(env, std::nullopt);
        const std::vector<fs::path> copies{"/Users/u/Downloads/Marlow.app"};
        // If the wanted step is absent, anchor stays 0 and the comparisons below look at steps 1
        // and 2, which then fail rather than pass by accident.
        std::size_t anchor = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (isStep<ClearKeychain>(steps[i]) && !c.transient) anchor = i;
            if (isStep<ResetTCC>(steps[i]) && c.transient) anchor = i;
        }
        ASSERT_LT(anchor + 2, steps.size());
        EXPECT_EQ(steps[anchor + 1], Step(UnregisterBundles{copies}));
        EXPECT_EQ(steps[anchor + 2], Step(RemoveInstalledCopies{copies}));
        const auto& arm = std::get<ArmRemover>(steps[steps.size() - 2]);
        EXPECT_EQ(arm.bundle.has_value(), !c.transient);
    }
}

// The first data path tells the two outcomes apart: the whole support folder, or just one refresh
// token file. Only the unsuffixed id with no other channel installed gets the folder. The beta
// case shows that a suffixed id is held to its own file even when it is alone.
TEST(UninstallPlan, SharedStorageGoesWholeOnlyForALoneChannel) {
    struct Case {
        std::string id;
        std::vector<fs::path> otherChannels;
        std::string first;
    };
    const std::string support = "/Users/u/Library/Application Support/Marlow";
    for (const Case& c : {
             Case{"com.marlow.Marlow", {}, support},
             Case{"com.marlow.Marlow", {"/Users/u/Applications/Marlow Dev.app"}, support + "/refresh-token"},
             Case{"com.marlow.Marlow.dev", {"/Users/u/Applications/Marlow.app"}, support + "/refresh-token.com.marlow.Marlow.dev"},
             Case{"com.marlow.Marlow.beta", {}, support + "/refresh-token.com.marlow.Marlow.beta"},
         }) {
        SCOPED_TRACE(c.id);
        auto env = installedEnv(c.id);
        env.otherInstalledChannels = c.otherChannels;
        EXPECT_EQ(UninstallPlan::dataPaths(env).front(), fs::path(c.first));
    }
}

// Roots at or below appSupport are declined without a log line, while roots that are too broad or
// lie elsewhere are declined with one. Acceptance needs the app's word in the folder's own name,
// in any letter case, as MARLOW-gliner shows.
TEST(UninstallPlan, ModelRootIsRemovedOnlyWhenPlainlyTheAppsOwn) {
    struct Case {
        std::string root;
        bool removable;
        bool logged;
    };
    for (const Case& c : {
             Case{"/Users/u/Library/Application Support/Marlow/models/gliner", false, false},
             Case{"/Users/u/Library/Application Support/Marlow", false, false},
             Case{"/Users/u/Library/Models/MARLOW-gliner", true, false},
             Case{"/Users/u/tmp/marlow-model", true, false},
             Case{"/Users/u/Library", false, true},
             Case{"/Users/u/Library/Application Support", false, true},
             Case{"/opt/marlow/models", false, true},
             // A home whose name holds the word does not make a folder in it the app's.
             Case{"/home/marlowe/Library/models", false, true},
         }) {
        SCOPED_TRACE(c.root);
        // Created anew for each case, so a refusal logged for one root cannot satisfy the check
        // for the next.
        platform::testkit::ScopedLogCapture log;
        auto env = installedEnv();
        if (c.root.starts_with("/home/marlowe")) {
            env.library = "/home/marlowe/Library";
            env.appSupport = "/home/marlowe/Library/Application Support/Marlow";
        }
        env.modelRoot = c.root;
        // The temporary folder passed here is the parent of env.temp. That is what lets
        // /Users/u/tmp/marlow-model qualify, since it lies beside marlow-private and not inside
        // it.
        const auto result = UninstallPlan::removableModelRoot(env, fs::path("/Users/u/tmp"));
        EXPECT_EQ(result.has_value(), c.removable);
        EXPECT_EQ(log.contains("uninstall: refusing to remove model root outside this app's storage"), c.logged);
    }
}

TEST(UninstallPlan, LeftoversAreSortedAndOnlyAppLeftoversAreUnregistered) {
    auto env = installedEnv();
    env.siblingNames = {"Other.app", ".Marlow-rollback.app", ".unpack-7-X", ".Marlow-rollback.app.deleting-Y",
                        ".download-7-Z.zip"};
    // Sorting is by character value, so the capital M names precede .download and .unpack.
    // Other.app is no leftover and must drop out.
    const fs::path folder = "/Users/u/Applications";
    const std::vector<fs::path> leftovers{folder / ".Marlow-rollback.app", folder / ".Marlow-rollback.app.deleting-Y",
                                          folder / ".download-7-Z.zip", folder / ".unpack-7-X"};
    EXPECT_EQ(UninstallPlan::siblingLeftovers(env), leftovers);
    // Only a name that ends in .app is unregistered, which rules out the .deleting-Y folder
    // although it contains .app.
    EXPECT_EQ(UninstallPlan::bundlesToUnregister(env, std::nullopt),
              (std::vector<fs::path>{env.bundleURL, folder / ".Marlow-rollback.app"}));
    const auto steps = UninstallPlan::steps(env, std::nullopt);
    // Third from the end, just before ArmRemover and Quit.
    EXPECT_EQ(steps[steps.size() - 3], Step(RemovePaths{leftovers}));
    // The data step never carries the leftovers.
    for (const auto& path : std::get<RemovePaths>(steps[5]).paths) EXPECT_EQ(path.parent_path() == folder, false) << path;
}

// Copies are compared in standardized form, so the ./ spelling and the trailing slash collapse
// into the first entry. The path through .. resolves to the running bundle and is dropped, as is
// the translocated one.
TEST(UninstallPlan, CopiesAreDeduplicatedAndNeverTheRunningOne) {
    auto env = installedEnv();
    env.installedCopies = {"/Users/u/Downloads/Marlow.app", "/Users/u/Downloads/./Marlow.app",
                           "/Users/u/Applications/../Applications/Marlow.app", "/Users/u/Downloads/Marlow.app/",
                           "/x/AppTranslocation/y/Marlow.app"};
    EXPECT_EQ(UninstallPlan::copiesToDeleteInPlace(env), std::vector<fs::path>{"/Users/u/Downloads/Marlow.app"});
}

// Matching goes by whole path components: DownloadsOld shares a text prefix with Downloads but
// must not match. Nested folders count, and the home may end in a slash.
TEST(UninstallPlan, FolderConsentCoversDesktopDocumentsAndDownloadsOnly) {
    const std::vector<fs::path> copies{"/Users/u/Downloads/Marlow.app", "/Users/u/DownloadsOld/Marlow.app",
                                       "/Users/u/Applications/Marlow.app", "/Users/u/Documents/x/Marlow.app"};
    EXPECT_EQ(UninstallPlan::copiesBehindFolderConsent(copies, "/Users/u/"),
              (std::vector<fs::path>{"/Users/u/Downloads/Marlow.app", "/Users/u/Documents/x/Marlow.app"}));
}

TEST(UninstallPlan, DataPathsHoldNoTwoEntriesForOnePath) {
    auto env = installedEnv();
    // Names the same folder as the app's own caches entry, differing only in the trailing slash.
    // The expected list keeps the slash, so the model root's spelling wins and the later duplicate
    // is left out.
    env.modelRoot = "/Users/u/Library/Caches/com.marlow.Marlow/";
    const auto paths = UninstallPlan::dataPaths(env);
    std::set<std::string> seen;
    for (const auto& path : paths) EXPECT_TRUE(seen.insert(UninstallPlan::standardizedPath(path)).second) << path;
    EXPECT_EQ(paths, (std::vector<fs::path>{
                         env.appSupport,
                         "/Users/u/Library/Caches/com.marlow.Marlow/",
                         "/Users/u/Library/HTTPStorages/com.marlow.Marlow",
                         "/Users/u/Library/HTTPStorages/com.marlow.Marlow.binarycookies",
                         "/Users/u/Library/WebKit/com.marlow.Marlow",
                         "/Users/u/Library/Containers/com.marlow.Marlow",
                         "/Users/u/Library/Saved Application State/com.marlow.Marlow.savedState",
                         "/Users/u/Library/Preferences/com.marlow.Marlow.json",
                         "/Users/u/tmp/marlow-private/marlow-relaunch-attempts.com.marlow.Marlow",
                     }));
}

// Typed text is lowercased, curly quotes and long dashes become their ASCII forms, and blanks and
// dots are trimmed at both ends. The third case ends in a blank followed by a dot, so trimming one
// kind and then the other just once would leave something behind.
TEST(UninstallPlan, ConfirmationNormalForm) {
    struct Case {
        std::string typed;
        std::string normal;
    };
    for (const Case& c : {
             Case{"  Jo.Smith@Example.COM.", "jo.smith@example.com"},
             Case{"o\u2019brien\u2013x@mail.io", "o'brien-x@mail.io"},
             Case{"\t\r\n.a\u2018b\u2014c@d.e .", "a'b-c@d.e"},
             Case{"", ""},
         }) {
        EXPECT_EQ(UninstallPlan::normalizedConfirmation(c.typed), c.normal) << c.typed;
    }
}

}  // namespace uninstall_plan_tests
