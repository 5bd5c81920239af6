// What the supervisor and rollback readers make of the process arguments: anything incomplete or
// malformed yields nothing, so that the executable starts as the app.
#include <gtest/gtest.h>

#include "MarlowCore/lifecycle/RollbackRunner.hpp"
#include "MarlowCore/lifecycle/Supervisor.hpp"
#include "platform/foundation/Folders.hpp"

namespace command_line_tests {
using namespace marlow::lifecycle;

namespace commandlinetests {

// Puts a fixed program path in front, as in a real argument vector, so item 0 is the path and the
// mode flag in the lines below is item 1. Tests that insert or erase by position count from there.
std::vector<std::string> line(std::initializer_list<const char*> items) {
    std::vector<std::string> out{"/Applications/Marlow.app/Contents/MacOS/Marlow"};
    for (const char* item : items) out.emplace_back(item);
    return out;
}

// A relaunch line that parses, and the base for the broken variants. The pid list "12,,x,-3,34"
// reads as 12, -3, 34: the empty piece and the "x" are skipped without refusing the line, and the
// negative number stays. `waits` is text rather than a number so that malformed values can be
// passed too.
std::vector<std::string> relaunchLine(const char* waits = "7") {
    return line({"--supervise-relaunch", "--app", "/Applications/Marlow.app", "--pids", "12,,x,-3,34", "--payload", "",
                 "--waits", waits, "--launcher", "/usr/bin/open", "--build", "41"});
}

// A crash line that parses although three of its optional values are unusable: the payload and the
// beat are empty and the reports folder is relative. Such values are dropped, whereas a bad
// required value refuses the whole line. Item 4 is "--clean" and item 5 its value; the lookup
// cases below depend on this order.
std::vector<std::string> crashLine() {
    return line({"--supervise-crash", "--pid", "12", "--clean", "/tmp/marlow-clean-12", "--attempts", "/tmp/attempts",
                 "--app", "/Applications/Marlow.app", "--payload", "", "--launcher", "/usr/bin/open", "--minlife", "30",
                 "--build", "41", "--beat", "", "--hangrecord", "/tmp/hang", "--reports", "relative"});
}

// `base` with the value of `option` replaced, or the option and its value removed when
// `replacement` is null.
std::vector<std::string> with(std::vector<std::string> base, const std::string& option, const char* replacement) {
    // Finds the first item equal to `option`, the same one the parser reads. Callers must name an
    // option that is in `base` and has a value after it, because the code below uses the item
    // after `it`.
    auto it = std::find(base.begin(), base.end(), option);
    EXPECT_NE(it, base.end());
    if (replacement) {
        *std::next(it) = replacement;
    } else {
        // The end of the range is exclusive, so two steps on from the option removes exactly the
        // option and its value and leaves the next pair intact.
        base.erase(it, std::next(it, 2));
    }
    // `base` was taken by value, so the caller's line is unchanged and one line can serve for many
    // variants.
    return base;
}

// Built from the same folder lookup as the platform layer, because the parser keeps a preferences
// file only in that folder; a path written out here would hold for one user account only.
std::string ourPrefs(const char* name = "com.marlow.Marlow.json") {
    return (platform::Folders::preferences() / name).string();
}

// Supervisor::arguments gives a list that begins with the mode flag, while the parser is fed a
// line that begins with the program path. This closes the gap for the round trips.
std::vector<std::string> withProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/Applications/Marlow.app/Contents/MacOS/Marlow");
    return arguments;
}

}  // namespace commandlinetests

using namespace commandlinetests;

