#include "MarlowCore/lifecycle/CrashReportProbe.hpp"

#include <nlohmann/json.hpp>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::lifecycle {

namespace CrashReportProbe {

using json = nlohmann::json;

std::string defaultDirectory() { return (platform::Folders::home() / "Library/Logs/DiagnosticReports").string(); }

bool isReport(std::string_view contents, std::int32_t pid, std::string_view bundleID) {
    if (bundleID.empty()) return false;
    auto lf = contents.find('\n');
    if (lf == std::string_view::npos) return false;
    json header = json::parse(contents.substr(0, lf), nullptr, false);
    if (header.is_discarded() || !header.is_object()) return false;
    auto b = header.find("bundleID");
    if (b == header.end() || !b->is_string() || b->get<std::string>() != bundleID) return false;
    auto t = header.find("bug_type");
    if (t == header.end() || !t->is_string() || t->get<std::string>() != "309") return false;
    json body = json::parse(contents.substr(lf + 1), nullptr, false);
    if (body.is_discarded() || !body.is_object()) return false;
    auto p = body.find("pid");
    if (p == body.end() || !p->is_number_integer()) return false;
    if (p->is_number_unsigned()) {
        auto u = p->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT32_MAX) || static_cast<std::int32_t>(u) != pid) return false;
    } else {
        auto i = p->get<std::int64_t>();
        if (i < INT32_MIN || i > INT32_MAX || static_cast<std::int32_t>(i) != pid) return false;
    }
    auto e = body.find("exception");
    return e != body.end() && e->is_object();
}

std::optional<bool> hasReport(const std::string& directory, std::int32_t pid, const std::string& bundleID,
                              platform::WallTime newerThan, std::set<std::string>& skipping) {
    auto names = platform::Files::listDirectory(directory);
    if (!names) return std::nullopt;
    for (const auto& name : *names) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ips") != 0) continue;
        if (skipping.contains(name)) continue;
        const auto path = std::filesystem::path(directory) / name;
        if (auto modified = platform::Files::modificationDate(path); modified && *modified < newerThan) continue;
        auto text = platform::Files::read(path);
        if (!text || !platform::Text::isValidUTF8(*text)) continue;  // tried again next time
        if (isReport(*text, pid, bundleID)) return true;
        skipping.insert(name);
    }
    return false;
}

std::optional<bool> hasReport(const std::string& directory, std::int32_t pid, const std::string& bundleID,
                              platform::WallTime newerThan) {
    std::set<std::string> skipping;
    return hasReport(directory, pid, bundleID, newerThan, skipping);
}

}  // namespace CrashReportProbe

}  // namespace marlow::lifecycle
