// The line classifiers of the Telegram reader: times, service lines, date separators, presence and
// member counts, reactions and view counts. They tolerate what recognition makes of the client's
// glyphs (a double tick read as "€", "d", "l", "b", "I", "J", "1", "/" or "|"; an eye read as "o").
#include <algorithm>
#include <mutex>

#include "MarlowCore/context/SiteReaderPatterns.hpp"
#include "MarlowCore/context/TelegramContextProvider.hpp"
#include "MarlowCore/context/TelegramPatterns.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
using platform::Regex;
using platform::RegexOptions;

namespace {

// The patterns are fixed: one that does not compile stops the process (SiteReaderPatterns).
Regex telegramPattern(const std::string& pattern, RegexOptions options = RegexOptions::none) {
    return SiteReaderPatterns::compiled(pattern, "MarlowCore/TelegramContextProvider", options);
}

constexpr std::string_view telegramDayPeriod = "(?:午前|午後|上午|下午|오전|오후)";

TelegramPatterns::Set makeTelegramPatterns() {
    const std::string status = TelegramContextProvider::groupStatusWordPattern();
    const std::string edited = TelegramContextProvider::editedLabelAlt();
    const std::string period(telegramDayPeriod);
    constexpr auto ci = RegexOptions::caseInsensitive;
    // A pattern that starts with a run of blanks (or marks) is tried only where such a run begins:
    // its leftmost match always does, and a long run is then read once, not once per character.
    return TelegramPatterns::Set{
        .timestampLeadingMarks = telegramPattern(R"(^[*#✱•★☆]{1,2}\s*)"),
        .timeOfDay = telegramPattern("^(?:" + period + R"(\s*)?\d{1,2}[:.]\d{2}(?:[\p{Zs}\s]*\p{L}[\p{L}. ]{0,4})?$)"),
        .editedTime = telegramPattern("^(?:" + edited + R"()\s*\d{1,2}:\d{2})", ci),
        .ticksTime = telegramPattern(R"(^[✓✔]{1,2}\s*\d{0,2}\s*\d{1,2}:\d{2})"),
        .euroTime = telegramPattern(R"(^€\s*\d{0,2}\s*\d{1,2}:\d{2})"),
        .recognisedTime = telegramPattern(R"(^\d{1,2}[:.'’ ]{1,2}\d{2}\s*(?:[AaPp][A-Za-z]{0,2}\d{0,2})?\s*[<>✓✔€dlbIJ1/|]{0,4}$)"),
        .changedGroup = telegramPattern("changed (the |group |channel )"),
        .pinnedBy = telegramPattern("^.{1,40} (pinned|unpinned) "),
        .numericDate = telegramPattern(R"(^\d{1,4}[./\-]\d{1,2}[./\-]\d{1,4}$)"),
        .allDigits = telegramPattern(R"(^\d{1,4}$)"),
        .memberCountNoise = telegramPattern(R"(^\d[\d.,KkMm]*\s+(?:)" + status + ")"),
        .onlineCount = telegramPattern(R"(^\d+\s+online)"),
        .cutMessageTail = telegramPattern("^(ed|led|nned) message"),
        .viewCountAndTime = telegramPattern(R"(^(?:[oO0]\s+)?\d[\d.,KkMm]*\s+\d{1,2}:\d{2}$)"),
        .viewCount = telegramPattern(R"(^(?:[oO0]\s+)?\d[\d.,KkMm]*$)"),
        .shareArrows = telegramPattern("^[↗➤➜➥➦➧➨➫➬➭➮➯➲➳➵➸➺➻➼➽➾]+$"),
        .dashLetter = telegramPattern("^[-–—][a-zA-Z]$"),
        .trailingViewCountAndTime = telegramPattern(R"((?<!\s)\s+(?:[oO0]\s+)?\d[\d.,KkMm]*\s+\d{1,2}:\d{2}$)"),
        .trailingTimeWithTicks = telegramPattern(R"((?<!\s)\s+(?:[✓✔]{1,2}\s*)?\d{1,2}:\d{2}(?:\s*[✓✔]{1,2})?$)"),
        .trailingRecognisedTime = telegramPattern(R"((?<!\s)\s+\d{1,2}[:.'’]{1,2}\d{2}\s*(?:[AaPp][A-Za-z]{0,2}\d{0,2})?\s*[<>✓✔€dlbIJ1/|]{0,4}$)"),
        .spaceRuns = telegramPattern("  +"),
        .trailingSenderMarks = telegramPattern(R"((?<![\s*✱•★☆✦+])[\s*✱•★☆✦+]+$)"),
        .startsWithTime = telegramPattern("^(?:" + period + R"(\s*)?\d{1,2}[:.]\d{2})"),
        .startsWithMemberCount = telegramPattern(R"(^\d[\d\s.,KkMm]*\s*(?:)" + status + ")", ci),
        // A count before a status word is tried only at the first digit of a run of digits, blanks
        // and separators (a later digit of the run after at most ten of them is not tried: the run
        // from the earlier digit matches wherever the later one would), and it is at most 64 such
        // characters long. Tried at every digit with no bound, a line of "1 1 1 …" cost time in
        // the square of its length (minutes for 20,000 characters); real counts are a few
        // characters ("12 345 members"), so nothing they match changes.
        .status = telegramPattern(R"((?<!\b\d[\d\s.,KkMm]{0,10})\b\d[\d\s.,KkMm]{0,64}\s+(?:)" + status + R"()\b)", ci),
        .countBeforeStatusWord = telegramPattern(R"((?<!\b\d[\d\s.,]{0,10})\b(\d[\d\s.,]{0,64}[KkMm]?)\s+(?:)" + status + R"()\b)", ci),
        .trailingStatusWord = telegramPattern(R"((?<!\s)\s+(?:)" + status + ")$", ci),
        .leadingCount = telegramPattern(R"(^\(?\s*(\d[\d\s.,]*)\s*\)?)"),
        .presenceWord = telegramPattern("^(online|bot|last seen|typing|seen)", ci),
        .countOnly = telegramPattern(R"(^\d[\d\s.,KkMm]*$)"),
        .topicLabel = telegramPattern(R"(^Topic\b)", ci),
    };
}

bool telegramStartsWithAnyFolded(std::string_view text, const std::vector<std::string>& foldedLabels) {
    const std::string folded = Text::caseFolded(text);
    return std::any_of(foldedLabels.begin(), foldedLabels.end(),
                       [&](const std::string& label) { return TelegramPatterns::foldedHasPrefix(folded, label); });
}

bool telegramIsMonthName(std::string_view word) {
    return TelegramPatterns::foldedMonthNames().contains(Text::caseFolded(word));
}

}  // namespace

