// One WhatsApp bubble description split into sender and text, and the tests its parts share with
// the raw-text parser.
#include <algorithm>

#include "MarlowCore/context/WhatsAppContextProvider.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
namespace ChatSupport = ChatReaderSupport;

namespace {

// parseDescription looks for this mark first and uses the separator below only if the description
// has none, so a description is never split by both.
constexpr std::string_view whatsAppFieldMark = "\u000E";
constexpr std::string_view whatsAppMarkSeparator = ", \u200E";

// Trailing "," and " " removed one at a time.
std::string_view whatsAppWithoutTrailingCommas(std::string_view text) {
    while (!text.empty() && (text.back() == ',' || text.back() == ' ')) text.remove_suffix(1);
    return text;
}

std::vector<std::string> whatsAppTrimmedParts(std::string_view text) {
    std::vector<std::string> parts;
    for (auto part : Text::components(text, ",")) parts.emplace_back(ChatSupport::trimmedSpaces(part));
    return parts;
}

std::string whatsAppJoined(const std::vector<std::string>& parts, std::size_t from, std::size_t to, std::string_view separator) {
    std::string out;
    for (std::size_t i = from; i < to && i < parts.size(); ++i) {
        if (i > from) out += separator;
        out += parts[i];
    }
    return out;
}

std::vector<std::string_view> whatsAppWords(std::string_view text) { return Text::components(text, " ", Text::EmptyPieces::omit); }

// The end of a text run whose last part may be the message's time, and a date before it.
std::size_t whatsAppTextEnd(const std::vector<std::string>& parts, std::size_t keepBeforeTime) {
    // With keepBeforeTime 2, "Your message, Hi, 12May, 10:32" has n = 4 and the result is 2, which
    // leaves "Hi" as the text. "Photo, 10:32" has n = 2 and keeps its time, which parseDescription
    // then recognises as a lone time.
    const std::size_t n = parts.size();
    if (n <= keepBeforeTime || !WhatsAppContextProvider::fieldIsTimestamp(parts[n - 1])) return n;
    // The part before the time is the last one that must be kept, so it counts as text even if it
    // looks like a date: "Your message, 12May, 10:32" keeps "12May".
    if (n == keepBeforeTime + 1) return keepBeforeTime;
    return WhatsAppContextProvider::fieldIsDateFragment(parts[n - 2]) ? n - 2 : n - 1;
}

}  // namespace

bool WhatsAppContextProvider::containsIgnoringCaseInUserLocale(std::string_view text, std::string_view needle) {
    const std::string locale = platform::Calendar::current().localeID();
    return Text::contains(Text::lowercased(text, locale), Text::lowercased(needle, locale), Text::CompareOptions::caseInsensitive);
}

// A clock time has to occur somewhere, and a field that is nothing else passes at once. The last
// test looks at what remains without times, digits and punctuation: "10:32 PM" leaves "PM", two
// characters with a letter, and passes; "lunch at 10:32" leaves "lunchat", seven, and fails.
bool WhatsAppContextProvider::fieldIsTimestamp(std::string_view field) {
    const std::string_view t = ChatSupport::trimmedSpaces(field);
    if (!clockTime().containsMatch(t)) return false;
    if (bareClockTime().containsMatch(t)) return true;
    if (Text::graphemeCount(t) > 24) return false;
    const auto hasLetter = [](std::string_view text) {
        for (char32_t c : Text::scalars(text))
            if (Text::isMember(Text::CharacterSet::letters, c)) return true;
        return false;
    };
    if (Text::isNumber(t) && hasLetter(t)) return true;
    const std::string rest = timestampFiller().replacingAll(clockTime().replacingAll(t, ""), "");
    const std::size_t length = Text::graphemeCount(rest);
    return length >= 1 && length <= 6 && hasLetter(rest);
}

bool WhatsAppContextProvider::fieldIsDateFragment(std::string_view field) {
    const std::string_view t = ChatSupport::trimmedSpaces(field);
    if (Text::graphemeCount(t) > 15 || t.find(' ') != std::string_view::npos || t.find(':') != std::string_view::npos) return false;
    return dateFragmentLettersFirst().containsMatch(t) || dateFragmentDigitsFirst().containsMatch(t);
}

bool WhatsAppContextProvider::lineHasTimestampField(std::string_view line) {
    const auto parts = Text::components(line, ",");
    // The first piece is not tested, so a line that merely starts with a time does not count. The
    // empty check keeps the start iterator from moving past the end.
    return std::any_of(parts.begin() + (parts.empty() ? 0 : 1), parts.end(), [](std::string_view p) { return fieldIsTimestamp(p); });
}

