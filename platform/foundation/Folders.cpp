#include "platform/foundation/Folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace platform::Folders {

namespace fs = std::filesystem;

namespace {
std::optional<fs::path> envPath(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return std::nullopt;  // relative XDG values are ignored, as the XDG rules say
    return fs::path(v);
}
std::optional<fs::path> redirectedHome() { return envPath("MARLOW_HOME"); }

// Makes the folder (0700) when missing; true when it is a folder of this user, not a link, that
// nobody else may enter. A folder made here gets 0700 whatever the umask took.
bool claimPrivateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        if (::chmod(folder.c_str(), 0700) != 0) return false;
    } else if (errno != EEXIST) {
        return false;
    }
    struct stat info{};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 07777) == 0700;
}
}  // namespace

fs::path home() {
    if (auto r = redirectedHome()) return *r;
    if (auto h = envPath("HOME")) return *h;
    if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
}

fs::path applicationSupport() {
    if (auto r = redirectedHome()) return *r / "Library/Application Support";
    if (auto x = envPath("XDG_DATA_HOME")) return *x;
    return home() / ".local/share";
}

fs::path caches() {
    if (auto r = redirectedHome()) return *r / "Library/Caches";
    if (auto x = envPath("XDG_CACHE_HOME")) return *x;
    return home() / ".cache";
}

fs::path temporary() {
    if (auto r = redirectedHome()) return *r / "tmp";
    if (auto t = envPath("TMPDIR")) return *t;
    return fs::path("/tmp");
}

fs::path preferences() {
    if (auto r = redirectedHome()) return *r / "Library/Preferences";
    if (auto x = envPath("XDG_CONFIG_HOME")) return *x / "marlow";
    return home() / ".config/marlow";
}

fs::path configuration() {
    if (auto r = redirectedHome()) return *r / ".config";
    if (auto x = envPath("XDG_CONFIG_HOME")) return *x;
    return home() / ".config";
}

fs::path autostart() { return configuration() / "autostart"; }

fs::path privateTemporary() {
    if (redirectedHome()) return temporary() / "marlow-private";
    if (auto x = envPath("XDG_RUNTIME_DIR")) return *x / "marlow";
    // Anyone may make a name in the shared temporary folder first: a folder there that is not this
    // user's alone is passed over for one in the user's own caches, where nobody else can.
    const std::string user = std::to_string(::getuid());
    const fs::path shared = temporary() / ("marlow-" + user);
    if (claimPrivateFolder(shared)) return shared;
    const fs::path own = caches() / ("marlow-run-" + user);
    std::error_code ec;
    fs::create_directories(own.parent_path(), ec);
    (void)claimPrivateFolder(own);
    return own;
}

fs::path volumes() {
    if (auto r = redirectedHome()) return *r / "Volumes";
    return fs::path("/Volumes");
}

fs::path applications() { return home() / "Applications"; }

}  // namespace platform::Folders