// ---- Shared patterns and derived tables

namespace TelegramPatterns {

std::vector<const Regex*> Set::all() const {
    return {&timestampLeadingMarks, &timeOfDay, &editedTime, &ticksTime, &euroTime, &recognisedTime, &changedGroup, &pinnedBy,
            &numericDate, &allDigits, &memberCountNoise, &onlineCount, &cutMessageTail, &viewCountAndTime, &viewCount, &shareArrows,
            &dashLetter, &trailingViewCountAndTime, &trailingTimeWithTicks, &trailingRecognisedTime, &spaceRuns, &trailingSenderMarks,
            &startsWithTime, &startsWithMemberCount, &status, &countBeforeStatusWord, &trailingStatusWord, &leadingCount,
            &presenceWord, &countOnly, &topicLabel};
}

const Set& patterns() {
    static const Set set = makeTelegramPatterns();
    return set;
}

const std::set<std::string, std::less<>>& foldedMonthNames() {
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> out;
        for (const auto& name : TelegramContextProvider::allMonthNames()) out.insert(Text::caseFolded(name));
        return out;
    }();
    return names;
}

const std::vector<std::string>& foldedStatusNoiseLabels() {
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> out;
        for (const auto& label : TelegramContextProvider::statusNoiseLabels()) out.push_back(Text::caseFolded(label));
        return out;
    }();
    return labels;
}

