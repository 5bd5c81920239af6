// Message assembly from recognised lines: fragments of one visual line are joined, the side of a
// line (the user's bubbles are drawn on the right) and sender-name lines decide where a message
// ends, and the client's chrome between bubbles is dropped.
#include <algorithm>
#include <cmath>

#include "MarlowCore/context/TelegramContextProvider.hpp"
#include "MarlowCore/context/TelegramPatterns.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
using OCRLine = TelegramContextProvider::OCRLine;

namespace {

// Vertical limits are in the pixels of yPixel; the joining gaps, side limits and indent are in the
// normalised units of xNorm and wNorm. The two kinds can't be compared with each other.
constexpr double telegramRowTolerance = 10;
constexpr double telegramPartSpacing = 18;
constexpr double telegramMaxJoinGap = 0.06;
// Negative, so fragments whose boxes overlap slightly are still joined.
constexpr double telegramMinJoinGap = -0.02;
// A line starting at 0.25 counts as the user's in a one-to-one chat but not in a group, where the
// limit is 0.35.
constexpr double telegramOwnSideOneToOne = 0.18;
constexpr double telegramOwnSideGroup = 0.35;
constexpr double telegramContinuationPixels = 60;
constexpr double telegramIndentSplit = 0.06;

// Multi-line texts become one line per non-empty part, 18 pixels apart; fragments of one visual
// line are joined.
std::vector<OCRLine> telegramVisualLines(const std::vector<OCRLine>& input) {
    // Works in three passes: split multi-line texts, gather lines into rows by height, then join
    // neighbours from left to right. The input is expected from top to bottom, because a line is
    // compared only with the latest row.
    std::vector<OCRLine> lines;
    for (const auto& line : input) {
        std::vector<std::string_view> parts;
        for (auto part : Text::splitLines(line.text))
            if (!Text::trimmed(part).empty()) parts.push_back(part);
        // Three parts at y 100 are placed at 100, 118 and 136. The spacing must stay above the row
        // tolerance of 10, or the parts of one text would be joined again as one visual line.
        if (parts.size() >= 2) {
            for (std::size_t i = 0; i < parts.size(); ++i)
                lines.push_back({std::string(parts[i]), line.xNorm, line.wNorm, line.yPixel + telegramPartSpacing * static_cast<double>(i)});
        } else {
            lines.push_back(line);
        }
    }
    std::vector<std::vector<OCRLine>> rows;
    for (auto& line : lines) {
        // The height is compared with the first line of the row, not the latest, so a row can't
        // drift downwards: after 100 and 108, a line at 112 opens a new row.
        if (!rows.empty() && std::abs(line.yPixel - rows.back().front().yPixel) <= telegramRowTolerance) rows.back().push_back(std::move(line));
        else rows.push_back({std::move(line)});
    }
    std::vector<OCRLine> visual;
    for (auto& row : rows) {
        // The gap below is measured from the right edge of the previous fragment, which makes
        // sense only in left-to-right order.
        std::stable_sort(row.begin(), row.end(), [](const OCRLine& a, const OCRLine& b) { return a.xNorm < b.xNorm; });
        for (auto& line : row) {
            if (!visual.empty()) {
                OCRLine& last = visual.back();
                const double gap = line.xNorm - (last.xNorm + last.wNorm);
                // The height is tested again because last may come from the row before. A fragment
                // at 0.10 with width 0.20 ends at 0.30; the next at 0.33 leaves a gap of 0.03 and
                // is joined.
                if (std::abs(line.yPixel - last.yPixel) <= telegramRowTolerance && gap <= telegramMaxJoinGap && gap >= telegramMinJoinGap) {
                    last.text += ' ';
                    last.text += line.text;
                    last.wNorm = std::max(last.wNorm, line.xNorm + line.wNorm - last.xNorm);
                    last.yPixel = std::min(last.yPixel, line.yPixel);
                    continue;
                }
            }
            visual.push_back(std::move(line));
        }
    }
    return visual;
}

std::string telegramTrimmedLine(std::string_view text) { return std::string(Text::trimmed(text)); }

bool telegramHasDecimalDigit(std::string_view text) {
    for (char32_t c : Text::scalars(text))
        if (Text::isMember(Text::CharacterSet::decimalDigits, c)) return true;
    return false;
}

std::string telegramWithoutTrailingMarks(std::string_view s) {
    return TelegramPatterns::patterns().trailingSenderMarks.replacingAll(Text::trimmed(s), "");
}

// The state of one assembly: the message being built and the side of the last line placed.
struct TelegramAssembly {
    std::optional<std::string> chatLabel;
    std::vector<TelegramContextProvider::ParsedMessage> messages;
    std::vector<std::string> parts;
    std::optional<std::string> sender;
    bool prevOwn = false;

