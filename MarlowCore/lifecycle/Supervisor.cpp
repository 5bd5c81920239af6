#include "MarlowCore/lifecycle/Supervisor.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string_view>

#include "platform/foundation/Log.hpp"

namespace marlow::lifecycle {

namespace Supervisor {

namespace {

constexpr std::string_view trustedLauncher = "/usr/bin/open";

// The value after the first item equal to `name`, wherever it stands; none when there is no such
// item or it is the last one. Later occurrences are never looked at.
std::optional<std::string> value(const std::vector<std::string>& arguments, std::string_view name) {
    auto it = std::find(arguments.begin(), arguments.end(), name);
    if (it == arguments.end() || std::next(it) == arguments.end()) return std::nullopt;
    return *std::next(it);
}

// An optional single sign, then one or more ASCII digits, within [low, high].
bool isInteger(const std::string& text, std::int64_t low, std::int64_t high) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    constexpr std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (magnitude > limit + (negative ? 1 : 0)) return false;
    const std::int64_t n = !negative ? std::int64_t(magnitude)
                           : magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                                    : -std::int64_t(magnitude);
    return n >= low && n <= high;
}

constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

// Reads the options of one mode into `mode`; false as soon as a required one is missing or
// malformed. Optional values that do not qualify are left out without failing the line.
class OptionReader {
public:
    OptionReader(const std::vector<std::string>& arguments, Mode& mode) : arguments_(arguments), mode_(mode) {}

    bool text(const char* name) { return keep(name, [](const std::string&) { return true; }); }
    bool absolutePath(const char* name) { return keep(name, [](const std::string& v) { return v.starts_with("/"); }); }
    bool integer(const char* name, std::int64_t low = int64Min, std::int64_t high = int64Max) {
        return keep(name, [&](const std::string& v) { return isInteger(v, low, high); });
    }
    bool launcher() { return keep("--launcher", [](const std::string& v) { return v == trustedLauncher; }); }
    void optionalAbsolutePath(const char* name) { (void)absolutePath(name); }
    // Every part that reads as a process identifier is kept; the rest is dropped silently.
    void pids() {
        const std::string list = value(arguments_, "--pids").value_or("");
        std::string kept;
        std::size_t from = 0;
        while (from <= list.size()) {
            const std::size_t comma = std::min(list.find(',', from), list.size());
            const std::string part = list.substr(from, comma - from);
            if (!part.empty() && isInteger(part, int32Min, int32Max)) kept += (kept.empty() ? "" : ",") + part;
            from = comma + 1;
        }
        mode_.options["--pids"] = kept;
    }

private:
    template <class Accept>
    bool keep(const char* name, Accept accept) {
        auto v = value(arguments_, name);
        if (!v || !accept(*v)) return false;
        mode_.options[name] = *v;
        return true;
    }
    const std::vector<std::string>& arguments_;
    Mode& mode_;
};

// The path extension of the last component is exactly "app".
bool isAppBundlePath(const std::string& path) {
    std::string_view last = path;
    while (last.size() > 1 && last.back() == '/') last.remove_suffix(1);
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
    auto dot = last.rfind('.');
    return dot != std::string_view::npos && dot > 0 && last.substr(dot + 1) == "app";
}

bool isOurBundleID(std::string_view id) { return id == "com.marlow.Marlow" || id.starts_with("com.marlow.Marlow."); }

// A ".plist" file in a "Preferences" folder, named after our bundle identifier.
bool isOurPrefsPlist(const std::string& path) {
    const std::filesystem::path p(path);
    if (p.extension() != ".plist") return false;
    if (p.parent_path().filename() != "Preferences") return false;
    return isOurBundleID(p.stem().string());
}

std::optional<Mode> relaunch(const std::vector<std::string>& arguments) {
    Mode mode{Mode::Kind::relaunch, {}};
    OptionReader r(arguments, mode);
    if (!r.absolutePath("--app") || !r.launcher() || !r.integer("--waits") || !r.integer("--build")) return std::nullopt;
    r.pids();
    r.optionalAbsolutePath("--payload");
    return mode;
}

std::optional<Mode> crashWatch(const std::vector<std::string>& arguments) {
    Mode mode{Mode::Kind::crashWatch, {}};
    OptionReader r(arguments, mode);
    if (!r.integer("--pid", int32Min, int32Max) || !r.absolutePath("--app") || !r.text("--clean") ||
        !r.text("--attempts") || !r.launcher() || !r.integer("--minlife") || !r.integer("--build"))
        return std::nullopt;
    for (const char* name : {"--beat", "--hangrecord", "--reports", "--payload"}) r.optionalAbsolutePath(name);
    return mode;
}

std::optional<Mode> uninstall(const std::vector<std::string>& arguments) {
    Mode mode{Mode::Kind::uninstall, {}};
    OptionReader r(arguments, mode);
    if (!r.integer("--pid", 1, int32Max)) return std::nullopt;
    if (auto bundle = value(arguments, "--bundle"); bundle && !bundle->empty()) {
        if (!bundle->starts_with("/") || !isAppBundlePath(*bundle)) return std::nullopt;
        mode.options["--bundle"] = *bundle;
    }
    if (auto prefs = value(arguments, "--prefs"); prefs && prefs->starts_with("/") && isOurPrefsPlist(*prefs))
        mode.options["--prefs"] = *prefs;
    return mode;
}

}  // namespace

std::optional<Mode> parse(const std::vector<std::string>& arguments) {
    // Chosen by presence, in this order; once a flag is found its options decide, and the next
    // flag is not tried.
    auto has = [&](std::string_view flag) { return std::find(arguments.begin(), arguments.end(), flag) != arguments.end(); };
    if (has("--supervise-relaunch")) return relaunch(arguments);
    if (has("--supervise-crash")) return crashWatch(arguments);
    if (has("--supervise-uninstall")) return uninstall(arguments);
    return std::nullopt;
}

void run(const Mode& mode, const Timings& timings) {
    // The supervisor loops come with process supervision; until then a supervisor exits at once.
    static const platform::Log log("supervisor");
    log.notice("supervisor: mode %ld not available in this build — exiting", static_cast<long>(mode.kind));
}

}  // namespace Supervisor

}  // namespace marlow::lifecycle