// Jobs are compared whole, so a field that is misread, or filled when it should stay empty, fails
// the test just as a missing job does.
TEST(SupervisorParse, CompleteLinesGiveTheirJobs) {
    auto relaunch = Supervisor::parse(relaunchLine());
    ASSERT_TRUE(relaunch);
    // Wrapping the expected job in Mode compares the kind of job as well as its fields. The empty
    // "--payload" comes back as no payload, not as an empty path.
    EXPECT_EQ(*relaunch, Supervisor::Mode(Supervisor::RelaunchJob{"/Applications/Marlow.app", {12, -3, 34}, std::nullopt, 7,
                                                                  "/usr/bin/open", 41}));

    auto crash = Supervisor::parse(crashLine());
    ASSERT_TRUE(crash);
    // Starts from a default job and sets only what the line should yield; payload, beat and
    // reports keep their defaults, which is how the test shows that their values were dropped.
    Supervisor::CrashJob expected;
    expected.pid = 12;
    expected.cleanFlag = "/tmp/marlow-clean-12";
    expected.attempts = "/tmp/attempts";
    expected.app = "/Applications/Marlow.app";
    expected.minimumLifetime = 30;
    expected.build = 41;
    expected.hangRecord = "/tmp/hang";  // the empty beat and the relative reports folder are dropped
    EXPECT_EQ(*crash, Supervisor::Mode(expected));

    // The temporary string behind c_str() lives until the end of this full statement, and line()
    // copies the text into its own strings before that.
    auto uninstall = Supervisor::parse(line({"--supervise-uninstall", "--pid", "77", "--bundle", "/Applications/Marlow.app",
                                             "--prefs", ourPrefs().c_str()}));
    ASSERT_TRUE(uninstall);
    EXPECT_EQ(*uninstall, Supervisor::Mode(Supervisor::UninstallJob{77, "/Applications/Marlow.app", ourPrefs()}));

    // The flag may stand after its options; someone else's preferences file is dropped silently.
    const auto other = ourPrefs("com.other.json");
    // Only the pid is needed for an uninstall job: with no "--bundle" and a foreign preferences
    // file both optional fields come back empty, and the job still stands.
    auto late = Supervisor::parse(line({"--pid", "5", "--prefs", other.c_str(), "--supervise-uninstall"}));
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, Supervisor::Mode(Supervisor::UninstallJob{5, std::nullopt, std::nullopt}));
}

