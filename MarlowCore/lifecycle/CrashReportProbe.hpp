#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/Clock.hpp"

namespace marlow::lifecycle {

// Tells a crash from a kill: is there a recent crash report (".ips") of this process of this app?
namespace CrashReportProbe {

// Where crash reports are written and looked for ("Library/Logs/DiagnosticReports" in the home).
std::string defaultDirectory();
// Makes a crash of this process (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) leave a report of the
// shape isReport() accepts in `directory`, then die of the same signal. Everything the handler
// writes is prepared here; the handler itself only creates folders and writes one file.
void installWriter(const std::string& bundleID, std::int32_t pid, const std::string& directory);
void installWriter(const std::string& bundleID, std::int32_t pid);
bool isReport(std::string_view contents, std::int32_t pid, std::string_view bundleID);
// True when a matching report exists, false when none does, absent when the folder cannot be
// listed. Names of files read without matching go into `skipping` and are not read again.
std::optional<bool> hasReport(const std::string& directory, std::int32_t pid, const std::string& bundleID,
                              platform::WallTime newerThan, std::set<std::string>& skipping);
std::optional<bool> hasReport(const std::string& directory, std::int32_t pid, const std::string& bundleID,
                              platform::WallTime newerThan);

}  // namespace CrashReportProbe

}  // namespace marlow::lifecycle
