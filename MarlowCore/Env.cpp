/*
 * Finds configuration values by key in three places, in order: the process environment, the
 * bundle's Info.plist and a ".env" file. An empty value counts as missing, so the next place is
 * asked. The file is looked for above the bundle and then around SOURCE_ROOT when a lookup first
 * needs it, and its parsed table is kept in the Configuration. The free functions share one
 * Configuration for the process. TestOverrides stands apart and reads timing overrides from user
 * defaults.
 */
#include "MarlowCore/Env.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow {

namespace Env {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Horizontal whitespace (spaces and tab, not line breaks): what trimming a line or a key/value removes.
std::string_view trimHorizontal(std::string_view s) {
    return platform::Text::trimmed(s, platform::Text::CharacterSet::whitespaces);
}

const platform::Log& log() {
    static const platform::Log instance("env");
    return instance;
}

// The file's bytes when it is one this user may trust: a regular file (not a link, a FIFO or a
// device), owned by the user or root, writable by nobody else, and not larger than the limit.
// Opening never blocks and never follows a link. Anything else is logged and skipped; a missing
// or unreadable file is skipped silently.
std::optional<std::string> readTrusted(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP) log().error("config: skipping %{public}s: it is a symbolic link", file.string());
        return std::nullopt;
    }
    auto refuse = [&](const char* why) -> std::optional<std::string> {
        log().error("config: skipping %{public}s: %{public}s", file.string(), std::string(why));
        ::close(fd);
        return std::nullopt;
    };
    struct stat st {};
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    if (st.st_uid != ::getuid() && st.st_uid != 0) return refuse("owned by another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse("writable by group or others");
    if (st.st_size > static_cast<off_t>(maxDotEnvBytes)) return refuse("too large");
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The size from fstat can be out of date if the file grows while it is read, so the limit
        // is tested again.
        if (bytes.size() > maxDotEnvBytes) return refuse("too large");
    }
    ::close(fd);
    return bytes;
}

std::optional<Table> readDotEnv(const std::filesystem::path& folder) {
    auto bytes = readTrusted(folder / ".env");
    // A file that isn't valid UTF-8 counts as absent, so load goes on to the next folder.
    if (!bytes || !platform::Text::isValidUTF8(*bytes)) return std::nullopt;
    return parse(*bytes);
}

}  // namespace

Table parse(std::string_view text) {
    Table out;
    for (std::string_view raw : platform::Text::splitLines(text, platform::Text::EmptyPieces::omit)) {
        if (raw.empty()) continue;
        std::string_view line = trimHorizontal(raw);
        if (line.empty() || line.front() == '#') continue;
        // The first '=' divides the line: A=b=c gives key A and value b=c. A '#' later in the line
        // stays part of the value.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(trimHorizontal(line.substr(0, eq)));
        std::string_view value = trimHorizontal(line.substr(eq + 1));
        // One matching pair of quotes is removed and spaces inside it are kept. The length test
        // leaves a lone quote mark as it is, since that one character would be both front and
        // back.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        } else if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
            value = value.substr(1, value.size() - 2);
        }
        // A repeated key takes its last value.
        out[key] = std::string(value);
    }
    return out;
}

Table load(const platform::Bundle& bundle) {
    std::filesystem::path folder = bundle.bundlePath().lexically_normal();
    // With the slash left on, the first parent_path below would turn "/a/X.app/" into the bundle
    // itself, not "/a".
    if (!folder.empty() && !folder.has_filename()) folder = folder.parent_path();  // drop a trailing "/"
    for (int i = 0; i < 10; ++i) {
        folder = folder.parent_path();
        // The nearest file ends the search, even one with no entries; tables from several folders
        // aren't merged.
        if (auto t = readDotEnv(folder)) return *t;
    }
    if (auto root = bundle.infoString("SOURCE_ROOT")) {
        std::filesystem::path f = std::filesystem::path(*root).lexically_normal();
        if (!f.empty() && !f.has_filename()) f = f.parent_path();
        // The root itself is tried first, then two folders above it, whereas the loop over the
        // bundle steps up before it looks.
        for (int i = 0; i < 3; ++i) {
            if (auto t = readDotEnv(f)) return *t;
            f = f.parent_path();
        }
    }
    return {};
}

Configuration::Configuration(const platform::Bundle& bundle) : bundle_(std::make_unique<platform::Bundle>(bundle)) {}

Configuration::Configuration() = default;

Configuration::~Configuration() = default;

const platform::Bundle& Configuration::bundle() const { return bundle_ ? *bundle_ : platform::Bundle::main(); }

const Table& Configuration::table() const {
    // The lock makes threads that ask at the same time share one load. An empty result is kept
    // too, so a missing file isn't searched for again.
    std::lock_guard lock(mutex_);
    if (!table_) table_ = load(bundle());
    return *table_;
}

std::optional<std::string> Configuration::value(std::string_view key) const {
    std::string k(key);
    if (const char* v = std::getenv(k.c_str()); v && *v) return std::string(v);
    // Secrets come from the environment or ".env", never from the shipped Info.plist.
    if (!endsWith(key, "_SECRET")) {
        if (auto s = bundle().infoString(key); s && !s->empty()) return s;
    }
    const Table& t = table();
    if (auto it = t.find(k); it != t.end() && !it->second.empty()) return it->second;
    return std::nullopt;
}

std::string Configuration::environment() const {
    return platform::Text::lowercased(value("ENV").value_or(""));
}

// The environment arrives lowercased, so "DEV" matches too; with ENV unset it is empty and the
// answer is false.
bool Configuration::isDevelopment() const {
    auto env = environment();
    return env == "local" || env == "test" || env == "dev";
}

const Configuration& process() {
    // Never destroyed: lookups may still run on workers while the process exits.
    static const Configuration* configuration = new Configuration();
    return *configuration;
}

std::optional<std::string> value(std::string_view key) { return process().value(key); }

std::string environment() { return process().environment(); }

bool isDevelopment() { return process().isDevelopment(); }

}  // namespace Env

namespace TestOverrides {

std::optional<double> seconds(std::string_view key, const platform::UserDefaults& defaults) {
    return seconds(key, defaults, platform::Bundle::main().identifier());
}

std::optional<double> seconds(std::string_view key, const platform::UserDefaults& defaults,
                              const std::optional<std::string>& bundleID) {
    // A bundle without an identifier isn't refused here, so overrides apply to it.
    if (bundleID && *bundleID == productionBundleID) return std::nullopt;
    auto v = defaults.object(key);
    if (!v) return std::nullopt;
    auto d = v->doubleValue();
    // Zero, negative, infinite and NaN values are treated like a missing override, so callers get
    // a finite positive number or nothing.
    if (!d || !std::isfinite(*d) || *d <= 0) return std::nullopt;
    return *d;
}

}  // namespace TestOverrides

}  // namespace marlow
