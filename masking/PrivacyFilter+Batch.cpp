// Batch masking of a request's fields in one pass, within a time limit.
#include <cmath>

#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Text.hpp"

namespace Hushmark {

const std::set<std::string>& PrivacyFilter::maskMarkerWords() {
    static const std::set<std::string> words{std::string(maskGuard), std::string("\x1E\x1E\x1E")};
    return words;
}

// Builds guard, separator, then each field followed by a separator, then the closing guard. Fields
// a and b become guard, a, b, guard once split, and an empty field still has its own place between
// two separators.
std::string PrivacyFilter::joinForMasking(const std::vector<std::string>& fields) {
    std::string joined(maskGuard);
    for (const std::string& field : fields) {
        joined += maskSep;
        joined += field;
    }
    joined += maskSep;
    joined += maskGuard;
    return joined;
}

// Inverse of joinForMasking: two fields need exactly four pieces with an intact guard at both
// ends. Empty pieces are kept because dropping them would lose empty fields and spoil the count.
std::optional<std::vector<std::string>> PrivacyFilter::splitMaskedFields(std::string_view joined, std::size_t count) {
    const auto parts = platform::Text::components(joined, maskSep, platform::Text::EmptyPieces::keep);
    if (parts.size() != count + 2 || parts.front() != maskGuard || parts.back() != maskGuard) return std::nullopt;
    return std::vector<std::string>(parts.begin() + 1, parts.end() - 1);
}

bool PrivacyFilter::limitPassed(const std::shared_ptr<const platform::Clock>& clock, platform::MonoTime start,
                                platform::Seconds limit) {
    // NaN, infinite and negative limits all become zero, which counts as passed at once; an
    // infinite limit therefore does not mean unlimited time.
    const double seconds = std::isfinite(limit.count()) ? std::max(limit.count(), 0.0) : 0.0;
    return platform::Seconds(clock->monotonicNow() - start).count() >= seconds;
}

PrivacyFilter::MaskOutcome PrivacyFilter::resolveMask(const TimeoutOutcome<std::optional<Sanitized>>& outcome) {
    if (std::holds_alternative<TimedOut>(outcome)) return {MaskOutcome::Kind::dropTimedOut, std::nullopt};
    const auto& value = std::get<std::optional<Sanitized>>(outcome);
    if (!value) return {MaskOutcome::Kind::dropFilterFailed, std::nullopt};
    return {MaskOutcome::Kind::send, value};
}

// An absent result means that nothing from this batch may be used; no partly masked fields are
// handed back. An empty request succeeds with an empty result before the model is even looked for.
std::optional<PrivacyFilter::MaskedFields> PrivacyFilter::maskFieldsNow(const std::vector<std::string>& fields,
                                                                        platform::Seconds timeout,
                                                                        const std::stop_token& stop) {
    if (fields.empty()) return MaskedFields{};
    if (stop.stop_requested()) {
        log_.debug("privacy: maskFields cancelled before masking — dropping");
        return std::nullopt;
    }
    if (!hasResolvableModel()) {
        log_.error("privacy: maskFields has no installed model — dropping");
        return std::nullopt;
    }
    const std::string joined = joinForMasking(fields);
    // A trial round trip before any inference. One field that contains a separator splits into
    // four pieces instead of three, so its boundaries could not be recovered after masking.
    if (splitMaskedFields(joined, fields.size()) != fields) {
        log_.error("privacy: maskFields input contains a field separator — dropping");
        return std::nullopt;
    }
    // An inference run cannot be cut short: the pass runs to its end and the limit decides
    // whether its result may be used.
    const auto outcome = withTimeout<std::optional<Sanitized>>(
        clock_, timeout, [&] { return sanitizeNow(joined, maskMarkerWords(), false); });
    // Asked again because the stop may have come during the pass, and asked before the outcome so
    // that a cancelled batch is not logged as a timeout or a failure.
    if (stop.stop_requested()) {
        log_.debug("privacy: maskFields cancelled during masking — dropping");
        return std::nullopt;
    }
    const MaskOutcome resolved = resolveMask(outcome);
    switch (resolved.kind) {
    case MaskOutcome::Kind::dropFilterFailed:
        log_.error("privacy: maskFields sanitizer failed — see model/inference error; dropping");
        return std::nullopt;
    case MaskOutcome::Kind::dropTimedOut:
        log_.error("privacy: maskFields exceeded %{public}fs timeout — dropping", timeout.count());
        return std::nullopt;
    case MaskOutcome::Kind::send: break;
    }
    // Masking may have replaced text across a field boundary. A lost separator changes the number
    // of pieces, and the whole batch is then dropped, since later fields would otherwise shift
    // into the wrong places.
    auto masked = splitMaskedFields(resolved.sanitized->text, fields.size());
    if (!masked) {
        log_.error("privacy: maskFields integrity check failed for %{public}ld fields — separator or guard changed; "
                   "dropping",
                   std::int64_t(fields.size()));
        return std::nullopt;
    }
    // The fields were masked as one text, so the single restore value belongs to the whole batch.
    return MaskedFields{std::move(*masked), resolved.sanitized->restore};
}

}  // namespace Hushmark