// Returns the trimmed remainder once the first fitting pattern is cut off, so table order decides
// between patterns that both fit. The remainder can be an empty string, which is still a match and
// differs from no value.
std::optional<std::string> WhatsAppContextProvider::matchesLocale(std::string_view text, const Patterns& patterns) {
    const ChatSupport::CanonicalText canonical(text);
    const std::string_view s = canonical.text();
    for (const auto& [prefix, suffix] : patterns) {
        if (!prefix.empty() && suffix.empty()) {
            if (canonical.hasPrefix(prefix)) return std::string(ChatSupport::trimmedSpaces(s.substr(prefix.size())));
        } else if (!prefix.empty()) {
            // The length test keeps prefix and suffix from sharing bytes; without it the
            // subtraction below could wrap around on a short text.
            if (canonical.hasPrefix(prefix) && canonical.hasSuffix(suffix) && prefix.size() + suffix.size() <= s.size())
                return std::string(ChatSupport::trimmedSpaces(s.substr(prefix.size(), s.size() - prefix.size() - suffix.size())));
        } else if (!suffix.empty()) {
            if (canonical.hasSuffix(suffix)) return std::string(ChatSupport::trimmedSpaces(s.substr(0, s.size() - suffix.size())));
        }
    }
    return std::nullopt;
}

// Cuts one label per round until a round finds none: "Received from Ann, Edited, Delivered" loses
// "Delivered", then "Edited". A label counts only behind a comma and a space, so a text that is
// just "Delivered" stays as it is.
std::string WhatsAppContextProvider::stripTrailingStatusLabels(std::string_view text) {
    std::string current(text);
    for (bool changed = true; changed;) {
        changed = false;
        const ChatSupport::CanonicalText canonical(current);
        for (const auto& label : trailingStatusLabels()) {
            if (!canonical.hasSuffix(", " + label)) continue;
            current = canonical.text().substr(0, canonical.text().size() - label.size() - 2);
            changed = true;
            break;
        }
    }
    return current;
}

