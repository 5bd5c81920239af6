/*
 * Reads facts out of a context string: its trailing marker lines, its last message, the user's own
 * messages and who spoke last. The marker splitters each take one line off the end and hand back
 * the rest, so their calls can be chained. Contexts that open with the transcript header are read
 * as rows of sender and message; for others, userIsLastSpeaker and lastRawMessage search the raw
 * lines from the bottom up with patterns for times and notices. The two proactive functions
 * combine these answers with facts about the app, browser host or window title.
 */
#include <array>

#include "MarlowCore/profiles/AppAllowlistConfig.hpp"
#include "MarlowCore/profiles/WebHosts.hpp"
#include "MarlowCore/context/AppContextRegistry+Readers.hpp"
#include "MarlowCore/context/GenericWebsiteObservation+Trim.hpp"
#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"

namespace marlow::engine {

using namespace detail;
namespace Text = platform::Text;
namespace Registry = marlow::context::AppContextRegistry;

namespace {

constexpr std::string_view transcriptHeader = "SENDER|MESSAGE";

// The line feed is part of the test, so a context that is just the bare header does not count as a
// transcript.
bool isTranscript(std::string_view context) { return context.starts_with("SENDER|MESSAGE\n"); }
bool isObservation(std::string_view context) { return context.starts_with("WEBSITE_OBSERVATION\n"); }

struct MarkerLine {
    std::string context;                 // the rest, joined and trimmed
    std::optional<std::string> value;    // the marker's value, spaces trimmed; nothing when absent
};

// Splits off the last line when it begins with the marker prefix. Empty lines count as lines: a
// context ending in a line feed has an empty last line and so no marker, and empty lines inside
// the rest stay where they are.
MarkerLine splitMarker(std::string_view context, std::string_view prefix) {
    auto lines = splitAtLineFeeds(context);
    // Without a marker the context comes back unchanged, not even trimmed; white space around the
    // rest is removed only when a marker line was taken off.
    if (lines.empty() || !lines.back().starts_with(prefix)) return {std::string(context), std::nullopt};
    // A marker with nothing after its prefix gives an empty string, which differs from the absent
    // value; each caller decides what empty means.
    const std::string_view value = trimmedSpaces(lines.back().substr(prefix.size()));
    lines.pop_back();
    const std::string rest = joinedLines(lines);
    return {std::string(trimmedWhitespace(rest)), std::string(value)};
}

// Finds the lowest line with a bar that is not the header, or gives an empty string. The group and
// reply target markers contain a bar themselves, so they must come off first or they would be
// taken for messages.
std::string lastMessageLine(std::string_view context) {
    const auto withoutGroup = SuggestionEngine::splitGroupMarker(context).context;
    const auto rest = SuggestionEngine::splitReplyTarget(withoutGroup).context;
    const auto lines = splitAtLineBreaks(rest);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto line = trimmedSpaces(*it);
        if (line.find('|') != std::string_view::npos && line != transcriptHeader) return std::string(line);
    }
    return {};
}

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

}  // namespace

SuggestionEngine::PublicCommentSplit SuggestionEngine::splitPublicCommentMarker(std::string_view context) {
    auto split = splitMarker(context, "PUBLIC_COMMENT|");
    // A value other than the two known ones is reported as absent, but its marker line has still
    // been removed from the context.
    if (split.value && *split.value != "post" && *split.value != "reply") split.value.reset();
    return {std::move(split.context), std::move(split.value)};
}

SuggestionEngine::GroupSplit SuggestionEngine::splitGroupMarker(std::string_view context) {
    auto split = splitMarker(context, "IS_GROUP|");
    std::optional<bool> isGroup;
    // An absent value equals neither text, so isGroup stays unset both for a missing marker and
    // for an unknown value. Callers can tell "not a group" from "not known".
    if (split.value == "true") isGroup = true;
    else if (split.value == "false") isGroup = false;
    return {std::move(split.context), isGroup};
}

SuggestionEngine::ReplyTargetSplit SuggestionEngine::splitReplyTarget(std::string_view context) {
    auto split = splitMarker(context, "REPLY_TARGET|");
    // An empty value counts as no target, so callers need to test only the optional.
    if (split.value && split.value->empty()) split.value.reset();
    return {std::move(split.context), std::move(split.value)};
}

