// The reply banner above the compose field: recognition reads it as one more message (sometimes
// two); it is lifted out of the transcript into the "REPLY_TARGET|" line naming the message
// answered.
#include "MarlowCore/context/TelegramContextProvider.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;

namespace {

constexpr std::size_t telegramBannerHeadCharacters = 16;
constexpr std::size_t telegramBannerMinimumHead = 12;

std::string_view telegramMessageText(std::string_view line) {
    const auto bar = line.find('|');
    if (bar == std::string_view::npos) return line;
    return Text::trimmed(line.substr(bar + 1), Text::CharacterSet::whitespaces);
}

std::string_view telegramHead(std::string_view line) {
    return Text::trimmed(Text::prefixGraphemes(telegramMessageText(line), telegramBannerHeadCharacters), Text::CharacterSet::whitespaces);
}

bool telegramHeadIsShort(std::string_view head) { return Text::graphemeCount(head) < telegramBannerMinimumHead; }

std::string telegramJoinedWithTarget(const std::vector<std::string_view>& lines, const std::vector<bool>& removed, std::string_view target) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (removed[i]) continue;
        out += lines[i];
        out += '\n';
    }
    out += "REPLY_TARGET|";
    out += target;
    return out;
}

}  // namespace

std::optional<std::string> TelegramContextProvider::replyLabelPrefix(std::string_view text) {
    for (const auto& label : replyToLabels())
        if (Text::hasPrefix(text, label)) return label;
    return std::nullopt;
}

std::string TelegramContextProvider::liftReplyBanner(const std::string& transcript, bool isNativeMacApp) {
    const auto lines = Text::components(transcript, "\n");
    if (lines.size() <= 2 || lines.front() != "SENDER|MESSAGE") return transcript;

    if (isNativeMacApp) {
        std::optional<std::size_t> banner;
        std::optional<std::string> label;
        for (std::size_t i = 1; i < lines.size() && !banner; ++i) {
            if ((label = replyLabelPrefix(telegramMessageText(lines[i])))) banner = i;
        }
        if (banner) {
            const std::string_view quoted = Text::dropFirstGraphemes(telegramMessageText(lines[*banner]), Text::graphemeCount(*label));
            for (std::size_t k = 1; k < lines.size(); ++k) {
                if (k == *banner) continue;
                const auto head = telegramHead(lines[k]);
                if (telegramHeadIsShort(head) || Text::hasPrefix(quoted, head)) continue;
                std::vector<bool> removed(lines.size(), false);
                removed[*banner] = true;
                if (Text::contains(quoted, head)) return telegramJoinedWithTarget(lines, removed, telegramMessageText(lines[k]));
                for (std::size_t j = 1; j < lines.size(); ++j) {
                    if (j == *banner || j == k) continue;
                    if (Text::contains(telegramMessageText(lines[j]), head)) {
                        removed[j] = true;
                        return telegramJoinedWithTarget(lines, removed, telegramMessageText(lines[k]));
                    }
                }
            }
        }
    }

    std::string lastText(telegramMessageText(lines.back()));
    lastText = Text::replacingOccurrences(Text::replacingOccurrences(lastText, "\u2026", " "), "...", " ");
    const std::string_view last = Text::trimmed(lastText, Text::CharacterSet::whitespaces);
    if (Text::graphemeCount(last) < telegramBannerMinimumHead) return transcript;
    const auto lastLabel = replyLabelPrefix(last);
    const std::string_view lastQuoted = lastLabel ? Text::dropFirstGraphemes(last, Text::graphemeCount(*lastLabel)) : std::string_view();
    for (std::size_t k = 1; k + 1 < lines.size(); ++k) {
        const auto head = telegramHead(lines[k]);
        if (telegramHeadIsShort(head) || (lastLabel && Text::hasPrefix(lastQuoted, head))) continue;
        if (Text::contains(last, head)) {
            std::vector<bool> removed(lines.size(), false);
            removed.back() = true;
            return telegramJoinedWithTarget(lines, removed, telegramMessageText(lines[k]));
        }
    }
    return transcript;
}

}  // namespace marlow::context
