#include "MarlowCore/context/WhatsAppContextProvider.hpp"
#include "MarlowCore/context/TranscriptSanitizer.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;

namespace {
constexpr std::size_t minimumCharacters = 12;
constexpr std::size_t keyCharacters = 16;
}  // namespace

std::string WhatsAppContextProvider::liftReplyTarget(const std::string& transcript, std::string_view replyPreviewText) {
    if (!transcript.starts_with("SENDER|MESSAGE\n")) return transcript;

    std::string preview;
    for (auto line : Text::components(replyPreviewText, Text::CharacterSet::newlines)) {
        auto trimmed = Text::trimmed(line, Text::CharacterSet::whitespaces);
        if (trimmed.empty()) continue;
        if (!preview.empty()) preview += ' ';
        preview += trimmed;
    }
    if (Text::graphemeCount(preview) < minimumCharacters) return transcript;

    const auto lines = Text::components(transcript, "\n");
    if (lines.size() < 2) return transcript;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view body = lines[i];
        if (auto bar = body.find('|'); bar != std::string_view::npos) body = body.substr(bar + 1);
        body = Text::trimmed(body, Text::CharacterSet::whitespaces);
        const auto key = Text::trimmed(Text::prefixGraphemes(body, keyCharacters), Text::CharacterSet::whitespaces);
        if (Text::graphemeCount(key) >= minimumCharacters && Text::containsIgnoringCase(preview, key)) {
            return transcript + "\nREPLY_TARGET|" + TranscriptSanitizer::text(body);
        }
    }
    return transcript;
}

}  // namespace marlow::context
