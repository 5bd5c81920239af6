// What the supervisor and rollback readers make of the process arguments: anything incomplete or
// malformed yields nothing, so that the executable starts as the app.
#include <gtest/gtest.h>

#include "MarlowCore/lifecycle/RollbackRunner.hpp"
#include "MarlowCore/lifecycle/Supervisor.hpp"

using namespace marlow::lifecycle;

namespace {

using Kind = Supervisor::Mode::Kind;
using Options = std::map<std::string, std::string>;

std::vector<std::string> line(std::initializer_list<const char*> items) {
    std::vector<std::string> out{"/Applications/Marlow.app/Contents/MacOS/Marlow"};
    for (const char* item : items) out.emplace_back(item);
    return out;
}

std::vector<std::string> relaunchLine(const char* waits = "7") {
    return line({"--supervise-relaunch", "--app", "/Applications/Marlow.app", "--pids", "12,,x,-3,34", "--payload", "",
                 "--waits", waits, "--launcher", "/usr/bin/open", "--build", "41"});
}

std::vector<std::string> crashLine() {
    return line({"--supervise-crash", "--pid", "12", "--clean", "/tmp/marlow-clean-12", "--attempts", "/tmp/attempts",
                 "--app", "/Applications/Marlow.app", "--payload", "", "--launcher", "/usr/bin/open", "--minlife", "30",
                 "--build", "41", "--beat", "", "--hangrecord", "/tmp/hang", "--reports", "relative"});
}

// `base` with the value of `option` replaced, or the option and its value removed when
// `replacement` is null.
std::vector<std::string> with(std::vector<std::string> base, const std::string& option, const char* replacement) {
    auto it = std::find(base.begin(), base.end(), option);
    EXPECT_NE(it, base.end());
    if (replacement) {
        *std::next(it) = replacement;
    } else {
        base.erase(it, std::next(it, 2));
    }
    return base;
}

}  // namespace

TEST(SupervisorParse, CompleteLinesGiveTheirMode) {
    auto relaunch = Supervisor::parse(relaunchLine());
    ASSERT_TRUE(relaunch);
    EXPECT_EQ(relaunch->kind, Kind::relaunch);
    EXPECT_EQ(relaunch->options, (Options{{"--app", "/Applications/Marlow.app"},
                                          {"--launcher", "/usr/bin/open"},
                                          {"--waits", "7"},
                                          {"--build", "41"},
                                          {"--pids", "12,-3,34"}}));

    auto crash = Supervisor::parse(crashLine());
    ASSERT_TRUE(crash);
    EXPECT_EQ(crash->kind, Kind::crashWatch);
    EXPECT_EQ(crash->options, (Options{{"--pid", "12"},
                                       {"--app", "/Applications/Marlow.app"},
                                       {"--clean", "/tmp/marlow-clean-12"},
                                       {"--attempts", "/tmp/attempts"},
                                       {"--launcher", "/usr/bin/open"},
                                       {"--minlife", "30"},
                                       {"--build", "41"},
                                       {"--hangrecord", "/tmp/hang"}}));

    auto uninstall = Supervisor::parse(line({"--supervise-uninstall", "--pid", "77", "--bundle", "/Applications/Marlow.app",
                                             "--prefs", "/Users/a/Library/Preferences/com.marlow.Marlow.plist"}));
    ASSERT_TRUE(uninstall);
    EXPECT_EQ(uninstall->kind, Kind::uninstall);
    EXPECT_EQ(uninstall->options, (Options{{"--pid", "77"},
                                           {"--bundle", "/Applications/Marlow.app"},
                                           {"--prefs", "/Users/a/Library/Preferences/com.marlow.Marlow.plist"}}));

    // The flag may stand after its options; someone else's preferences file is dropped silently.
    auto late = Supervisor::parse(line({"--pid", "5", "--prefs", "/Users/a/Library/Preferences/com.other.plist",
                                        "--supervise-uninstall"}));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->options, (Options{{"--pid", "5"}}));
}

TEST(SupervisorParse, IncompleteOrMalformedLinesGiveNothing) {
    const std::vector<std::vector<std::string>> refused = {
        line({"--supervise-crash", "--pid", "x"}),
        line({"--supervise-crash", "--pid", "12"}),
        line({"--supervise-crash", "--pid"}),
        line({"--supervise-relaunch", "--build", "5"}),
        line({"--supervise-relaunch", "--app", "/Applications/Marlow.app"}),
        with(relaunchLine(), "--app", nullptr),
        with(relaunchLine(), "--app", "Marlow.app"),
        with(relaunchLine(), "--launcher", "/usr/bin/open/"),
        with(relaunchLine(), "--launcher", "open"),
        with(relaunchLine(), "--launcher", nullptr),
        with(relaunchLine(), "--build", "4x"),
        relaunchLine(" 7"),
        relaunchLine("7 "),
        relaunchLine("7.0"),
        relaunchLine("0x7"),
        relaunchLine("+"),
        relaunchLine(""),
        relaunchLine("--7"),
        relaunchLine("+-7"),
        relaunchLine("9223372036854775808"),
        with(crashLine(), "--pid", "2147483648"),
        with(crashLine(), "--clean", nullptr),
        with(crashLine(), "--minlife", "soon"),
        // A line with both flags is a relaunch line: complete crash options do not rescue it.
        [] {
            auto both = crashLine();
            both.push_back("--supervise-relaunch");
            return both;
        }(),
        line({"--supervise-uninstall", "--pid", "0"}),
        line({"--supervise-uninstall", "--pid", "-4"}),
        line({"--supervise-uninstall", "--bogus", "1"}),
        line({"--supervise-uninstall", "--pid", "5", "--bundle", "Marlow.app"}),
        line({"--supervise-uninstall", "--pid", "5", "--bundle", "/Applications/Marlow"}),
        line({"--supervise-uninstall", "--pid", "5", "--bundle", "/Applications/Marlow.APP"}),
    };
    for (const auto& arguments : refused) {
        std::string shown;
        for (const auto& a : arguments) shown += " [" + a + "]";
        EXPECT_FALSE(Supervisor::parse(arguments)) << shown;
    }
}

TEST(SupervisorParse, SignedAndExtremeIntegersWithinTheirField) {
    for (const char* waits : {"+7", "-7", "0", "9223372036854775807", "-9223372036854775808"}) {
        auto mode = Supervisor::parse(relaunchLine(waits));
        ASSERT_TRUE(mode) << waits;
        EXPECT_EQ(mode->options.at("--waits"), waits);
    }
    EXPECT_TRUE(Supervisor::parse(with(crashLine(), "--pid", "-2147483648")));
    EXPECT_FALSE(Supervisor::parse(with(crashLine(), "--pid", "-2147483649")));
}

TEST(RollbackTarget, FailedBuildTakesOneOptionalSignThenDigitsOnly) {
    struct Case {
        const char* build;
        std::optional<std::int64_t> parsed;
    };
    const Case cases[] = {
        {"12", 12},
        {"+12", 12},
        {"-3", -3},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"--5", std::nullopt},
        {"+-5", std::nullopt},
        {"-+5", std::nullopt},
        {"++5", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x5", std::nullopt},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.build + "]");
        auto target = RollbackRunner::rollbackTarget(line({"--rollback", "/Applications/Marlow.app", "--failed-build", c.build}));
        ASSERT_EQ(target.has_value(), c.parsed.has_value());
        if (target) {
            EXPECT_EQ(target->build, *c.parsed);
        }
    }
}