std::shared_ptr<const std::vector<std::string>> loweredSystemMessagePatterns(std::string_view localeID) {
    static std::mutex mutex;
    static std::string cachedLocale;
    static std::shared_ptr<const std::vector<std::string>> cached;
    std::lock_guard lock(mutex);
    if (!cached || cachedLocale != localeID) {
        auto lowered = std::make_shared<std::vector<std::string>>();
        for (const auto& phrase : TelegramContextProvider::systemMessagePatterns()) lowered->push_back(Text::lowercased(phrase, localeID));
        cached = std::move(lowered);
        cachedLocale = std::string(localeID);
    }
    return cached;
}

bool foldedHasPrefix(std::string_view folded, std::string_view foldedPrefix) {
    return folded.starts_with(foldedPrefix) && Text::isGraphemeBoundary(folded, foldedPrefix.size());
}

std::string collapsedSpaces(std::string_view text) { return patterns().spaceRuns.replacingAll(text, " "); }

}  // namespace TelegramPatterns

const std::string& TelegramContextProvider::groupStatusWordPattern() {
    static const std::string pattern = [] {
        std::string out;
        for (const auto& word : groupStatusWords()) {
            if (!out.empty()) out += '|';
            out += word;
        }
        return out;
    }();
    return pattern;
}

const std::string& TelegramContextProvider::editedLabelAlt() {
    static const std::string alternation = [] {
        std::vector<std::string> labels = editedLabels();
        // Longest first, so that no label is cut short by a shorter one that begins it.
        std::stable_sort(labels.begin(), labels.end(),
                         [](const std::string& a, const std::string& b) { return Text::graphemeCount(a) > Text::graphemeCount(b); });
        std::string out;
        for (const auto& label : labels) {
            if (!out.empty()) out += '|';
            out += Regex::escapedPattern(label);
        }
        return out;
    }();
    return alternation;
}

const std::set<std::string, std::less<>>& TelegramContextProvider::todayYesterdayLabels() {
    static const std::set<std::string, std::less<>> set(todayYesterdayLabelList().begin(), todayYesterdayLabelList().end());
    return set;
}

const std::set<std::string, std::less<>>& TelegramContextProvider::senderBadgeLabels() {
    static const std::set<std::string, std::less<>> set(senderBadgeLabelList().begin(), senderBadgeLabelList().end());
    return set;
}

const std::vector<const Regex*>& TelegramContextProvider::allPatterns() {
    static const std::vector<const Regex*> list = TelegramPatterns::patterns().all();
    return list;
}

// ---- Classifiers

bool TelegramContextProvider::isTimestamp(std::string_view text) {
    const auto& p = TelegramPatterns::patterns();
    const std::string t = p.timestampLeadingMarks.replacingAll(Text::trimmed(text, Text::CharacterSet::whitespaces), "");
    return p.timeOfDay.containsMatch(t) || p.editedTime.containsMatch(t) || p.ticksTime.containsMatch(t) || p.euroTime.containsMatch(t) ||
           p.recognisedTime.containsMatch(t);
}

bool TelegramContextProvider::isSystemMessage(std::string_view text) {
    return isSystemMessage(text, platform::Calendar::current().localeID());
}

bool TelegramContextProvider::isSystemMessage(std::string_view text, std::string_view localeID) {
    const std::string lowered = Text::lowercased(text, localeID);
    const auto phrases = TelegramPatterns::loweredSystemMessagePatterns(localeID);
    for (const auto& phrase : *phrases) {
        for (std::size_t at = lowered.find(phrase); at != std::string::npos; at = lowered.find(phrase, at + 1)) {
            if (Text::isGraphemeBoundary(lowered, at) && Text::isGraphemeBoundary(lowered, at + phrase.size())) return true;
        }
    }
    const auto& p = TelegramPatterns::patterns();
    const auto t = Text::trimmed(text, Text::CharacterSet::whitespaces);
    return p.changedGroup.containsMatch(t) || p.pinnedBy.containsMatch(t);
}