// Observations are compared by fingerprint, other contexts by their last message line. An empty
// new observation is no advance, and neither is a pair where one side has no message line.
bool SuggestionEngine::conversationAdvanced(std::string_view from, std::string_view to) {
    if (isObservation(from)) {
        if (to.empty()) return false;
        return context::GenericWebsiteObservation::fingerprint(from) != context::GenericWebsiteObservation::fingerprint(to);
    }
    // The sender is part of the compared line: from "A|Ok" to "B|Ok" is an advance, while from
    // "A|See you" to "A|See you at 5" is not, because one line begins with the other.
    const std::string a = lastMessageLine(from), b = lastMessageLine(to);
    if (a.empty() || b.empty() || a == b) return false;
    // A message still growing, or cut at another length, is the same message.
    if (a.starts_with(b) || b.starts_with(a)) return false;
    return true;
}

std::string SuggestionEngine::lastMessage(std::string_view context) {
    const std::string line = lastMessageLine(context);
    const auto bar = line.find('|');
    // No row with a bar means the context is not in sender and message form, so the raw search
    // takes over.
    if (bar == std::string::npos) return lastRawMessage(context);
    // The cut is at the first bar, so later bars stay in the message: "A|x|y" gives "x|y".
    return std::string(trimmedSpaces(std::string_view(line).substr(bar + 1)));
}

// Walks up from the last line, passing over frames, dates, bare times and channel notices, and
// returns the first line left once its sent time is cut off. "See you 2 10:45 PM" gives "See you",
// as up to two numbers before the time go with it.
std::string SuggestionEngine::lastRawMessage(std::string_view context) {
    using platform::RegexOptions;
    static const auto* dateLine = regex(
        "^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec|January|February|March|April|June|July|August|"
        "September|October|November|December)\\b",
        RegexOptions::caseInsensitive);
    static const auto* bareTime = regex("^\\d{1,2}:\\d{2}(?:\\s*[AP]M)?$", RegexOptions::caseInsensitive);
    static const auto* trailingTime = regex(
        "\\s+(?:[\\x{2713}\\x{2714}\\x{20AC}]?\\s*)?(?:\\d+\\s+){0,2}\\d{1,2}:\\d{2}(?:\\s*[AP]M)?$",
        RegexOptions::caseInsensitive);
    // The patterns are built once, on the first call, and kept. If one is missing the result is
    // empty, since the lines could not be filtered.
    if (!dateLine || !bareTime || !trailingTime) return {};
    static constexpr std::array<std::string_view, 5> frames{"[CONTEXT]", "[/CONTEXT]", "[RAW_CONTEXT]",
                                                            "[/RAW_CONTEXT]", "SENDER|MESSAGE"};
    const auto lines = splitAtLineBreaks(context);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto line = trimmedWhitespace(*it);
        if (line.empty()) continue;
        if (std::find(frames.begin(), frames.end(), line) != frames.end()) continue;
        const std::string lower = Text::lowercased(line);
        if (lower == "channel created" || lower.ends_with("subscribers")) continue;
        if (dateLine->containsMatch(line) || bareTime->containsMatch(line)) continue;
        const std::string withoutTime = trailingTime->replacingAll(line, std::string_view());
        const auto message = trimmedWhitespace(withoutTime);
        if (!message.empty()) return std::string(message);
    }
    return {};
}

std::string SuggestionEngine::userMessages(std::string_view context) {
    std::vector<std::string_view> texts;
    for (auto raw : splitAtLineBreaks(context)) {
        const auto line = trimmedWhitespace(raw);
        if (!line.starts_with("[USER]|")) continue;
        // 7 is the length of the "[USER]|" prefix tested above; the two must change together.
        const auto text = trimmedSpaces(line.substr(7));
        if (!text.empty()) texts.push_back(text);
    }
    return joinedLines(texts);
}

// Unlike userMessages, which drops empty messages, this stops at the lowest user line even when
// its text is empty.
std::string SuggestionEngine::lastUserMessage(std::string_view context) {
    const auto lines = splitAtLineBreaks(context);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto line = trimmedWhitespace(*it);
        if (line.starts_with("[USER]|")) return std::string(trimmedSpaces(line.substr(7)));
    }
    return {};
}

