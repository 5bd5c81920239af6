// The privacy gate: the last step before a request leaves the machine.
#include <array>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/context/TranscriptLedger.hpp"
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

std::ptrdiff_t characters(const std::optional<std::string>& field) {
    return field ? std::ptrdiff_t(Text::graphemeCount(*field)) : 0;
}

// The six masked fields, in the order they are handed to the filter.
std::array<std::optional<std::string>*, 6> maskedFields(SuggestionRequest& r) {
    return {&r.context, &r.draft, &r.replyTarget, &r.lastMessage, &r.previousTarget, &r.customInstructions};
}

// A line whose sender column is a speaker decision: one our writer wrote, or one the guard sealed
// as a decided "[USER]" or "[OTHER]" turn (the user resolver's own rewrites among them). The name
// mask leaves such a sender alone, so a user whose given name is a marker's word ("User",
// "Other") keeps the turns decided for them.
bool speakerDecided(std::string_view line) {
    constexpr std::string_view seal = context::TranscriptLedger::decidedLineSeal;
    if (line.starts_with(seal)) {
        const std::string_view sealed = line.substr(seal.size());
        if (sealed.starts_with("[USER]|") || sealed.starts_with("[OTHER]|")) return true;
    }
    return context::TranscriptLedger::wrote(line);
}

}  // namespace

void SuggestionEngine::maskPieces(SuggestionRequest request, std::stop_token stop, MaskCallback next) {
    // The speakers the readers and our own code decided, sealed before anything below can write a
    // marker: the guard before encoding lets only these keep theirs.
    if (request.context) request.context = RequestGuard::sealedDecidedSpeakers(*request.context);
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
    const std::string token(NameMask::defaultToken);
    // The name in a sender column that is no speaker decision is written so that it reads as no
    // speaker; the user's own draft keeps the token that restores it.
    const std::string neutralSender = context::TranscriptSanitizer::sender(token);
    auto nonEmpty = [](const std::optional<std::string>& f) { return f && !f->empty(); };
    if (nonEmpty(request.context))
        request.context = NameMask::maskContext(*request.context, first, last, std::string(senderHeader), token,
                                                speakerDecided, neutralSender);
    if (nonEmpty(request.draft)) request.draft = NameMask::mask(*request.draft, first, last, NameMask::Scope::fullNameOnly, token);
    for (auto* field : {&request.previousTarget, &request.customInstructions})
        if (nonEmpty(*field))
            *field = NameMask::maskKeepingSpeakers(**field, first, last, NameMask::Scope::fullNameOnly, token, neutralSender);
    for (auto* field : {&request.replyTarget, &request.lastMessage})
        if (nonEmpty(*field))
            *field = NameMask::maskKeepingSpeakers(**field, first, last, NameMask::Scope::givenNameToo, token, neutralSender);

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
