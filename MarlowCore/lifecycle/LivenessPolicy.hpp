#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marlow::lifecycle {

// One beat of the running app: who wrote it, when its heartbeat thread wrote it and when its main
// thread last answered (uptime milliseconds).
struct Beat {
    std::int32_t pid = 0;
    std::int64_t writerUptime = 0;
    std::int64_t mainAckUptime = 0;
    bool operator==(const Beat&) const = default;
};

// Pure rules over beats: the 64-byte record, and whether an app is alive, frozen or not yet judged.
namespace LivenessPolicy {

enum class Verdict { alive, unknown, frozen };

inline constexpr std::int64_t frozenAfterSeconds = 60;
inline constexpr std::int64_t settleSeconds = 120;
inline constexpr std::int64_t restartLockoutSeconds = 1800;
inline constexpr std::size_t recordSize = 64;

// "mr1 <pid> <writer> <ack>" padded with spaces to 64 bytes; none when the text would not leave
// room for at least one space.
std::optional<std::string> encode(const Beat& beat);
// The record in the first 64 bytes, accepted only when written by the expected process.
std::optional<Beat> decode(std::string_view bytes, std::int32_t expectedPID);
Verdict verdict(const std::optional<Beat>& beat, std::int64_t nowUptime, std::int64_t watchedForSeconds,
                bool updatePending, std::int64_t frozenAfter = frozenAfterSeconds, std::int64_t settle = settleSeconds);
bool mayRestart(std::optional<std::int64_t> lastRestartAt, std::int64_t now, std::int64_t lockout = restartLockoutSeconds);

}  // namespace LivenessPolicy

}  // namespace marlow::lifecycle