    // Closes the current message and credits it by prevOwn, so it has to run before prevOwn takes
    // the side of a new line. The user's side outranks a sender line, which outranks the chat's
    // name; "Other" is the last resort. The sender is cleared even when there is no text, so a
    // name followed directly by a break is forgotten.
    void flush() {
        if (parts.empty()) {
            sender.reset();
            return;
        }
        std::string joined = Text::joined(parts, " ");
        std::string content(Text::trimmed(TelegramPatterns::collapsedSpaces(joined)));
        parts.clear();
        // The side of the row decides the user's lines; a sender line is only recognised words,
        // which anyone can type, while the chat's name comes from its header.
        constexpr auto typed = ChatTranscript::SenderSource::text;
        if (!content.empty()) {
            if (prevOwn) messages.push_back({"[USER]", std::move(content), true});
            else if (sender && !sender->empty()) messages.push_back({*sender, std::move(content), false, typed});
            else if (chatLabel) messages.push_back({*chatLabel, std::move(content), false});
            else messages.push_back({"Other", std::move(content), false, typed});
        }
        sender.reset();
    }
};

}  // namespace

std::vector<TelegramContextProvider::ParsedMessage> TelegramContextProvider::buildMessages(const std::vector<OCRLine>& lines,
                                                                                           const std::optional<std::string>& chatName,
                                                                                           bool isGroupOrChannel, bool isNativeMacApp) {
    const bool nativeOneToOne = isNativeMacApp && !isGroupOrChannel;
    const bool hasChatName = chatName && !chatName->empty();
    TelegramAssembly a;
    if (hasChatName) a.chatLabel = *chatName;
    // Left edge of the first line of the message being built, the reference for the indent split.
    double msgStartX = 0;
    double prevY = 0;
    bool isFirst = true;
    bool afterPinned = false;

    for (const auto& line : telegramVisualLines(lines)) {
        const std::string t = telegramTrimmedLine(line.text);
        if (t.empty()) continue;
        // Badges and reaction pills are skipped without a flush, so a message continues across
        // them. Times and bare metadata, tested next, end it.
        if (senderBadgeLabels().contains(Text::lowercased(t))) continue;
        if (isReactionPill(t)) continue;
        if (isTimestamp(t) || isMessageMetadataOnly(t)) {
            a.flush();
            continue;
        }
        const std::string s = telegramTrimmedLine(stripTrailingMessageMetadata(t));
        if (s.empty()) {
            a.flush();
            continue;
        }
        // Only one line is dropped after a pinned banner. This test precedes the system and date
        // checks, so the preview is dropped whatever it looks like.
        if (afterPinned) {
            // The preview of the message just pinned.
            a.flush();
            afterPinned = false;
            continue;
        }
        if (isSystemMessage(s)) {
            a.flush();
            afterPinned = isPinnedBannerLabel(s);
            continue;
        }
        if (isDateSeparator(s) || isNoise(s)) {
            a.flush();
            afterPinned = false;
            continue;
        }

        const bool lineOwn = line.xNorm >= (isGroupOrChannel ? telegramOwnSideGroup : telegramOwnSideOneToOne);
        // A match with the current sender or the chat's name lets a line pass as a sender even
        // when it fails the general name test or lies on the user's side.
        const bool nameMatch = (a.sender && namesMatch(s, *a.sender)) || (chatName && namesMatch(s, *chatName));
        bool cand = Text::graphemeCount(s) <= 34 && line.wNorm < 0.3 && s.find("...") == std::string::npos &&
                    s.find_first_of("{}[]") == std::string::npos && (!telegramHasDecimalDigit(s) || isSenderWithDigits(s)) &&
                    (isLikelyGroupSenderName(s) || nameMatch);
        // On the user's side, a short line that merely looks like a name is taken as message text.
        if (cand && lineOwn && !nameMatch) cand = false;

        // Decides the side of the line. Under a known sender, a line that reaches the user's side
        // but lies less than 60 pixels from the previous one stays with that sender, so an
        // indented continuation doesn't switch speakers.
        bool own;
        if (cand) own = false;
        else if (a.sender && !a.prevOwn && lineOwn && !isFirst && std::abs(line.yPixel - prevY) < telegramContinuationPixels) own = false;
        else own = lineOwn;

        // Must precede the update of prevOwn below, as flush reads it to credit the finished text
        // to the old side.
        if (own != a.prevOwn) a.flush();
        // In a native one-to-one chat an indent also splits messages: with a start at 0.05, a line
        // beginning beyond 0.11 opens a new one.
        if (!own && !a.prevOwn && nativeOneToOne && !a.parts.empty() && line.xNorm > msgStartX + telegramIndentSplit) a.flush();

        bool consumed = false;
        // A candidate becomes the sender if no text is waiting and no different sender is set, if
        // it interrupts text in a group, or if it matches a known name. Otherwise it isn't
        // consumed and is added as text.
        if (cand) {
            if (a.parts.empty() && (!a.sender || namesMatch(s, *a.sender) || (chatName && namesMatch(s, *chatName)))) {
                a.sender = cleanSenderLabel(s);
                consumed = true;
            } else if (isGroupOrChannel && isLikelyGroupSenderName(s) && !a.parts.empty()) {
                a.flush();
                a.sender = cleanSenderLabel(s);
                consumed = true;
            } else if (own == a.prevOwn && nameMatch) {
                a.flush();
                a.sender = cleanSenderLabel(s);
                consumed = true;
            }
        }
        if (!consumed) {
            if (a.parts.empty()) msgStartX = line.xNorm;
            a.parts.push_back(s);
        }
        a.prevOwn = own;
        isFirst = false;
        afterPinned = false;
        prevY = line.yPixel;
    }
    // Nothing follows the last line to end its message, so it is closed here.
    a.flush();
    return a.messages;
}

