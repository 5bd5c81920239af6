// What a reply may bring to the screen and into the field: a bounded length, and only characters
// that are drawn.
#include "MarlowCore/engine/EngineLog.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/VisibleText.hpp"

namespace marlow::engine {

namespace Text = platform::Text;

std::string SuggestionEngine::visibleReplyText(std::string_view reply) {
    // The same filter as every request's: what a reply may bring is what may be sent.
    return Text::visibleText(reply);
}

bool SuggestionEngine::replyWithinBound(std::string_view reply) {
    if (reply.size() <= maxReplyScalars) return true;
    std::size_t scalars = 0;
    for (const char b : reply) {
        scalars += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
        if (scalars > maxReplyScalars) return false;
    }
    return true;
}

std::optional<std::string> SuggestionEngine::restoredReply(std::string_view reply,
                                                           const std::map<std::string, std::string>& restoreMap) const {
    auto restored = Hushmark::PrivacyFilter::restore(reply, restoreMap, maxReplyScalars);
    if (restored) {
        // The user's name is short; what it adds is bounded, and checked here.
        restored = restoreUserToken(*restored);
        if (!replyWithinBound(*restored)) restored.reset();
    }
    if (!restored) llmLog().error("reply: over %ld characters once restored — dropping", long(maxReplyScalars));
    return restored;
}

}  // namespace marlow::engine
