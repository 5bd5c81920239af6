/*
 * Keeps a desktop entry in the autostart folder in step with a stored yes-or-no choice.
 * setEnabled() stores the choice, writes or deletes the entry through a Service, and returns the
 * state read back from it, so a failed step shows as the state that really holds. applyOptIn()
 * repeats this with the stored choice unless canRegister() forbids it. The shorter overloads
 * supply the live service and the standard defaults.
 */
#include "MarlowCore/lifecycle/LaunchAtLogin.hpp"

#include "MarlowCore/InstallSupport.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/linux/DesktopHandler.hpp"

namespace marlow::lifecycle::LaunchAtLogin {

namespace {
const platform::Log& loginLog() {
    static const platform::Log log("launchAtLogin");
    return log;
}

// One argument in double quotes, with the characters the desktop-entry rules reserve inside
// quotes escaped, and "%" doubled so that no field code can be formed.
std::string quotedArgument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        // The argument a$5% becomes "a\$5%%", quotes included.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    return out + "\"";
}

// The string-value escapes of the key file.
std::string keyFileEscaped(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string percentEncodedPath(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works on bytes; unsigned char keeps values above 0x7F non-negative, as std::isalnum and the
    // index into the hex digits need. A space, 0x20, becomes %20.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
}  // namespace

const char* name(State state) {
    switch (state) {
        case State::on: return "on";
        case State::off: return "off";
        case State::needsApproval: return "needsApproval";
    }
    return "off";
}

State state(Status status) {
    switch (status) {
        case Status::enabled: return State::on;
        case Status::requiresApproval: return State::needsApproval;
        // Both notRegistered and notFound count as off.
        default: return State::off;
    }
}

std::string desktopExec(const std::vector<std::string>& arguments) {
    std::vector<std::string> quoted;
    for (const auto& a : arguments) quoted.push_back(quotedArgument(a));
    // Quoting comes first because a reader undoes the layers in reverse: the key-file escapes,
    // then the quotes. A dollar sign is \$ after quoting and \\$ in the file.
    return keyFileEscaped(platform::Text::joined(quoted, " "));
}

std::string desktopEntry(const std::filesystem::path& executable) {
    // No Hidden line is written, so status() reads a fresh entry as enabled.
    return "[Desktop Entry]\nType=Application\nName=Marlow\nExec=" + desktopExec({executable.string()}) +
           "\nX-GNOME-Autostart-enabled=true\n";
}

AutostartService::AutostartService(std::filesystem::path folder, std::string scope, std::filesystem::path executable)
    : folder_(std::move(folder)), scope_(std::move(scope)), executable_(std::move(executable)) {}

std::unique_ptr<AutostartService> AutostartService::live() {
    return std::make_unique<AutostartService>(platform::Folders::autostart(), InstallSupport::scopeID(),
                                              platform::Process::executablePath());
}

std::filesystem::path AutostartService::file() const { return folder_ / (scope_ + ".desktop"); }

Status AutostartService::status() {
    auto text = platform::Files::read(file());
    if (!text) return Status::notRegistered;
    for (auto line : platform::Text::components(*text, "\n")) {
        // An entry switched off by this line instead of being deleted stays on disk but counts as
        // off.
        if (platform::Text::trimmed(line) == "Hidden=true") return Status::notRegistered;
    }
    return Status::enabled;
}

std::expected<void, std::string> AutostartService::registerItem() {
    // Without this check an entry that starts nothing would be written, and status() would still
    // call it enabled.
    if (executable_.empty()) return std::unexpected(std::string("the executable is unknown"));
    if (auto made = platform::Files::createDirectories(folder_, 0700); !made) return std::unexpected(made.error().message());
    // The whole file is replaced, so registering again takes up a changed executable path and
    // drops a Hidden line.
    if (auto written = platform::Files::writeAtomically(file(), desktopEntry(executable_), 0644); !written)
        return std::unexpected(written.error().message());
    return {};
}

std::expected<void, std::string> AutostartService::unregisterItem() {
    if (auto removed = platform::Files::removeItem(file()); !removed) return std::unexpected(removed.error().message());
    return {};
}

void AutostartService::openSystemSettings() {
    (void)platform::Files::createDirectories(folder_, 0700);
    // The folder was created just before, so that there is something to open even when no item was
    // ever registered.
    if (auto url = platform::URL::parse("file://" + percentEncodedPath(folder_.string()))) (void)platform::DesktopHandler::open(*url);
}

bool optIn(const platform::UserDefaults& defaults) {
    auto value = defaults.object(optInKey);
    // No stored choice means yes, so the first applyOptIn() registers the item.
    if (!value) return true;
    if (auto b = value->boolValue()) return *b;
    return true;
}

void setOptIn(platform::UserDefaults& defaults, bool value) { defaults.set(optInKey, platform::PropertyValue(value)); }

State currentState(Service& service) { return state(service.status()); }

State setEnabled(bool enabled, Service& service, platform::UserDefaults& defaults) {
    // Stored before the attempt, so a registration that fails now is tried again by the next
    // applyOptIn().
    setOptIn(defaults, enabled);
    if (!enabled) {
        const auto status = service.status();
        // With nothing active to remove, the removal is skipped and cannot log a needless error. A
        // hidden entry also ends here, and its file is kept.
        if (status != Status::enabled && status != Status::requiresApproval) return State::off;
    }
    auto result = enabled ? service.registerItem() : service.unregisterItem();
    if (!result) loginLog().error("launch at login %{public}s failed: %{public}s", enabled ? "register" : "unregister", result.error());
    return currentState(service);
}

State setEnabled(bool enabled) { return setEnabled(enabled, *AutostartService::live(), platform::UserDefaults::standard()); }

bool canRegister(std::string_view bundlePath, bool isWatchBuild) {
    // An entry written from a transient location would name a path that may soon be gone.
    return !isWatchBuild && !InstallSupport::isTransientBundleLocation(bundlePath);
}

void applyOptIn(Service& service, platform::UserDefaults& defaults, std::string_view bundlePath, bool isWatchBuild) {
    if (!canRegister(bundlePath, isWatchBuild)) return;
    // setEnabled() stores the value it is given, so a choice that was absent is written down as
    // true here.
    const auto result = setEnabled(optIn(defaults), service, defaults);
    loginLog().log("launch at login opt-in %{bool,public}d applied → %{public}s", optIn(defaults), name(result));
}

void applyOptIn() {
    auto service = AutostartService::live();
    applyOptIn(*service, platform::UserDefaults::standard(), platform::Bundle::main().bundlePath().string(),
               platform::Process::environmentValue("MARLOW_WATCH").has_value());
}

void openSystemSettings() { AutostartService::live()->openSystemSettings(); }

}  // namespace marlow::lifecycle::LaunchAtLogin
