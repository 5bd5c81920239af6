#include "MarlowCore/Env.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace Env {

namespace {

std::mutex gTableMutex;
std::optional<Table> gTable;

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Horizontal whitespace: what trimming a line or a key/value removes.
bool isHorizontalSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes one scalar at `i` (the text is valid UTF-8 here).
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) { len = 1; return b; }
    if ((b >> 5) == 6 && i + 1 < s.size()) { len = 2; return ((b & 0x1F) << 6) | (s[i + 1] & 0x3F); }
    if ((b >> 4) == 14 && i + 2 < s.size()) {
        len = 3;
        return ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    }
    if (i + 3 < s.size()) {
        len = 4;
        return ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
    }
    len = 1;
    return b;
}

std::string_view trimHorizontal(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t len = 1;
        char32_t c = decodeAt(s, start, len);
        if (!isHorizontalSpace(c)) break;
        start += len;
    }
    std::size_t end = s.size();
    while (end > start) {
        std::size_t p = end - 1;
        while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
        std::size_t len = 1;
        char32_t c = decodeAt(s, p, len);
        if (!isHorizontalSpace(c)) break;
        end = p;
    }
    return s.substr(start, end - start);
}

// Splits at LF, VT, FF, CR, NEL, LS and PS; CR LF is one break.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        std::size_t len = 1;
        char32_t c = decodeAt(text, i, len);
        bool isBreak = c == U'\n' || c == 0x0B || c == 0x0C || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (isBreak) {
            lines.push_back(text.substr(start, i - start));
            if (c == U'\r' && i + 1 < text.size() && text[i + 1] == '\n') len = 2;
            i += len;
            start = i;
        } else {
            i += len;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::optional<Table> readDotEnv(const std::filesystem::path& folder) {
    auto bytes = platform::Files::read(folder / ".env");
    if (!bytes || !platform::Text::isValidUTF8(*bytes)) return std::nullopt;
    return parse(*bytes);
}

const Table& table() {
    std::lock_guard lock(gTableMutex);
    if (!gTable) gTable = load(platform::Bundle::main());
    return *gTable;
}

}  // namespace

Table parse(std::string_view text) {
    Table out;
    for (std::string_view raw : splitLines(text)) {
        if (raw.empty()) continue;
        std::string_view line = trimHorizontal(raw);
        if (line.empty() || line.front() == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(trimHorizontal(line.substr(0, eq)));
        std::string_view value = trimHorizontal(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        } else if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
            value = value.substr(1, value.size() - 2);
        }
        out[key] = std::string(value);
    }
    return out;
}

Table load(const platform::Bundle& bundle) {
    std::filesystem::path folder = bundle.bundlePath().lexically_normal();
    if (!folder.empty() && !folder.has_filename()) folder = folder.parent_path();  // drop a trailing "/"
    for (int i = 0; i < 10; ++i) {
        folder = folder.parent_path();
        if (auto t = readDotEnv(folder)) return *t;
    }
    if (auto root = bundle.infoString("SOURCE_ROOT")) {
        std::filesystem::path f = std::filesystem::path(*root).lexically_normal();
        if (!f.empty() && !f.has_filename()) f = f.parent_path();
        for (int i = 0; i < 3; ++i) {
            if (auto t = readDotEnv(f)) return *t;
            f = f.parent_path();
        }
    }
    return {};
}

void resetForTesting() {
    std::lock_guard lock(gTableMutex);
    gTable.reset();
}

std::optional<std::string> value(std::string_view key) {
    std::string k(key);
    if (const char* v = std::getenv(k.c_str()); v && *v) return std::string(v);
    // Secrets come from the environment or ".env", never from the shipped Info.plist.
    if (!endsWith(key, "_SECRET")) {
        if (auto s = platform::Bundle::main().infoString(key); s && !s->empty()) return s;
    }
    const Table& t = table();
    if (auto it = t.find(k); it != t.end() && !it->second.empty()) return it->second;
    return std::nullopt;
}

std::string environment() {
    std::string env = value("ENV").value_or("");
    std::transform(env.begin(), env.end(), env.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return env;
}

bool isDevelopment() {
    auto env = environment();
    return env == "local" || env == "test" || env == "dev";
}

}  // namespace Env

namespace TestOverrides {

std::optional<double> seconds(std::string_view key, const platform::UserDefaults& defaults) {
    return seconds(key, defaults, platform::Bundle::main().identifier());
}

std::optional<double> seconds(std::string_view key, const platform::UserDefaults& defaults,
                              const std::optional<std::string>& bundleID) {
    if (bundleID && *bundleID == productionBundleID) return std::nullopt;
    auto v = defaults.object(key);
    if (!v) return std::nullopt;
    auto d = v->doubleValue();
    if (!d || !std::isfinite(*d) || *d <= 0) return std::nullopt;
    return *d;
}

}  // namespace TestOverrides