// Option lookup takes the item after the first item equal to the option name, wherever it stands:
// the program path and other options' values count as names, items that name no option are
// passed over.
TEST(SupervisorParse, OptionLookupTakesTheItemAfterTheFirstEqualItemWhereverItStands) {
    // Replaces item 0 instead of inserting, so every other item keeps its position and only the
    // program path can cause a difference.
    auto withProgramPath = [](std::vector<std::string> arguments, const char* program) {
        arguments.front() = program;
        return arguments;
    };
    // `at` counts the program path as item 0, so 1 places the items just before the mode flag.
    // When calls are nested, the outer position counts the items already inserted by the inner
    // one.
    auto inserted = [](std::vector<std::string> arguments, std::size_t at, std::vector<std::string> items) {
        arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
        return arguments;
    };
    auto appended = [](std::vector<std::string> arguments, std::vector<std::string> items) {
        arguments.insert(arguments.end(), items.begin(), items.end());
        return arguments;
    };
    // The result is held as one text so that a refusal and the values read can be compared in the
    // same way; `name` is printed when a case fails.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // "none", or the job's cleanFlag / build / waits / pids as read
        std::string expected;
    };
    // std::get throws if the line was read as another kind of job, so a wrong kind cannot pass as
    // a matching text.
    auto crashRead = [](const Supervisor::Mode& mode) {
        const auto& job = std::get<Supervisor::CrashJob>(mode);
        return "clean=" + job.cleanFlag + " build=" + std::to_string(job.build) + " minlife=" + std::to_string(job.minimumLifetime);
    };
    // Joins the pids with commas and no leading one; an empty list gives "pids=" with nothing
    // after it, which the cases without usable pids expect.
    auto relaunchRead = [](const Supervisor::Mode& mode) {
        const auto& job = std::get<Supervisor::RelaunchJob>(mode);
        std::string pids;
        for (auto pid : job.pids) pids += (pids.empty() ? "" : ",") + std::to_string(pid);
        return "waits=" + std::to_string(job.waits) + " build=" + std::to_string(job.build) + " pids=" + pids;
    };
    // With "--build" as the value of "--clean", item 5 is the first item equal to "--build", so
    // the build is read from item 6, "--attempts", which is no integer. The real pair further on
    // is never consulted. In the stray case the first insertion moves "--clean" to item 5, so the
    // second one lands between "12" and "--clean".
    const std::vector<Case> crashCases = {
        {"a plain line", crashLine(), "clean=/tmp/marlow-clean-12 build=41 minlife=30"},
        // "--build" as the value of "--clean" names the build option: its value is "--attempts".
        {"clean value equal to --build", with(crashLine(), "--clean", "--build"), "none"},
        // "--minlife" as the value of "--clean": the minimum lifetime reads "--attempts".
        {"clean value equal to --minlife", with(crashLine(), "--clean", "--minlife"), "none"},
        // A value equal to an option name that stands after that option's own item changes nothing.
        {"attempts value equal to --clean", with(crashLine(), "--attempts", "--clean"), "clean=/tmp/marlow-clean-12 build=41 minlife=30"},
        {"stray items before, between and after the pairs",
         appended(inserted(inserted(crashLine(), 1, {"-psn_0_42"}), 5, {"stray", "items"}), {"trailing"}),
         "clean=/tmp/marlow-clean-12 build=41 minlife=30"},
        {"an option name as the last item", appended(crashLine(), {"--build"}), "clean=/tmp/marlow-clean-12 build=41 minlife=30"},
        {"the program path equal to --build", withProgramPath(crashLine(), "--build"), "none"},
        {"the program path equal to --clean", withProgramPath(crashLine(), "--clean"),
         "clean=--supervise-crash build=41 minlife=30"},
    };
    // The mode is opened only when there is one; a refused line compares as "none".
    for (const auto& c : crashCases) {
        auto mode = Supervisor::parse(c.arguments);
        EXPECT_EQ(mode ? crashRead(*mode) : "none", c.expected) << c.name;
    }
    // Missing or empty pids give an empty list, but waits and build must be readable integers. In
    // the last two cases an option name stands as a value ahead of the real option, items 5 and 7,
    // and so takes the following option name as its number, which refuses the line.
    const std::vector<Case> relaunchCases = {
        {"a plain line", relaunchLine(), "waits=7 build=41 pids=12,-3,34"},
        {"an ordinary program path does not disturb the reading", withProgramPath(relaunchLine(), "/opt/x/Marlow"),
         "waits=7 build=41 pids=12,-3,34"},
        // The program path named "--waits" takes the mode flag as its value.
        {"the program path equal to --waits", withProgramPath(relaunchLine(), "--waits"), "none"},
        {"an option given twice takes its first value", appended(relaunchLine(), {"--waits", "99", "--pids", "1"}),
         "waits=7 build=41 pids=12,-3,34"},
        {"a stray item that once shifted every later pair", inserted(relaunchLine(), 2, {"stray"}), "waits=7 build=41 pids=12,-3,34"},
        {"the flag after its options", [] {
             // Item 1 is the mode flag; it is taken out and put back at the end, so the line holds
             // the same items in another order.
             auto l = relaunchLine();
             l.erase(l.begin() + 1);
             l.push_back("--supervise-relaunch");
             return l;
         }(),
         "waits=7 build=41 pids=12,-3,34"},
        {"no --pids at all", with(relaunchLine(), "--pids", nullptr), "waits=7 build=41 pids="},
        {"an empty --pids", with(relaunchLine(), "--pids", ""), "waits=7 build=41 pids="},
        // "--pids" whose value is "--waits": the waits option is found there and reads "--payload".
        {"pids value equal to --waits", with(relaunchLine(), "--pids", "--waits"), "none"},
        // "--payload" whose value is "--build": the build option is found there and reads "--waits".
        {"payload value equal to --build", with(relaunchLine(), "--payload", "--build"), "none"},
    };
    for (const auto& c : relaunchCases) {
        auto mode = Supervisor::parse(c.arguments);
        EXPECT_EQ(mode ? relaunchRead(*mode) : "none", c.expected) << c.name;
    }
    // A value that reads like a mode flag counts as that flag: a crash line whose clean-quit path is
    // "--supervise-relaunch" is read as an incomplete relaunch line.
    EXPECT_FALSE(Supervisor::parse(with(crashLine(), "--clean", "--supervise-relaunch")));
    // The trailing slash must be gone from the payload read: std::filesystem treats "x.app/" and
    // "x.app" as different paths, so the comparison below would fail if it were kept.
    auto named = Supervisor::parse(with(relaunchLine(), "--payload", "/Applications/.Marlow-rollback.app/"));
    ASSERT_TRUE(named);
    EXPECT_EQ(std::get<Supervisor::RelaunchJob>(*named).payload, std::filesystem::path("/Applications/.Marlow-rollback.app"));
}

