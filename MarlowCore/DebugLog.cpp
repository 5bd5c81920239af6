/*
 * Sends trace lines to one logger per group, with a bracketed prefix for the context and popup
 * groups. chunked splits a long text into numbered lines and checks the environment itself, while
 * detail::write does not and relies on its callers to have done so.
 */
#include "MarlowCore/DebugLog.hpp"

#include "MarlowCore/Env.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow {

namespace DebugLog {

namespace {
const platform::Log& logger(Group group) {
    // Function-local statics: each logger is created once, thread-safely, on first use.
    switch (group) {
        case Group::context: { static const platform::Log l("debug.context"); return l; }
        case Group::popup: { static const platform::Log l("debug.popup"); return l; }
        case Group::suggestions: { static const platform::Log l("debug.suggestions"); return l; }
        case Group::privacy: { static const platform::Log l("debug.privacy"); return l; }
        case Group::pipeline: { static const platform::Log l("debug.pipeline"); return l; }
        case Group::gating: break;
    }
    // Gating breaks out of the switch to share this return, which also gives a value outside the
    // enum a logger.
    static const platform::Log l("debug.gating");
    return l;
}
}  // namespace

std::string_view category(Group group) {
    switch (group) {
        case Group::context: return "debug.context";
        case Group::popup: return "debug.popup";
        case Group::suggestions: return "debug.suggestions";
        case Group::privacy: return "debug.privacy";
        case Group::pipeline: return "debug.pipeline";
        case Group::gating: return "debug.gating";
    }
    return "debug.gating";
}

std::string_view prefix(Group group) {
    switch (group) {
        case Group::context: return "[context] ";
        case Group::popup: return "[popup] ";
        default: return "";
    }
}

bool isEnabled() { return Env::isDevelopment(); }

void detail::write(Group group, const std::string& message) {
    switch (group) {
        case Group::context: logger(group).log("[context] %{public}s", message); break;
        case Group::popup: logger(group).log("[popup] %{public}s", message); break;
        default: logger(group).log("%{public}s", message); break;
    }
}

void chunked(Group group, std::string_view label, std::string_view text, int chunkSize) {
    if (!isEnabled()) return;
    const auto bounds = platform::Text::graphemeBoundaries(text);
    // The boundaries are byte offsets with one more entry than there are clusters, so an empty
    // text must still yield one.
    const auto n = static_cast<long>(bounds.size() - 1);
    const std::string pre(prefix(group));
    const std::string lab(label);
    if (n == 0) {
        logger(group).log("%{public}s%{public}s: <empty>", pre, lab);
        return;
    }
    // A step of zero would never end the loop below, and a negative one would move away from n.
    if (chunkSize <= 0) return;
    // Ten clusters with a chunkSize of 4 give the ranges 0–4, 4–8 and 8–10, numbered 1 to 3. The
    // logged total is 10 each time, as it counts clusters, not chunks.
    for (long s = 0; s < n; s += chunkSize) {
        long e = std::min<long>(s + chunkSize, n);
        std::string chunk(text.substr(bounds[s], bounds[e] - bounds[s]));
        logger(group).log("%{public}s%{public}s [%ld] (%ld total):\n%{public}s", pre, lab, s / chunkSize + 1, n, chunk);
    }
}

}  // namespace DebugLog

}  // namespace marlow
