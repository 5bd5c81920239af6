/*
 * Finds the bundle the running program belongs to and answers lookups of its resources and
 * Info.plist values. The main bundle is worked out from the executable's path on first use and
 * then kept; a test can put another in its place. One mutex guards the two pointers and the list
 * that owns the bundles they point to.
 */
#include "platform/foundation/Bundle.hpp"

#include <list>
#include <mutex>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/PropertyList.hpp"

namespace platform::Process {

// Defined here, not with the process services of the Linux library: the main bundle is found from
// it, and foundation links nothing above it.
std::filesystem::path executablePath() {
    // A link that cannot be read gives an empty path, and the main bundle then has an empty path
    // and no info values.
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

}  // namespace platform::Process

namespace platform {

namespace fs = std::filesystem;

namespace {
std::mutex gMainMutex;
// Every main bundle ever handed out stays alive, through the exit handlers too: callers keep
// references.
std::list<Bundle>& bundles() {
    // A list, because adding a bundle must not move the earlier ones that callers refer to.
    static auto* all = new std::list<Bundle>;
    return *all;
}
// Null means that the next call of main() takes the real bundle, which is loaded once at most.
const Bundle* gMain = nullptr;
const Bundle* gRealMain = nullptr;

Bundle loadRealMain() {
    fs::path exe = Process::executablePath();
    fs::path macos = exe.parent_path();
    fs::path contents = macos.parent_path();
    fs::path app = contents.parent_path();
    if (macos.filename() == "MacOS" && contents.filename() == "Contents" && app.extension() == ".app") {
        if (auto b = Bundle::at(app)) return *b;
        // Without a usable Info.plist the app folder still counts as the bundle, so its resources
        // can be found.
        return Bundle(app, {});
    }
    return Bundle(macos, {});
}
}  // namespace

Bundle::Bundle(fs::path bundlePath, PropertyValue::Dictionary info) : path_(std::move(bundlePath)), info_(std::move(info)) {}

const Bundle& Bundle::main() {
    std::lock_guard lock(gMainMutex);
    if (!gMain) {
        if (!gRealMain) gRealMain = &bundles().emplace_back(loadRealMain());
        gMain = gRealMain;
    }
    return *gMain;
}

void Bundle::setMainForTesting(std::optional<Bundle> bundle) {
    std::lock_guard lock(gMainMutex);
    // Clearing only drops the pointer; a replaced bundle stays in the list.
    gMain = bundle ? &bundles().emplace_back(std::move(*bundle)) : nullptr;
}

std::optional<Bundle> Bundle::at(const fs::path& path) {
    auto bytes = Files::read(path / "Contents/Info.plist");
    if (!bytes) return std::nullopt;
    auto plist = PropertyList::parse(*bytes);
    if (!plist || !plist->dictionaryValue()) return std::nullopt;
    return Bundle(path, *plist->dictionaryValue());
}

std::optional<fs::path> Bundle::resourcePath(std::string_view name, std::string_view extension) const {
    // The extension comes without its dot: "icon" and "png" look for Contents/Resources/icon.png.
    fs::path p = resourcesPath() / (std::string(name) + (extension.empty() ? "" : "." + std::string(extension)));
    if (Files::exists(p)) return p;
    return std::nullopt;
}

const PropertyValue* Bundle::infoValue(std::string_view key) const {
    auto it = info_.find(std::string(key));
    return it == info_.end() ? nullptr : &it->second;
}

std::optional<std::string> Bundle::infoString(std::string_view key) const {
    // A value of another type counts as absent; it is not converted to text.
    if (auto v = infoValue(key); v && v->stringValue()) return *v->stringValue();
    return std::nullopt;
}

}  // namespace platform