TEST(SupervisorParse, IncompleteOrMalformedLinesGiveNothing) {
    // Entries built from relaunchLine or crashLine change one thing in an accepted line, so the
    // refusal is due to that change. The large numbers lie one above the limit of their field:
    // 2147483648 for a 32-bit pid and 9223372036854775808 for 64-bit waits. An uninstall pid must
    // be above zero, and its bundle must be absolute and end in ".app" in exactly that case.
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
            // The crash line brings an app, a launcher and a build, which a relaunch needs as
            // well, but no "--waits", and that is what makes it incomplete as a relaunch line.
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
        line({"--pid", "5"}),
    };
    for (const auto& arguments : refused) {
        // Brackets around each item make empty texts and stray blanks visible in the failure
        // message.
        std::string shown;
        for (const auto& a : arguments) shown += " [" + a + "]";
        EXPECT_FALSE(Supervisor::parse(arguments)) << shown;
    }
}

// One leading sign is allowed and both ends of the range are included, so a parser that builds the
// number as a positive value and negates it afterwards would lose INT64_MIN.
TEST(SupervisorParse, SignedAndExtremeIntegersWithinTheirField) {
    struct Case {
        const char* text;
        std::int64_t value;
    };
    // Each element is spelled as a Case so that the braces form a single list type the loop can
    // deduce; bare inner braces would not compile here.
    for (const auto& c : {Case{"+7", 7}, Case{"-7", -7}, Case{"0", 0}, Case{"9223372036854775807", INT64_MAX},
                          Case{"-9223372036854775808", INT64_MIN}}) {
        auto mode = Supervisor::parse(relaunchLine(c.text));
        // ASSERT ends the test on a refusal, which has to happen before `mode` is opened on the
        // next line.
        ASSERT_TRUE(mode) << c.text;
        EXPECT_EQ(std::get<Supervisor::RelaunchJob>(*mode).waits, c.value);
    }
    // The pid has a 32-bit range: its lowest value is accepted and one less is refused. A crash
    // line, unlike an uninstall line, takes a negative pid.
    EXPECT_TRUE(Supervisor::parse(with(crashLine(), "--pid", "-2147483648")));
    EXPECT_FALSE(Supervisor::parse(with(crashLine(), "--pid", "-2147483649")));
}

