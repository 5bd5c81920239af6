/*
 * Checks how settings are found, from the text of a ".env" file up to a single value. Parsing
 * turns text into a table, loading picks which file to parse, and a configuration puts the process
 * environment and the Info.plist ahead of that table. The last test covers numeric overrides kept
 * in user defaults, which depend on the bundle identifier. Files live in a temporary folder, and
 * the bundle paths need not exist there.
 */
#include <gtest/gtest.h>

#include "MarlowCore/Env.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/TestSupport.hpp"

namespace env_test {
using namespace marlow;

using platform::Bundle;
using platform::PropertyValue;
using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(EnvParse, Lines) {
    struct Case {
        const char* text;
        Env::Table expected;
    };
    // A line splits at its first "=", so "a=b" survives as a value, and an empty key is kept. One
    // matching pair of outer quotes is removed: "'inner'" in double quotes keeps its single
    // quotes, while a lone or mismatched quote stays. A "#" starts a comment only at the front of
    // a line, and a repeated key takes its last value.
    const Case cases[] = {
        {"  KEY =  \"a=b\"  \n", {{"KEY", "a=b"}}},
        {"A=1\r\nB=2\rC=3\u2028D=4\u0085E=5\fF=6\vG=7", {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}, {"F", "6"}, {"G", "7"}}},
        {"MIXED='x\"", {{"MIXED", "'x\""}}},
        {"ONE=\"", {{"ONE", "\""}}},
        {"EMPTY=\"\"", {{"EMPTY", ""}}},
        {"SINGLE='quoted value'", {{"SINGLE", "quoted value"}}},
        {"NESTED=\"'inner'\"", {{"NESTED", "'inner'"}}},
        {"# comment\nno equals sign\n\n   \n=value", {{"", "value"}}},
        {"K=first\nK=second", {{"K", "second"}}},
        {"export X=1", {{"export X", "1"}}},
        {"URL=https://x/?a=1#frag # not a comment", {{"URL", "https://x/?a=1#frag # not a comment"}}},
        {"\tTABBED\t=\t\u00a0v\u3000", {{"TABBED", "v"}}},
        {"  # indented comment", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Env::parse(c.text), c.expected) << c.text;
}

// Each step deletes the file that just won, so the next candidate shows: a/b, then a, then the
// source root.
TEST(EnvLoad, NearestFolderOfTheBundleWinsThenSourceRoot) {
    TempDir dir;
    dir.write("a/b/.env", "FROM=b");
    dir.write("a/.env", "FROM=a");
    dir.write("src/.env", "FROM=src");
    Bundle bundle(dir / "a/b/Marlow.app", {{"SOURCE_ROOT", (dir / "src").string()}});
    EXPECT_EQ(Env::load(bundle).at("FROM"), "b");

    std::filesystem::remove(dir / "a/b/.env");
    EXPECT_EQ(Env::load(bundle).at("FROM"), "a");

    std::filesystem::remove(dir / "a/.env");
    // Nothing within ten levels of the bundle (the temp folder's own ancestors have no ".env").
    EXPECT_EQ(Env::load(bundle).at("FROM"), "src");
}

// From r/s/t the search tries r/s/t, r/s and r, and finds the file. From r/s/t/u it stops at r/s,
// one level short, and the table is empty.
TEST(EnvLoad, SourceRootAndItsTwoParentsOnly) {
    TempDir dir;
    dir.write("r/.env", "FROM=grandparent");
    Bundle deep(dir / "x/Marlow.app", {{"SOURCE_ROOT", (dir / "r/s/t").string()}});
    EXPECT_EQ(Env::load(deep).at("FROM"), "grandparent");
    Bundle deeper(dir / "x/Marlow.app", {{"SOURCE_ROOT", (dir / "r/s/t/u").string()}});
    EXPECT_TRUE(Env::load(deeper).empty());
}

TEST(EnvLoad, UnreadableOrInvalidFilesAreSkipped) {
    TempDir dir;
    // The bytes FF FE are not valid UTF-8, so the whole file is passed over and BAD never appears.
    dir.write("a/b/.env", std::string("BAD=\xff\xfe", 6));
    dir.write("a/.env", "GOOD=1");
    std::filesystem::create_directories(dir / "a/b/c/.env");  // a folder named ".env" is not a file
    // Going up from d, the search passes the folder in c and the invalid file in b before it
    // reaches the good file in a.
    Bundle bundle(dir / "a/b/c/d/Marlow.app", {});
    EXPECT_EQ(Env::load(bundle), (Env::Table{{"GOOD", "1"}}));
}

TEST(EnvValue, EnvironmentThenInfoPlistThenDotEnv) {
    TempDir dir;
    dir.write(".env", "ONLY_FILE=file\nIN_ALL=file\nIN_PLIST=file\nAPI_SECRET=file-secret\nBLANK=\n");
    const Env::Configuration config(Bundle(dir / "Marlow.app", {{"IN_ALL", "plist"},
                                                                {"IN_PLIST", "plist"},
                                                                {"API_SECRET", "plist-secret"},
                                                                {"NUMBER", 5},
                                                                {"EMPTY_ENV", "plist"}}));
    // Set after the configuration is built, so the lookup has to see the environment as it is when
    // a value is asked for.
    ScopedEnv inAll("IN_ALL", "env");
    ScopedEnv emptyEnv("EMPTY_ENV", "");
    EXPECT_EQ(config.value("IN_ALL"), "env");
    EXPECT_EQ(config.value("IN_PLIST"), "plist");
    EXPECT_EQ(config.value("ONLY_FILE"), "file");
    EXPECT_EQ(config.value("EMPTY_ENV"), "plist");  // an empty variable does not hide a value
    EXPECT_EQ(config.value("NUMBER"), std::nullopt);  // only string entries of the Info.plist count
    // The parser keeps BLANK with an empty value, but the lookup reports it as missing.
    EXPECT_EQ(config.value("BLANK"), std::nullopt);
    EXPECT_EQ(config.value("MISSING"), std::nullopt);
    // Secrets never come from the shipped Info.plist.
    EXPECT_EQ(config.value("API_SECRET"), "file-secret");
}

TEST(EnvValue, EnvironmentNameIsLowerCasedOrEmpty) {
    TempDir dir;
    const Env::Configuration config(Bundle(dir / "Marlow.app", {}));
    {
        ScopedEnv env("ENV", "DEV");
        EXPECT_EQ(config.environment(), "dev");
        EXPECT_TRUE(config.isDevelopment());
    }
    {
        // With ENV in none of the sources the name is an empty string rather than a missing value,
        // and that is not development.
        ScopedEnv env("ENV", std::nullopt);
        EXPECT_EQ(config.environment(), "");
        EXPECT_FALSE(config.isDevelopment());
    }
    {
        ScopedEnv env("ENV", "prod");
        EXPECT_FALSE(config.isDevelopment());
    }
}

TEST(EnvValue, DotEnvIsReadOncePerConfiguration) {
    TempDir dir;
    auto file = dir.write(".env", "K=first");
    const Env::Configuration config(Bundle(dir / "Marlow.app", {}));
    // This lookup must come before the rewrite: it makes sure the file has been read, so the next
    // one shows that the first table is kept.
    EXPECT_EQ(config.value("K"), "first");
    dir.write(".env", "K=second");
    EXPECT_EQ(config.value("K"), "first");
    // A new configuration (a new process) reads the file again.
    EXPECT_EQ(Env::Configuration(Bundle(dir / "Marlow.app", {})).value("K"), "second");
}

TEST(TestOverrides, ProductionBundleIgnoresOverridesOthersTakePositiveNumbers) {
    // Defaults held in memory keep the overrides out of the real settings.
    auto d = platform::UserDefaults::inMemory();
    const std::string key = TestOverrides::probationSeconds;
    // Nothing is stored yet, so even a development bundle gets no override.
    EXPECT_EQ(TestOverrides::seconds(key, *d, std::string("com.marlow.Marlow.dev")), std::nullopt);
    struct Case {
        PropertyValue stored;
        std::optional<double> expected;
    };
    // Whole numbers such as 30 come back as doubles. Zero, negatives, numeric strings and booleans
    // give no override.
    const Case cases[] = {{12.5, 12.5}, {30, 30.0}, {0, std::nullopt}, {-5, std::nullopt}, {"12", std::nullopt},
                          {true, std::nullopt}};
    for (const auto& c : cases) {
        d->set(key, c.stored);
        EXPECT_EQ(TestOverrides::seconds(key, *d, std::string("com.marlow.Marlow.dev")), c.expected)
            << platform::PropertyJSON::encode(c.stored);
        // Checked for each stored value, so even a valid 12.5 is ignored under the production
        // identifier.
        EXPECT_EQ(TestOverrides::seconds(key, *d, std::string("com.marlow.Marlow")), std::nullopt);
    }
    d->set(key, 3.0);
    // A process without a bundle identifier is not treated as production, so the override applies.
    EXPECT_EQ(TestOverrides::seconds(key, *d, std::nullopt), 3.0);
}

}  // namespace env_test