bool SuggestionEngine::userIsLastSpeaker(std::string_view context) {
    const auto lines = splitAtLineBreaks(context);
    if (isTranscript(context)) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            // The lowest row with a bar decides, so lines without one are passed over. Marker
            // lines should be split off beforehand: a trailing "IS_GROUP|true" would be taken for
            // the last row and give false.
            if (it->find('|') != std::string_view::npos && *it != transcriptHeader) return it->starts_with("[USER]|");
        }
        return false;
    }
    using platform::RegexOptions;
    static const auto* timeOnly = regex("^\\d{1,2}(:\\d{2})?\\s*(AM|PM)?$", RegexOptions::caseInsensitive);
    static const auto* framed = regex("^\\|.*\\|$");
    static const auto* endsInTime = regex("\\d{1,2}:\\d{2}\\s*[AP]M$", RegexOptions::caseInsensitive);
    if (!timeOnly || !framed || !endsInTime) return false;
    static constexpr std::array<std::string_view, 7> statusWords{"composer", "message actions", "sent", "delivered",
                                                                 "has paused their notifications",
                                                                 "view conversation", "direct message"};
    // The first line from the bottom that settles the question wins, and lines that match no test
    // are passed over. With "Hi 10:45 AM", "[USER] Ok" and "Delivered", the last is skipped as a
    // status and the middle one gives true. If nothing decides, the user is not taken to be the
    // last speaker.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto line = trimmedWhitespace(*it);
        if (line.empty()) continue;
        const std::string lower = Text::lowercased(line);
        // Only the end of the line is compared, so a status with other words in front of it is
        // skipped too.
        if (std::any_of(statusWords.begin(), statusWords.end(), [&](auto w) { return endsWith(lower, w); })) continue;
        if (timeOnly->matchesWhole(line)) continue;
        if (framed->containsMatch(line)) continue;
        if (line.starts_with("[USER]")) return true;
        if (lower.starts_with("your message")) return true;
        // Another person's line ends in the time it was sent.
        if (endsInTime->containsMatch(line)) return false;
    }
    return false;
}

// Takes the clearest evidence first: a transcript is judged by its last speaker, then a program
// that is no browser by whether it is a chat app, and a browser page by whether it is a place for
// writing documents.
bool SuggestionEngine::proactiveUserIsAuthor(std::string_view context, std::string_view,
                                             std::optional<std::string_view> bundleID,
                                             std::optional<std::string_view> browserHost,
                                             std::optional<std::string_view> windowTitle) {
    if (isTranscript(context)) return userIsLastSpeaker(context);
    // A missing or empty bundle ID counts as no browser and so takes the branch for other apps.
    const bool isBrowser = bundleID && !bundleID->empty() &&
                           profiles::AppAllowlistConfig::matches(*bundleID, profiles::AppAllowlistConfig::defaultConfig().browserBundleIDs);
    if (!isBrowser) {
        if (!isChatApp({}, bundleID)) return true;
        return userIsLastSpeaker(context);
    }
    if (isDocumentCompositionApp(bundleID, browserHost)) return true;
    // A known host that did not pass the document test settles the answer; the readers below are
    // asked only when the host is missing or empty.
    if (browserHost && !browserHost->empty()) return false;
    const Registry::ReaderKeys* reader = nullptr;
    // The first reader that supports the bundle ID is taken, so the order of the providers
    // matters. The window title is tried only when no reader was found this way.
    for (const auto& r : Registry::providers()) {
        if (r.supports(bundleID)) {
            reader = &r;
            break;
        }
    }
    if (!reader && windowTitle && !windowTitle->empty()) {
        for (const auto& r : Registry::providers()) {
            if (r.matchesBrowserTitle(*windowTitle)) {
                reader = &r;
                break;
            }
        }
    }
    if (!reader) return false;
    // Document pages: the user writes the document around the caret.
    for (const auto& host : reader->supportedHosts())
        if (host == profiles::WebHosts::googleDocs || host == profiles::WebHosts::notion || host == profiles::WebHosts::notionSite) return true;
    return false;
}

bool SuggestionEngine::proactiveShouldSkipSelfAuthored(std::string_view context, std::string_view app,
                                                       std::optional<std::string_view> bundleID,
                                                       const std::function<std::string(std::string_view)>& resolveUser) {
    // The order of the three calls matters, as each splitter looks only at the last line. Markers
    // that stand from top to bottom as reply target, group and public comment all come off; in
    // another order, some would stay in the text.
    const auto publicComment = splitPublicCommentMarker(context);
    const auto group = splitGroupMarker(publicComment.context);
    const auto target = splitReplyTarget(group.context);
    std::string rest = target.context;
    if (!isChatApp(app, bundleID) && !isTranscript(rest)) return false;
    // The user is answering a particular message.
    if (target.replyTarget && !publicComment.publicComment) return false;
    // The function is optional, and calling an empty std::function would throw. It gets the text
    // without the split-off markers, and the last speaker is judged on what it returns.
    if (resolveUser) rest = resolveUser(rest);
    return userIsLastSpeaker(rest);
}

}  // namespace marlow::engine