TEST(SupervisorParse, PreferencesFileKeptOnlyWhenItIsOurDefaultsFile) {
    struct Case {
        std::string prefs;
        bool kept;
    };
    // A file is kept when it lies directly in the preferences folder, ends in ".json" and is named
    // "com.marlow.Marlow", alone or continued after a dot. "com.marlow.MarlowX.json" has the right
    // beginning but no dot after it, and the parent-folder case has the right name in the wrong
    // place.
    const Case cases[] = {
        {ourPrefs(), true},
        {ourPrefs("com.marlow.Marlow.dev.json"), true},
        {ourPrefs("com.marlow.MarlowX.json"), false},
        {ourPrefs("com.marlow.Marlow.plist"), false},
        {"/Users/a/Library/Preferences/com.marlow.Marlow.plist", false},
        {(platform::Folders::preferences().parent_path() / "com.marlow.Marlow.json").string(), false},
        {"Preferences/com.marlow.Marlow.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefs);
        // The empty "--bundle" counts as not given, while a non-empty bundle that is malformed
        // would refuse the job. A preferences file that does not qualify never refuses it; the
        // field is just left empty.
        auto mode = Supervisor::parse(line({"--supervise-uninstall", "--pid", "9", "--bundle", "", "--prefs", c.prefs.c_str()}));
        ASSERT_TRUE(mode);
        const auto& job = std::get<Supervisor::UninstallJob>(*mode);
        EXPECT_EQ(job.prefs.has_value(), c.kept);
        EXPECT_FALSE(job.bundle);
    }
}

// The identifier must be the exact name or go on with a dot. A plain prefix test would also accept
// "com.marlow.MarlowHelper", a different program.
TEST(SupervisorIdentity, ProgramFamilyIsExactAndCaseSensitive) {
    EXPECT_TRUE(Supervisor::isOurBundleID("com.marlow.Marlow"));
    EXPECT_TRUE(Supervisor::isOurBundleID("com.marlow.Marlow.dev"));
    EXPECT_FALSE(Supervisor::isOurBundleID("com.marlow.MarlowHelper"));
    EXPECT_FALSE(Supervisor::isOurBundleID("COM.MARLOW.MARLOW"));
    EXPECT_FALSE(Supervisor::isOurBundleID(std::nullopt));
    EXPECT_FALSE(Supervisor::isOurBundleID(""));
}

TEST(SupervisorArguments, EveryJobRoundTripsThroughItsCommandLine) {
    // Holds values that are easily damaged on the way: a negative pid, the lowest build number and
    // paths with blanks. Blanks need no quoting because each value travels as its own item.
    // `hangRecord` stays unset, so an absent optional is covered too.
    Supervisor::CrashJob crash;
    crash.pid = -12;
    crash.cleanFlag = "/tmp/p/marlow-clean-12";
    crash.attempts = "relative attempts";  // required texts travel as they are
    crash.app = "/Applications/Mar low.app";
    crash.payload = "/Applications/.Mar low-rollback.app";
    crash.minimumLifetime = 20;
    crash.build = INT64_MIN;
    crash.beat = "/tmp/p/marlow-beat-12";
    crash.reports = "/home/a/Library/Logs/DiagnosticReports";
    // The second entry is used again by position after the loop and must remain a relaunch job
    // there; new entries belong at the end.
    const std::vector<Supervisor::Mode> modes = {
        Supervisor::RelaunchJob{"/Applications/Marlow.app", {}, std::nullopt, 72, "/usr/bin/open", 0},
        Supervisor::RelaunchJob{"/A/Marlow.app", {1, -2, 0, INT32_MAX}, "/A/.Marlow-rollback.app", -1, "/usr/bin/open", 57},
        crash,
        Supervisor::UninstallJob{3, "/Applications/Marlow.app", ourPrefs()},
        Supervisor::UninstallJob{INT32_MAX, std::nullopt, std::nullopt},
    };
    for (const auto& mode : modes) {
        const auto arguments = Supervisor::arguments(mode);
        auto back = Supervisor::parse(withProgram(arguments));
        ASSERT_TRUE(back) << arguments.front();
        EXPECT_EQ(*back, mode);
    }
    // The relaunch list in its fixed order; an absent payload is an empty value.
    EXPECT_EQ(Supervisor::arguments(std::get<Supervisor::RelaunchJob>(modes[1])),
              (std::vector<std::string>{"--supervise-relaunch", "--app", "/A/Marlow.app", "--pids", "1,-2,0,2147483647",
                                        "--payload", "/A/.Marlow-rollback.app", "--waits", "-1", "--launcher",
                                        "/usr/bin/open", "--build", "57"}));
    // 23 is the mode flag plus eleven options with a value each. A default job still writes them
    // all, so an unset field appears as an empty value and is not left out.
    EXPECT_EQ(Supervisor::arguments(Supervisor::CrashJob{}).size(), 23u);
    // Writing does not check the job: pid 0 is written as it is, although parsing refuses an
    // uninstall line with that pid.
    EXPECT_EQ(Supervisor::arguments(Supervisor::UninstallJob{}),
              (std::vector<std::string>{"--supervise-uninstall", "--pid", "0", "--bundle", "", "--prefs", ""}));

    // Out of bounds: a foreign preferences file is dropped, a bundle that is no ".app" refuses the job.
    auto foreign = Supervisor::parse(withProgram(Supervisor::arguments(Supervisor::UninstallJob{3, std::nullopt, "/etc/x.json"})));
    ASSERT_TRUE(foreign);
    EXPECT_EQ(std::get<Supervisor::UninstallJob>(*foreign).prefs, std::nullopt);
    // The bundle decides what is to be uninstalled, so a wrong one refuses the job, whereas the
    // foreign preferences file above merely drops out of it.
    EXPECT_FALSE(Supervisor::parse(withProgram(Supervisor::arguments(Supervisor::UninstallJob{3, "/Applications/Marlow", std::nullopt}))));
}

// Texts that equal no option name come back as they were sent, also when they begin with "-", are
// empty or end in a name; texts that equal an option name are outside the promise.
TEST(SupervisorArguments, TextsThatEqualNoOptionNameRoundTrip) {
    // Near misses of real names: a longer word, other capitals, a single dash, a blank before or
    // after, and the "--app=/x" form. They come back as plain values because an item must equal an
    // option name in full to count as one.
    const std::vector<std::string> texts = {"", "-", "--", "--builds", "--Build", "-build", "--build ", " --pid", "--supervise",
                                            "stray", "relative attempts", "--app=/x", "\xe2\x80\x94"};
    for (const auto& text : texts) {
        SCOPED_TRACE("[" + text + "]");
        Supervisor::CrashJob crash;
        crash.pid = 12;
        // The empty text is among the values, so a required text has to be present but may be
        // empty.
        crash.cleanFlag = text;
        crash.attempts = text;
        crash.app = "/Applications/Marlow.app";
        crash.minimumLifetime = 20;
        crash.build = 3;
        auto back = Supervisor::parse(withProgram(Supervisor::arguments(crash)));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, Supervisor::Mode(crash));

        // Absolute paths whose last component reads like an option.
        const std::string path = "/tmp/" + text;
        Supervisor::CrashJob paths = crash;
        // Beat, hang record and reports are optional paths and are kept only when absolute, hence
        // the "/tmp/" in front; a bare text there would be dropped and the job would not come back
        // equal.
        paths.cleanFlag = "/tmp/clean";
        paths.beat = path;
        paths.hangRecord = path;
        paths.reports = path;
        paths.payload = path + ".app";
        back = Supervisor::parse(withProgram(Supervisor::arguments(paths)));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, Supervisor::Mode(paths));
    }
    // A text equal to an option name is read as that option: the job does not come back equal.
    for (const char* name : {"--build", "--minlife", "--launcher", "--app", "--attempts"}) {
        // The comparison below accepts either outcome, no job at all or a job with other values,
        // since which one results depends on the option whose name was used.
        Supervisor::CrashJob crash;
        crash.pid = 12;
        crash.cleanFlag = name;
        crash.attempts = "/tmp/attempts";
        crash.app = "/Applications/Marlow.app";
        crash.minimumLifetime = 20;
        crash.build = 3;
        EXPECT_NE(Supervisor::parse(withProgram(Supervisor::arguments(crash))), std::optional<Supervisor::Mode>(crash)) << name;
    }
}