// The fixed wording is matched first and the status labels are cut from the remainder: "Received
// from Ann, Delivered" gives "Ann, Delivered", then "Ann". An empty name is reported as no match.
std::optional<std::string> WhatsAppContextProvider::matchReceivedName(std::string_view text) {
    const auto rest = matchesLocale(text, receivedFromPatterns());
    if (!rest) return std::nullopt;
    const std::string stripped = stripTrailingStatusLabels(*rest);
    std::string_view name = ChatSupport::trimmedSpacesAndNewlines(stripped);
    if (name.ends_with(".")) name.remove_suffix(1);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// Works without knowing the language by taking the first two words as the label: "Received from
// Ann Lee." gives "Ann Lee". Fewer than three words give no name.
std::optional<std::string> WhatsAppContextProvider::extractNameFromField(std::string_view field) {
    std::string_view t = ChatSupport::trimmedSpaces(field);
    if (t.ends_with(".")) t = ChatSupport::trimmedSpaces(t.substr(0, t.size() - 1));
    const auto words = whatsAppWords(t);
    if (words.size() < 3) return std::nullopt;
    std::vector<std::string> rest(words.begin() + 2, words.end());
    return Text::joined(rest, " ");
}

// Goes from firm evidence to guesswork: the user's own labels, a sender named in the label, the
// sent and received marks, and last the word counts, for wordings that the tables do not hold. The
// first step that fits returns, so their order decides. If nothing fits, the user is the answer.
WhatsAppContextProvider::Speaker WhatsAppContextProvider::identifySender(std::string_view prefix, const std::vector<std::string>& metadata) {
    const Speaker user{"[USER]", true};
    if (ChatSupport::CanonicalText(prefix).anyPrefix(userLabels())) return user;
    if (auto name = matchesLocale(prefix, messageFromPatterns()); name && !name->empty()) return {std::move(*name), false};
    for (const auto& mark : metadata)
        if (matchesLocale(mark, sentToPatterns())) return user;
    const std::string joined = Text::joined(metadata, ", ");
    if (auto name = matchReceivedName(joined)) return {std::move(*name), false};
    // A suffix pattern has to end the text, so the joined marks can miss it: "Aliceから受信, 編集済み"
    // does not end in "から受信", but its first mark alone does.
    for (const auto& mark : metadata)
        if (auto name = matchReceivedName(mark)) return {std::move(*name), false};
    // A suffix pattern also fails while a status label stands behind it, so the marks get one more
    // try without those labels.
    if (matchesLocale(stripTrailingStatusLabels(joined), sentToPatterns())) return user;

    const auto words = whatsAppWords(prefix);
    const auto wordsFromThird = [&] {
        std::vector<std::string> rest(words.begin() + 2, words.end());
        return Text::joined(rest, " ");
    };
    // The test reads the unsigned index before lowering it, so the body sees size - 1 down to 0.
    // The first mark from the end that has three words or more settles the answer.
    for (std::size_t i = metadata.size(); i-- > 0;) {
        auto name = extractNameFromField(metadata[i]);
        if (!name) continue;
        // A shorter mark behind the named one, such as "Delivered", makes the bubble the user's.
        if (i + 1 != metadata.size()) return user;
        if (containsIgnoringCaseInUserLocale(prefix, *name)) return {std::move(*name), false};
        if (words.size() == 1) return {std::move(*name), false};
        if (words.size() >= 3) return {wordsFromThird(), false};
        return user;
    }
    if (words.size() >= 3) return {wordsFromThird(), false};
    return user;
}

// Cuts the description into fields, sorts them into label, text and marks, finds the sender from
// label and marks, and makes the text one line. The field "Your message, Hi, 10:32" followed by
// "Delivered" gives the user and "Hi". Fewer than two fields give no message, and neither does an
// empty text without a media label.
std::optional<WhatsAppContextProvider::ParsedMessage> WhatsAppContextProvider::parseDescription(std::string_view description) {
    // A. The fields.
    std::vector<std::string> fields;
    bool markSeparated = false;
    if (description.find(whatsAppFieldMark) != std::string_view::npos) {
        for (auto segment : Text::components(description, whatsAppFieldMark)) {
            const std::string_view cleaned = whatsAppWithoutTrailingCommas(ChatSupport::trimmedSpacesAndNewlines(segment));
            if (!cleaned.empty()) fields.emplace_back(cleaned);
        }
    } else if (description.find("\u200E") != std::string_view::npos) {
        const auto components = Text::components(description, whatsAppMarkSeparator);
        if (components.size() > 1) {
            markSeparated = true;
            for (auto component : components) {
                std::string cleaned;
                for (char32_t c : Text::scalars(component))
                    if (!bidiMarks().contains(c)) cleaned += Text::toUTF8(c);
                const std::string_view field = whatsAppWithoutTrailingCommas(ChatSupport::trimmedSpacesAndNewlines(cleaned));
                if (!field.empty()) fields.emplace_back(field);
            }
        }
    }
    if (fields.size() < 2) return std::nullopt;

    // B. Label, text and marks.
    const std::string& header = fields.front();
    std::string label;
    std::string text;
    std::vector<std::string> marks;
    // With a comma in the first field, label, text and time share it. It then has at least two
    // parts, and the remaining fields are all marks.
    if (header.find(',') != std::string::npos) {
        const auto parts = whatsAppTrimmedParts(header);
        label = parts.front();
        text = whatsAppJoined(parts, 1, whatsAppTextEnd(parts, 2), ", ");
        marks.assign(fields.begin() + 1, fields.end());
    } else if (fields.size() == 2) {
        label = header;
        marks.push_back(fields[1]);
    } else {
        // The text comes from the first later field that holds a time, or from field 1 if none
        // does. Fields ahead of it are dropped, because the marks start behind it.
        std::size_t textField = 1;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            const auto parts = Text::components(fields[i], ",");
            if (std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return fieldIsTimestamp(p); })) {
                textField = i;
                break;
            }
        }
        const auto parts = whatsAppTrimmedParts(fields[textField]);
        label = header;
        text = whatsAppJoined(parts, 0, whatsAppTextEnd(parts, 1), ", ");
        marks.assign(fields.begin() + static_cast<std::ptrdiff_t>(textField) + 1, fields.end());
    }

    // C. Marks of the mark-separated form lose the spaces around their commas.
    if (markSeparated) {
        for (auto& mark : marks)
            if (mark.find(',') != std::string::npos) mark = Text::joined(whatsAppTrimmedParts(mark), ", ");
    }

    // D, E, F.
    Speaker sender = identifySender(label, marks);
    std::vector<std::string> lines;
    for (auto line : Text::splitLines(text)) {
        const std::string_view trimmed = ChatSupport::trimmedSpaces(line);
        if (!trimmed.empty()) lines.emplace_back(trimmed);
    }
    text = Text::joined(lines, " ");
    // A lone time is no text either, so "Photo, 10:32" becomes "[Photo]".
    if (mediaTypes().containsMatch(label) && (text.empty() || fieldIsTimestamp(text)))
        return ParsedMessage{std::move(sender.name), "[" + label + "]", sender.isUser};
    if (text.empty()) return std::nullopt;
    return ParsedMessage{std::move(sender.name), std::move(text), sender.isUser};
}

}  // namespace marlow::context
