// The privacy gate: the last step before a request leaves the machine.
#include <array>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/context/TranscriptSanitizer.hpp"
#include "MarlowCore/engine/RequestGuard.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/SuggestionRequest.hpp"
#include "MarlowCore/gating/PrivacyMaskPolicy.hpp"
#include "masking/PrivacyFilter.hpp"
#include "masking/UserNameMask.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace marlow::engine {

namespace Text = platform::Text;
namespace NameMask = Hushmark::UserNameMask;

namespace {

// The seals our own code puts before its tokens are no characters of the text.
std::ptrdiff_t characters(const std::optional<std::string>& field) {
    if (!field) return 0;
    const std::string_view seal = context::TranscriptSanitizer::ownTokenSealUTF8;
    std::ptrdiff_t seals = 0;
    for (auto at = field->find(seal); at != std::string::npos; at = field->find(seal, at + seal.size())) ++seals;
    return std::ptrdiff_t(Text::graphemeCount(*field)) - seals;
}

// The six masked fields, in the order they are handed to the filter.
std::array<std::optional<std::string>*, 6> maskedFields(SuggestionRequest& r) {
    return {&r.context, &r.draft, &r.replyTarget, &r.lastMessage, &r.previousTarget, &r.customInstructions};
}

}  // namespace

void SuggestionEngine::maskPieces(SuggestionRequest request, std::stop_token stop, MaskCallback next) {
    // The speakers the readers and our own code decided, sealed before anything below can write a
    // marker: the guard before encoding lets only these keep theirs. Every other field the name
    // mask writes into loses any seal someone's text could carry.
    RequestGuard::sealDecided(request);
    // 1. Without a filter the request passes as it is only when masking is off; masking that is on
    // without a filter refuses it, as a failed pass does.
    if (!privacyFilter_) {
        if (privacyEnabled_) {
            DebugLog::privacy([] { return std::string("maskPieces: privacy gate rejected request — no privacy filter"); });
            next(std::nullopt);
            return;
        }
        next(MaskedRequest{std::move(request), {}});
        return;
    }
    // 2. The user's own name, read before anything suspends.
    const std::string first = userResolver_.firstName;
    const std::string last = userResolver_.lastName;
    RequestGuard::maskUserNames(request, first, last);
    auto nonEmpty = [](const std::optional<std::string>& f) { return f && !f->empty(); };

    // 3. Only the context gives way to the size limit.
    const std::ptrdiff_t others = characters(request.draft) + characters(request.replyTarget) +
                                  characters(request.lastMessage) + characters(request.previousTarget) +
                                  characters(request.customInstructions);
    const std::ptrdiff_t room = privacySafeInputChars - others;
    const std::ptrdiff_t budget = std::max<std::ptrdiff_t>(0, room);
    if (nonEmpty(request.context) && characters(request.context) > budget) {
        if (room < 1)
            request.context.reset();
        else
            request.context = trimToRecentContext(*request.context, budget);
    }

    // 4. The fields the filter sees.
    std::vector<std::size_t> collected;
    std::vector<std::string> texts;
    auto fields = maskedFields(request);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (nonEmpty(*fields[i])) {
            collected.push_back(i);
            texts.push_back(**fields[i]);
        }
    }
    if (texts.empty()) {
        next(MaskedRequest{std::move(request), {}});
        return;
    }

    // 5. One masking pass for all of them, continued on the engine's executor.
    auto weak = weak_from_this();
    privacyFilter_->maskFields(
        std::move(texts), platform::Seconds(maskTimeoutSeconds), executor_,
        [weak, request = std::move(request), collected = std::move(collected),
         next = std::move(next)](std::optional<Hushmark::PrivacyFilter::MaskedFields> masked) mutable {
            auto self = weak.lock();
            if (!masked || !self) {
                DebugLog::privacy([] { return std::string("maskPieces: privacy gate rejected request — see privacy failure reason"); });
                next(std::nullopt);
                return;
            }
            // 6. Bare weekday names the model took for a date of birth or an address.
            const std::size_t before = masked->restore.size();
            auto policy = gating::PrivacyMaskPolicy::restoringSafeWeekdayFalsePositives(std::move(masked->masked),
                                                                                     std::move(masked->restore));
            if (policy.restore.size() < before) {
                const std::size_t n = before - policy.restore.size();
                DebugLog::privacy([n] {
                    return "privacy policy: restored " + std::to_string(n) + " bare weekday false positive(s)";
                });
            }
            // 7. Back into their fields.
            auto fields = maskedFields(request);
            for (std::size_t i = 0; i < collected.size() && i < policy.fields.size(); ++i)
                *fields[collected[i]] = std::move(policy.fields[i]);
            // 8. Corrections and rephrases send the user's name in the user's own draft.
            if ((request.type == "correction" || request.type == "rephrase") && request.draft &&
                request.draft->find(NameMask::defaultToken) != std::string::npos)
                request.draft = self->restoreUserToken(*request.draft);
            next(MaskedRequest{std::move(request), std::move(policy.restore)});
        },
        std::move(stop));
}

std::string SuggestionEngine::restoreUserToken(std::string_view text) const {
    const std::string_view token = NameMask::defaultToken;
    if (text.find(token) == std::string_view::npos) return std::string(text);
    std::string name = userResolver_.fullName();
    if (name.empty()) name = systemFullName();
    const auto trimmed = Text::trimmed(name, Text::CharacterSet::whitespaces);
    if (trimmed.empty()) return std::string(text);
    return Text::replacingOccurrences(text, token, trimmed);
}

}  // namespace marlow::engine