TEST(SupervisorProcesses, SnapshotLinesGiveIdentifiersAndCommandLines) {
    // Leading blanks go, trailing ones stay. A blank line gives no entry, and a line with a pid
    // alone gives an empty command line. A number that is too large or not in ASCII digits is
    // still taken off the front but yields -1, while the word "no" is no number and stays in the
    // text. The blank after the escaped bytes also keeps the "a" of "arabic" from being read as
    // part of the hex escape.
    const auto entries = Supervisor::processes("  123 /Applications/Marlow.app/Contents/MacOS/Marlow -x \n"
                                               "456\n"
                                               "\n"
                                               "   no digits here\n"
                                               "99999999999 overflow\n"
                                               "\xd9\xa3 arabic three\n");
    EXPECT_EQ(entries, (std::vector<Supervisor::ProcessEntry>{{123, "/Applications/Marlow.app/Contents/MacOS/Marlow -x "},
                                                              {456, ""},
                                                              {-1, "no digits here"},
                                                              {-1, "overflow"},
                                                              {-1, "arabic three"}}));
    EXPECT_TRUE(Supervisor::processes("").empty());
}

TEST(SupervisorProcesses, PresenceTests) {
    // The slash after the bundle is optional and never doubled. The needle ends in "MacOS/"
    // without an executable name, so whatever runs from that folder matches.
    EXPECT_EQ(Supervisor::executableNeedle("/A/Marlow.app/"), "/A/Marlow.app/Contents/MacOS/");
    EXPECT_EQ(Supervisor::executableNeedle("/A/Marlow.app"), "/A/Marlow.app/Contents/MacOS/");
    // Four kinds of line: 10 is a supervisor started from the bundle, 11 a shell whose command
    // names the executable after a blank, 12 has the path glued to an "x", and 13 is an ordinary
    // instance.
    const std::string ps = "  10 /A/Marlow.app/Contents/MacOS/Marlow --supervise-crash --pid 11\n"
                           "  11 /bin/sh -c /A/Marlow.app/Contents/MacOS/Marlow\n"
                           "  12 /bin/cat x/A/Marlow.app/Contents/MacOS/Marlow\n"
                           "  13 /A/Marlow.app/Contents/MacOS/Marlow\n";
    EXPECT_TRUE(Supervisor::instanceIsRunning(ps, "/A/Marlow.app", {}));
    // With 13 left out, only the shell, 11, can give the match. The next check leaves out 11 as
    // well, and neither 10 nor 12 counts as an instance.
    EXPECT_TRUE(Supervisor::instanceIsRunning(ps, "/A/Marlow.app/", {13}));  // the shell counts
    EXPECT_FALSE(Supervisor::instanceIsRunning(ps, "/A/Marlow.app", {11, 13}));  // a supervisor and glued text do not
    EXPECT_FALSE(Supervisor::instanceIsRunning("", "/A/Marlow.app", {}));
    // This test is wider than instanceIsRunning: a supervisor counts too, and only one pid, the
    // caller's, is left out.
    EXPECT_TRUE(Supervisor::anyProcessRunning(ps, "/A/Marlow.app", 13));
    const std::string supervisorOnly = "  10 /A/Marlow.app/Contents/MacOS/Marlow --supervise-crash --pid 11\n";
    EXPECT_TRUE(Supervisor::anyProcessRunning(supervisorOnly, "/A/Marlow.app", 13));
    EXPECT_FALSE(Supervisor::anyProcessRunning(supervisorOnly, "/A/Marlow.app", 10));  // never the caller itself
    EXPECT_FALSE(Supervisor::anyProcessRunning("", "/A/Marlow.app", 1));
}

