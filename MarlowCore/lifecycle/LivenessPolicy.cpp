#include "MarlowCore/lifecycle/LivenessPolicy.hpp"

#include <vector>

#include "platform/foundation/Text.hpp"

namespace marlow::lifecycle::LivenessPolicy {

std::optional<std::string> encode(const Beat& beat) {
    std::string text = "mr1 " + std::to_string(beat.pid) + " " + std::to_string(beat.writerUptime) + " " +
                       std::to_string(beat.mainAckUptime);
    if (text.size() > recordSize - 1) return std::nullopt;
    text.resize(recordSize, ' ');
    return text;
}

std::optional<Beat> decode(std::string_view bytes, std::int32_t expectedPID) {
    if (bytes.size() < recordSize) return std::nullopt;
    bytes = bytes.substr(0, recordSize);
    for (unsigned char c : bytes)
        if (c >= 0x80) return std::nullopt;
    // Only the space separates: a tab, NUL or newline stays part of a field.
    const auto fields = platform::Text::components(bytes, " ", platform::Text::EmptyPieces::omit);
    if (fields.size() != 4 || fields[0] != "mr1") return std::nullopt;
    auto pid = platform::Text::decimalInt32(fields[1]);
    if (!pid || *pid != expectedPID) return std::nullopt;
    auto writer = platform::Text::decimalInt64(fields[2]);
    auto ack = platform::Text::decimalInt64(fields[3]);
    if (!writer || !ack) return std::nullopt;
    return Beat{expectedPID, *writer, *ack};
}

Verdict verdict(const std::optional<Beat>& beat, std::int64_t nowUptime, std::int64_t watchedForSeconds,
                bool updatePending, std::int64_t frozenAfter, std::int64_t settle) {
    if (updatePending || watchedForSeconds < settle || !beat) return Verdict::unknown;
    const std::int64_t limit = frozenAfter * 1000;
    // A clock read before the record was written gives a negative lag, which never counts. The
    // lags are taken in wider arithmetic so that garbled extreme values cannot overflow.
    const __int128 writerLag = std::max<__int128>(0, __int128(nowUptime) - beat->writerUptime);
    const __int128 ackLag = __int128(beat->writerUptime) - beat->mainAckUptime;
    if (writerLag > limit || (ackLag >= 0 && ackLag > limit)) return Verdict::frozen;
    return Verdict::alive;
}

bool mayRestart(std::optional<std::int64_t> lastRestartAt, std::int64_t now, std::int64_t lockout) {
    if (!lastRestartAt || now < *lastRestartAt) return true;
    return __int128(now) - *lastRestartAt >= lockout;
}

}  // namespace marlow::lifecycle::LivenessPolicy
