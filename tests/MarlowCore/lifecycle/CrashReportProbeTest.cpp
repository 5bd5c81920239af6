/*
 * Checks how a crash report is recognised and how a folder is searched for one. isReport judges
 * contents alone, as a header line and a body line of JSON, against a process ID and a bundle ID.
 * hasReport adds the file side: extension, modification time and an optional set of names to pass
 * over, which it fills itself. The tests share one matching header and body, and change one
 * property at a time so that a failure points at a single rule.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "MarlowCore/lifecycle/CrashReportProbe.hpp"
#include "platform/foundation/Dates.hpp"
#include "tests/support/TestSupport.hpp"

namespace crash_report_probe_test {
using namespace marlow;
using namespace marlow::lifecycle;

using testsupport::TempDir;

namespace {
const std::string kHeader = R"({"bundleID":"com.marlow.Marlow","bug_type":"309","app_name":"Marlow"})";
const std::string kBody = R"({"pid":4242,"procName":"Marlow","exception":{"type":"EXC_BAD_ACCESS"}})";

// utimbuf counts whole seconds, so any fraction in t is lost. Access and modification time get the
// same value.
void setModified(const std::filesystem::path& path, platform::WallTime t) {
    struct utimbuf times;
    times.actime = times.modtime = static_cast<time_t>(platform::Dates::toUnixSeconds(t));
    ::utime(path.c_str(), &times);
}
}  // namespace

TEST(CrashReportProbe, IsReport) {
    struct Case {
        std::string contents;
        std::int32_t pid;
        std::string bundleID;
        bool expected;
    };
    // The first row matches and the later ones bend it. The bug type must be a string, the process
    // ID an integer and the exception an object, which may be empty. 4294967296 is 2^32 and would
    // become 0 if cut to 32 bits, the very ID that row asks for, so it is refused only when the
    // range is checked.
    const Case cases[] = {
        {kHeader + "\n" + kBody, 4242, "com.marlow.Marlow", true},
        {kHeader + "\n" + kBody, 4243, "com.marlow.Marlow", false},
        {kHeader + "\n" + kBody, 4242, "com.marlow.marlow", false},
        {kHeader + "\n" + kBody, 4242, "", false},
        {R"({"bundleID":"com.marlow.Marlow","bug_type":"288"})" "\n" + kBody, 4242, "com.marlow.Marlow", false},
        {R"({"bundleID":"com.marlow.Marlow","bug_type":309})" "\n" + kBody, 4242, "com.marlow.Marlow", false},
        {kHeader + kBody, 4242, "com.marlow.Marlow", false},  // one line only
        {kHeader + "\n" + R"({"pid":4294967296,"exception":{}})", 0, "com.marlow.Marlow", false},
        {kHeader + "\n" + R"({"pid":4242.0,"exception":{}})", 4242, "com.marlow.Marlow", false},
        {kHeader + "\n" + R"({"pid":4242,"exception":"EXC"})", 4242, "com.marlow.Marlow", false},
        {kHeader + "\n" + R"({"pid":4242})", 4242, "com.marlow.Marlow", false},
        {kHeader + "\n" + R"({"pid":-7,"exception":{}})", -7, "com.marlow.Marlow", true},
        {"[1]\n" + kBody, 4242, "com.marlow.Marlow", false},
        {kHeader + "\nnot json", 4242, "com.marlow.Marlow", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CrashReportProbe::isReport(c.contents, c.pid, c.bundleID), c.expected) << c.contents;
    }
}

TEST(CrashReportProbe, FindsFreshReportsAndSkipsOldOnes) {
    TempDir dir;
    // Whole seconds: file times are set with a resolution of one second here.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto report = dir.write("Marlow-2026-12-17.ips", kHeader + "\n" + kBody);
    // Holds a full match and is newer than the bound, so the first search below gives false only
    // if the file name rules it out.
    dir.write("notes.txt", kHeader + "\n" + kBody);

    setModified(report, now - std::chrono::seconds(60));
    EXPECT_EQ(CrashReportProbe::hasReport(dir.path().string(), 4242, "com.marlow.Marlow", now - std::chrono::seconds(30)),
              false);
    // Exactly as old as the bound: a report modified at that moment still counts.
    setModified(report, now - std::chrono::seconds(30));
    EXPECT_EQ(CrashReportProbe::hasReport(dir.path().string(), 4242, "com.marlow.Marlow", now - std::chrono::seconds(30)),
              true);
    // A folder that cannot be listed gives no answer, which differs from false, "searched and
    // found nothing".
    EXPECT_EQ(CrashReportProbe::hasReport((dir / "missing").string(), 4242, "com.marlow.Marlow", now), std::nullopt);
}

TEST(CrashReportProbe, SkipSetHoldsFilesReadWithoutMatchButNotUnreadableOnes) {
    TempDir dir;
    const auto since = std::chrono::system_clock::now() - std::chrono::seconds(30);
    dir.write("other.ips", R"({"bundleID":"com.other","bug_type":"309"})" "\n" + kBody);
    // 0xff can't occur in UTF-8, so the file cannot be judged as text.
    auto binary = dir.write("binary.ips", std::string("\xff\xfe\n", 3));
    std::set<std::string> skipping;
    EXPECT_EQ(CrashReportProbe::hasReport(dir.path().string(), 4242, "com.marlow.Marlow", since, skipping), false);
    EXPECT_EQ(skipping, std::set<std::string>{"other.ips"});

    // The file that was not UTF-8 is read again: once it holds the report, it matches.
    dir.write("binary.ips", kHeader + "\n" + kBody);
    EXPECT_EQ(CrashReportProbe::hasReport(dir.path().string(), 4242, "com.marlow.Marlow", since, skipping), true);

    // A skipped name is never read again, even when its content changes.
    dir.write("other.ips", kHeader + "\n" + kBody);
    // This file now holds a matching report. Left in place it would give true and hide whether
    // other.ips was skipped.
    std::filesystem::remove(binary);
    EXPECT_EQ(CrashReportProbe::hasReport(dir.path().string(), 4242, "com.marlow.Marlow", since, skipping), false);
}

TEST(CrashReportProbe, DefaultDirectoryIsUnderHome) {
    testsupport::ScopedEnv home("MARLOW_HOME", "/tmp/h");
    EXPECT_EQ(CrashReportProbe::defaultDirectory(), "/tmp/h/Library/Logs/DiagnosticReports");
}

}  // namespace crash_report_probe_test
