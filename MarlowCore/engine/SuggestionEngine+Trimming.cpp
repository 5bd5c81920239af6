#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/context/GenericWebsiteObservation+Trim.hpp"
#include "MarlowCore/context/TranscriptSanitizer.hpp"
#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/RequestGuard.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"

namespace marlow::engine {

using namespace detail;
namespace Text = platform::Text;

namespace {

using Length = std::ptrdiff_t;

Length lengthOf(std::string_view text) { return static_cast<Length>(characterCount(text)); }

bool isMarkerLine(std::string_view line) {
    return line.starts_with("REPLY_TARGET|") || line.starts_with("IS_GROUP|") || line.starts_with("PUBLIC_COMMENT|");
}

// The longest run of newest turns that fits, oldest first; only the newest one is ever shortened.
std::vector<std::string> newestTurnsFitting(const std::vector<std::string_view>& turns, Length maxChars) {
    std::vector<std::string> taken;
    Length total = 0;
    for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
        const Length cost = lengthOf(*it) + (taken.empty() ? 0 : 1);
        if (total + cost > maxChars) {
            if (taken.empty()) {
                std::string shortened = SuggestionEngine::truncateTurn(*it, maxChars);
                if (shortened.empty()) return {};
                return {std::move(shortened)};
            }
            break;
        }
        taken.emplace_back(*it);
        total += cost;
    }
    std::reverse(taken.begin(), taken.end());
    return taken;
}

Length joinedLength(const std::vector<std::string>& lines) {
    if (lines.empty()) return 0;
    Length total = static_cast<Length>(lines.size()) - 1;
    for (const auto& l : lines) total += lengthOf(l);
    return total;
}

// The turns and marker lines of a transcript body (header removed) within `maxChars`.
std::string trimTurns(std::string_view body, Length maxChars) {
    auto lines = splitAtLineFeeds(body);
    while (!lines.empty() && trimmedSpaces(lines.back()).empty()) lines.pop_back();
    std::vector<std::string_view> markers;
    while (!lines.empty() && isMarkerLine(lines.back())) {
        markers.insert(markers.begin(), lines.back());
        lines.pop_back();
    }
    const std::string markerText = joinedLines(markers);
    const Length markerLength = lengthOf(markerText);
    std::vector<std::string_view> turns;
    for (auto line : lines)
        if (!trimmedSpaces(line).empty()) turns.push_back(line);

    auto markersAlone = [&]() { return maxChars >= markerLength ? markerText : std::string(); };
    if (turns.empty()) return markersAlone();
    const Length turnBudget = maxChars - (markers.empty() ? 0 : markerLength + 1);
    if (turnBudget < 1) return markersAlone();

    std::vector<std::string> result;
    const bool publicComment =
        std::any_of(markers.begin(), markers.end(), [](auto m) { return m.starts_with("PUBLIC_COMMENT|"); });
    if (publicComment && turns.size() >= 2) {
        // The first turn is the post being answered: it keeps a share of the budget.
        const std::string_view post = turns.front();
        const Length reserve = std::min(turnBudget / 2, lengthOf(post));
        const std::vector<std::string_view> others(turns.begin() + 1, turns.end());
        auto fitted = newestTurnsFitting(others, std::max<Length>(turnBudget - reserve - 1, 0));
        const Length room = turnBudget - (fitted.empty() ? 0 : joinedLength(fitted) + 1);
        std::string first = lengthOf(post) > room ? SuggestionEngine::truncateTurn(post, room) : std::string(post);
        if (!first.empty()) result.push_back(std::move(first));
        for (auto& t : fitted)
            if (!t.empty()) result.push_back(std::move(t));
    } else {
        result = newestTurnsFitting(turns, turnBudget);
    }
    std::string text = joinedLines(result);
    if (text.empty()) return markerText;
    if (!markers.empty()) text += "\n" + markerText;
    return text;
}

// Emoji pieces that are invisible on their own: the joiner, the emoji presentation selector, the
// keycap mark and the tag characters of subdivision flags.
bool isEmojiComponent(char32_t c) {
    return c == 0x200D || c == 0xFE0F || c == 0x20E3 || (c >= 0xE0020 && c <= 0xE007F);
}

}  // namespace

std::string SuggestionEngine::trimToRecentContext(std::string_view context, std::ptrdiff_t maxChars) {
    if (maxChars <= 0 || lengthOf(context) <= maxChars) return std::string(context);
    if (context.starts_with("WEBSITE_OBSERVATION\n")) return context::GenericWebsiteObservation::trim(context, maxChars);
    constexpr std::string_view header = "SENDER|MESSAGE\n";
    constexpr Length headerLength = 15;
    if (context.starts_with(header) && headerLength < maxChars)
        return std::string(header) + trimTurns(context.substr(header.size()), maxChars - headerLength);
    // Raw text: the newest characters, from the first whole line on.
    const std::string_view cut = Text::suffixGraphemes(context, static_cast<std::size_t>(maxChars));
    const auto lineFeed = cut.find('\n');
    if (lineFeed != std::string_view::npos && lineFeed + 1 < cut.size()) return std::string(cut.substr(lineFeed + 1));
    // The rest of a line: where the cut fell must not make a sender of it.
    return RequestGuard::asFragment(cut, maxChars);
}

std::string SuggestionEngine::truncateTurn(std::string_view turn, std::ptrdiff_t maxChars) {
    std::string truncated = context::ChatTranscript::truncateTurn(turn, maxChars);
    // A turn without a sender keeps its end: the rest of a line.
    if (turn.find('|') == std::string_view::npos && truncated.size() < turn.size())
        return RequestGuard::asFragment(truncated, maxChars);
    return truncated;
}

bool SuggestionEngine::contextHasMessage(std::string_view context) {
    for (auto raw : splitAtLineFeeds(context)) {
        const auto line = trimmedSpaces(raw);
        if (line.empty() || line == "SENDER|MESSAGE" || isMarkerLine(line)) continue;
        const auto bar = line.find('|');
        if (bar == std::string_view::npos) return true;  // a line of raw window text
        if (!trimmedSpaces(line.substr(bar + 1)).empty()) return true;
    }
    return false;
}

std::string SuggestionEngine::stripEmojiFromSenders(std::string_view context) {
    if (!context.starts_with("SENDER|MESSAGE\n")) return std::string(context);
    auto lines = splitAtLineFeeds(context);
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const auto bar = line.find('|');
        if (i == 0 || bar == std::string_view::npos) {
            out.emplace_back(line);
            continue;
        }
        const std::string_view sender = line.substr(0, bar);
        if (sender == "[USER]") {
            out.emplace_back(line);
            continue;
        }
        std::string cleaned;
        std::size_t at = 0;
        while (at < sender.size()) {
            std::size_t length = 0;
            const char32_t c = Text::scalarAt(sender, at, &length);
            if (length == 0) length = 1;
            const bool emoji = (c > 0x7F && Text::hasEmojiProperty(c)) || isEmojiComponent(c);
            if (!emoji) cleaned.append(sender.substr(at, length));
            at += length;
        }
        cleaned = std::string(trimmedSpaces(cleaned));
        if (cleaned == sender) {
            out.emplace_back(line);
            continue;
        }
        // The cleaned name goes through the transcript writers' one sanitiser, so that a name
        // such as "[USER] 🌸" never turns into the user's own marker.
        out.push_back(context::TranscriptSanitizer::sender(cleaned) + std::string(line.substr(bar)));
    }
    return joinedLines(out);
}

}  // namespace marlow::engine
