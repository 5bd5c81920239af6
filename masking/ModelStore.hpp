#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

// Process-wide knowledge of where the masking model lives, whether a complete one can be found,
// what the privacy filter last found when loading it, and a generation counter that tells every
// filter to reload. All members may be used from any thread: the state is behind one lock, and the
// observer is called outside it.
namespace Hushmark::ModelStore {

struct Location {
    std::optional<std::filesystem::path> installRoot;  // the folder the installer manages
    std::vector<std::filesystem::path> fallbacks;      // complete model folders, in order of preference
    // Folders the installer did not verify (every fallback, and the install root's "current" when
    // `installRootVerified` is false) are used only when their "model.onnx" has one of these
    // SHA-256 digests (any case). Absent: no such check.
    std::optional<std::vector<std::string>> acceptedWeightsSHA256 = std::nullopt;
    bool installRootVerified = true;

    static Location unconfigured() { return {}; }
    bool operator==(const Location&) const = default;
};

enum class State { unknown, loaded, unusable };

// The three files a complete model folder holds, in the order they are looked for.
const std::vector<std::string>& requiredModelFiles();

// Sets the location, then resets: state back to unknown (telling the observer on a change), the
// remembered "installed" answer forgotten, the generation advanced.
void configure(const Location& location);
void configure(std::optional<std::filesystem::path> installRoot, std::vector<std::filesystem::path> fallbacks);
// The same reset without changing the location.
void invalidate();

Location location();
std::int64_t generation();

// The model folder to load: install root + "current" (links resolved), then each fallback; the
// first that holds all required files (and, where the location asks for it, accepted weights).
// Not cached; a weights digest is computed once per file version.
std::optional<std::filesystem::path> resolvedModelDirectory();
// Whether a folder resolves; a positive answer is remembered until the next reset.
bool modelIsInstalled();
// Forgets a remembered positive answer (after a model that looked complete failed to load).
void forgetInstalledAnswer();

State state();
// Storing a different value calls the observer synchronously on this thread, after the store.
void setState(State state);
std::function<void()> onStateChange();
void setOnStateChange(std::function<void()> observer);

}  // namespace Hushmark::ModelStore