// The presence of the variable decides, not its content: set but empty, it is still passed on, as
// a name with "=" and nothing after it. Other variables, such as HOME, are not carried over.
TEST(SupervisorProcesses, PassThroughCarriesOnlyTheMultipleInstancesSwitch) {
    EXPECT_EQ(Supervisor::passThroughEnvArguments({{"MARLOW_ALLOW_MULTIPLE_INSTANCES", "1"}, {"HOME", "/h"}}),
              (std::vector<std::string>{"--env", "MARLOW_ALLOW_MULTIPLE_INSTANCES=1"}));
    EXPECT_EQ(Supervisor::passThroughEnvArguments({{"MARLOW_ALLOW_MULTIPLE_INSTANCES", ""}}),
              (std::vector<std::string>{"--env", "MARLOW_ALLOW_MULTIPLE_INSTANCES="}));
    EXPECT_TRUE(Supervisor::passThroughEnvArguments({{"HOME", "/h"}}).empty());
    EXPECT_TRUE(Supervisor::passThroughEnvArguments({}).empty());
}

TEST(RollbackArguments, SevenItemsThatTheRollbackReaderReadsBack) {
    const auto arguments = RollbackRunner::rollbackArguments("/Applications/.Marlow-rollback.app", "/Applications/Marlow.app", 57);
    // The list is meant for the macOS open command: "-n" starts a new instance even if one is
    // running, and what follows "--args" goes to the started app.
    EXPECT_EQ(arguments, (std::vector<std::string>{"-n", "/Applications/.Marlow-rollback.app", "--args", "--rollback",
                                                   "/Applications/Marlow.app", "--failed-build", "57"}));
    std::vector<std::string> started{"/Applications/.Marlow-rollback.app/Contents/MacOS/Marlow"};
    // Skips "-n", the bundle and "--args", which open keeps for itself, so `started` is what the
    // rollback app would see as its own arguments.
    started.insert(started.end(), arguments.begin() + 3, arguments.end());
    EXPECT_EQ(RollbackRunner::rollbackTarget(started), (RollbackRunner::Target{"/Applications/Marlow.app", 57}));
    // Only the first occurrence of each flag counts.
    EXPECT_FALSE(RollbackRunner::rollbackTarget(line({"--rollback", "Marlow.app", "--rollback", "/A/Marlow.app", "--failed-build", "5"})));
    // The readable "5" in the second pair does not make up for the "x" in the first.
    EXPECT_FALSE(RollbackRunner::rollbackTarget(line({"--rollback", "/A/Marlow.app", "--failed-build", "x", "--failed-build", "5"})));
    EXPECT_EQ(RollbackRunner::rollbackTarget(line({"--failed-build", "5", "--rollback", "/A/Marlow.app"})),
              (RollbackRunner::Target{"/A/Marlow.app", 5}));
}

TEST(RollbackTarget, FailedBuildTakesOneOptionalSignThenDigitsOnly) {
    struct Case {
        const char* build;
        std::optional<std::int64_t> parsed;
    };
    // The two 64-bit limits are accepted and the value one above the upper limit is refused, not
    // wrapped or clamped. Blanks, a second sign and a "0x" prefix refuse the target as a whole.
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
        // Once this holds, a target implies an expected value, so `c.parsed` can be opened below
        // without a check of its own.
        ASSERT_EQ(target.has_value(), c.parsed.has_value());
        if (target) {
            EXPECT_EQ(target->build, *c.parsed);
        }
    }
}

}  // namespace command_line_tests