// Compares lowercased letters and digits only, and refuses names shorter than five characters,
// which would match too easily. Containment is enough; failing that, a shared ending is. "Xnna
// Petrova" and "Anna Petrova" share ten characters at the end, above the required eight, so one
// misread first letter does no harm.
bool TelegramContextProvider::namesMatch(std::string_view a, std::string_view b) {
    const auto normalised = [](std::string_view name) {
        std::string out;
        for (char32_t c : Text::scalars(Text::lowercased(name)))
            if (Text::isMember(Text::CharacterSet::alphanumerics, c)) out += Text::toUTF8(c);
        return out;
    };
    const std::string x = normalised(a);
    const std::string y = normalised(b);
    const std::size_t xLength = Text::graphemeCount(x);
    const std::size_t yLength = Text::graphemeCount(y);
    if (xLength < 5 || yLength < 5) return false;
    if (x == y || x.find(y) != std::string::npos || y.find(x) != std::string::npos) return true;
    return commonSuffixLength(x, y) >= std::min<std::size_t>(8, std::min(xLength, yLength));
}

std::size_t TelegramContextProvider::commonSuffixLength(std::string_view a, std::string_view b) {
    const auto x = Text::graphemes(a);
    const auto y = Text::graphemes(b);
    std::size_t n = 0;
    while (n < x.size() && n < y.size() && x[x.size() - 1 - n] == y[y.size() - 1 - n]) ++n;
    return n;
}

// Removes a badge only as the last word after a space, and just one of them; a label made of a
// single word is left as it is.
std::string TelegramContextProvider::strippingSenderBadge(std::string_view s) {
    const auto t = Text::trimmed(s, Text::CharacterSet::whitespaces);
    const auto space = t.rfind(' ');
    if (space != std::string_view::npos && senderBadgeLabels().contains(Text::lowercased(t.substr(space + 1)))) {
        return std::string(Text::trimmed(t.substr(0, space), Text::CharacterSet::whitespaces));
    }
    return std::string(t);
}

std::string TelegramContextProvider::cleanSenderLabel(std::string_view s) {
    // Trailing marks go first, since the badge is recognised only when it is the last word.
    const std::string unmarked = telegramWithoutTrailingMarks(s);
    std::string stripped = strippingSenderBadge(unmarked);
    return stripped.empty() ? unmarked : stripped;
}

// The order of tests matters: a vertical bar accepts the name before punctuation can reject it.
// Two or three words must each begin with a capital, so "Anna Petrova" passes and "see you"
// doesn't; a single word without a dot passes in lowercase too.
bool TelegramContextProvider::isLikelyGroupSenderName(std::string_view s) {
    const std::string name = strippingSenderBadge(telegramWithoutTrailingMarks(s));
    if (name.empty()) return false;
    if (name.find('|') != std::string::npos) return true;
    if (name.find("://") != std::string::npos) return false;
    if (name.find_first_of("?!,:;()[]{}") != std::string::npos) return false;
    const auto words = Text::components(name, Text::CharacterSet::whitespaces, Text::EmptyPieces::omit);
    // A period after four or more characters, as in "done.", counts as the end of a sentence,
    // while "Jr." is short enough to stay.
    for (auto word : words)
        if (Text::graphemeCount(word) >= 4 && word.ends_with('.')) return false;
    if (words.size() == 2 || words.size() == 3) {
        return std::all_of(words.begin(), words.end(), [](std::string_view w) { return Text::isUppercase(Text::firstScalar(w)); });
    }
    if (words.size() == 1) {
        if (words.front().find('.') == std::string_view::npos) return true;
        return Text::isUppercase(Text::firstScalar(words.front()));
    }
    return false;
}

// Doesn't check that digits are present: buildMessages calls it only for lines that have some. It
// rejects a line by how it starts, so digits later in a name do no harm.
bool TelegramContextProvider::isSenderWithDigits(std::string_view s) {
    const auto& p = TelegramPatterns::patterns();
    const auto t = Text::trimmed(s, Text::CharacterSet::whitespaces);
    return !p.startsWithTime.containsMatch(t) && !p.startsWithMemberCount.containsMatch(t);
}

}  // namespace marlow::context