bool TelegramContextProvider::isDateSeparator(std::string_view text) {
    const auto t = Text::trimmed(text, Text::CharacterSet::whitespaces);
    const auto u = Text::trimmed(t, Text::CharacterSet::decimalDigits);
    if (!u.empty() && telegramIsMonthName(u)) return true;
    if (todayYesterdayLabels().contains(t)) return true;
    const auto& p = TelegramPatterns::patterns();
    if (p.numericDate.containsMatch(t)) return true;
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == ' ' || t[i] == ',') {
            if (i > start) words.push_back(t.substr(start, i - start));
            start = i + 1;
        }
    }
    if (words.size() < 2 || words.size() > 4) return false;
    bool anyMonth = false;
    for (auto word : words) {
        if (telegramIsMonthName(word)) anyMonth = true;
        else if (!p.allDigits.containsMatch(word)) return false;
    }
    return anyMonth;
}

bool TelegramContextProvider::isNoise(std::string_view text) {
    const auto& p = TelegramPatterns::patterns();
    const auto t = Text::trimmed(text, Text::CharacterSet::whitespaces);
    if (p.memberCountNoise.containsMatch(t) || p.onlineCount.containsMatch(t)) return true;
    const std::size_t length = Text::graphemeCount(t);
    if (length <= 34 && telegramStartsWithAnyFolded(t, TelegramPatterns::foldedStatusNoiseLabels())) return true;
    if (length <= 2) {
        bool letter = false;
        Text::forEachGrapheme(t, [&](std::string_view g, std::size_t) { return !(letter = Text::isLetter(g)); });
        if (!letter) return true;
    }
    if (t == "•••" || t == "..." || t == "••." || t.starts_with("X (formerly Twitter)")) return true;
    if (p.cutMessageTail.containsMatch(t)) return true;
    return t == "embers" || t == "mbers" || t == "members";
}

bool TelegramContextProvider::isReactionPill(std::string_view text) {
    const auto t = Text::trimmed(text, Text::CharacterSet::whitespaces);
    if (t.empty() || Text::graphemeCount(t) > 24) return false;
    bool letter = false;
    Text::forEachGrapheme(t, [&](std::string_view g, std::size_t) { return !(letter = Text::isLetter(g)); });
    if (letter) return false;
    bool emoji = false;
    for (char32_t c : Text::scalars(t)) {
        if (Text::hasEmojiProperty(c) || Text::hasEmojiPresentation(c)) {
            emoji = true;
        } else if (!(Text::isMember(Text::CharacterSet::decimalDigits, c) || Text::isMember(Text::CharacterSet::whitespaces, c) ||
                     c == 0xFE0F || c == 0x200D)) {
            return false;
        }
    }
    return emoji;
}

bool TelegramContextProvider::isMessageMetadataOnly(std::string_view text) {
    const auto& p = TelegramPatterns::patterns();
    const auto t = Text::trimmed(text, Text::CharacterSet::whitespaces);
    return p.viewCountAndTime.containsMatch(t) || p.viewCount.containsMatch(t) || p.shareArrows.containsMatch(t) ||
           p.dashLetter.containsMatch(t);
}

std::string TelegramContextProvider::stripTrailingMessageMetadata(std::string_view text) {
    const auto& p = TelegramPatterns::patterns();
    std::string out(Text::trimmed(text, Text::CharacterSet::whitespaces));
    out = p.trailingViewCountAndTime.replacingAll(out, "");
    out = p.trailingTimeWithTicks.replacingAll(out, "");
    return p.trailingRecognisedTime.replacingAll(out, "");
}

bool TelegramContextProvider::isPinnedBannerLabel(std::string_view text) {
    const auto t = Text::trimmed(text, Text::CharacterSet::whitespaces);
    const std::size_t length = Text::graphemeCount(t);
    for (const auto& label : pinnedBannerLabels()) {
        if (Text::containsIgnoringCase(t, label) && Text::graphemeCount(label) + 6 >= length) return true;
    }
    return false;
}

}  // namespace marlow::context
