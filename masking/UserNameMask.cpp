#include "masking/UserNameMask.hpp"

#include <algorithm>
#include <vector>

#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace Hushmark::UserNameMask {

namespace Text = platform::Text;

namespace {

std::optional<platform::Regex> compiled(std::string_view firstName, std::string_view lastName, Scope scope) {
    auto p = pattern(firstName, lastName, scope);
    if (!p) return std::nullopt;
    auto regex = platform::Regex::make(*p);
    if (!regex) return std::nullopt;
    return std::move(*regex);
}

// Every match replaced; a match in a sender column (no "|" between the start of its line and the
// match, a "|" after it on the same line, when `senderColumns`) or one that `speaksAt` says stands
// as its line's speaker by `senderToken`.
std::string maskedWithNeutralSenders(const platform::Regex& regex, std::string_view text, std::string_view token,
                                     std::string_view senderToken, const SpeakerAt& speaksAt, bool senderColumns = true) {
    // Where each line starts and where its first "|" stands, by byte offset.
    struct Line {
        std::size_t start, end, bar;
    };
    std::vector<Line> lines;
    std::size_t start = 0, bar = std::string_view::npos;
    // Line breaks as the transcript's readers take them: every newline of the platform's set.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, i, &length);
        if (length == 0) length = 1;
        if (Text::isNewline(c)) {
            lines.push_back({start, i, bar});
            start = i + length;
            bar = std::string_view::npos;
        } else if (c == U'|' && bar == std::string_view::npos) {
            bar = i;
        }
        i += length;
    }
    lines.push_back({start, text.size(), bar});
    // Matches come in order, so the line of each is found by going on from the last one's.
    std::size_t current = 0;
    return regex.replacingAll(text, [&](const platform::RegexMatch& match) {
        const std::size_t at = match.bytes().location;
        while (current + 1 < lines.size() && at > lines[current].end) ++current;
        const Line& line = lines[current];
        const bool inSenderColumn =
            senderColumns && at >= line.start && line.bar != std::string_view::npos && match.bytes().end() <= line.bar;
        const bool speaks = inSenderColumn || (speaksAt && at >= line.start &&
                                               speaksAt(text.substr(line.start, line.end - line.start), at - line.start,
                                                        std::min(match.bytes().end(), line.end) - line.start));
        return std::string(speaks ? senderToken : token);
    });
}

}  // namespace

std::optional<std::string> pattern(std::string_view firstName, std::string_view lastName, Scope scope) {
    // Spaces and tabs are trimmed; line breaks are not.
    const std::string_view first = Text::trimmed(firstName, Text::CharacterSet::whitespaces);
    if (first.empty()) return std::nullopt;
    std::vector<std::string> family;
    for (std::string_view part : Text::components(lastName, " ", Text::EmptyPieces::omit)) {
        part = Text::trimmed(part, Text::CharacterSet::whitespaces);
        if (!part.empty()) family.push_back(platform::Regex::escapedPattern(part));
    }
    const std::string f = platform::Regex::escapedPattern(first);
    const std::string initial = platform::Regex::escapedPattern(Text::prefixGraphemes(first, 1));
    // Not when whitespace and a capital follow: that is someone else's family name.
    const std::string givenAlone = f + "(?-i:(?!\\s+\\p{Lu}))";
    const bool longEnough = Text::graphemeCount(first) >= 3;

    std::vector<std::string> alternatives;
    if (!family.empty()) {
        std::vector<std::string> forward{f};
        forward.insert(forward.end(), family.begin(), family.end());
        std::vector<std::string> reversed = family;
        reversed.push_back(f);
        alternatives.push_back(platform::Text::joined(forward, "\\s+") + "(?:\\s*\\(you\\))?");
        alternatives.push_back(platform::Text::joined(reversed, ",?\\s+"));
        alternatives.push_back(initial + "\\.?\\s+" + family.back());
        alternatives.push_back(platform::Text::joined(forward, ""));
        alternatives.push_back(platform::Text::joined(forward, "\\."));
        if (scope == Scope::givenNameToo && longEnough) alternatives.push_back(givenAlone);
    } else if (longEnough) {
        alternatives.push_back(givenAlone);
    }
    if (alternatives.empty()) return std::nullopt;
    return "\\b(?i:" + platform::Text::joined(alternatives, "|") + ")\\b";
}

std::string mask(std::string_view text, std::string_view firstName, std::string_view lastName, Scope scope,
                 std::string_view token) {
    auto regex = compiled(firstName, lastName, scope);
    if (!regex) return std::string(text);
    return regex->replacingAll(text, token);
}

std::string maskContext(std::string_view text, std::string_view firstName, std::string_view lastName,
                        const std::optional<std::string>& senderHeader, std::string_view token) {
    auto regex = compiled(firstName, lastName, Scope::givenNameToo);
    if (!regex) return std::string(text);
    if (!senderHeader || !Text::hasPrefix(text, *senderHeader)) return regex->replacingAll(text, token);
    // Lines end at line-feed characters only: a CR LF pair is one character and ends nothing.
    std::vector<std::string_view> lines;
    std::size_t lineStart = 0;
    Text::forEachGrapheme(text, [&](std::string_view character, std::size_t offset) {
        if (character == "\n") {
            lines.push_back(text.substr(lineStart, offset - lineStart));
            lineStart = offset + 1;
        }
        return true;
    });
    lines.push_back(text.substr(lineStart));
    std::string out;
    bool firstLine = true;
    for (std::string_view line : lines) {
        const bool headerLine = firstLine && line == *senderHeader;
        if (!firstLine) out += '\n';
        firstLine = false;
        const std::size_t bar = line.find('|');
        if (headerLine) {
            out += line;  // the format's own header, whatever the user is called
        } else if (bar == std::string_view::npos) {
            out += regex->replacingAll(line, token);
        } else {
            out += line.substr(0, bar + 1);
            out += regex->replacingAll(line.substr(bar + 1), token);
        }
    }
    return out;
}

std::string maskKeepingSpeakers(std::string_view text, std::string_view firstName, std::string_view lastName,
                                Scope scope, std::string_view token, std::string_view senderToken,
                                const SpeakerAt& speaksAt) {
    auto regex = compiled(firstName, lastName, scope);
    if (!regex) return std::string(text);
    return maskedWithNeutralSenders(*regex, text, token, senderToken, speaksAt);
}

std::string maskContext(std::string_view text, std::string_view firstName, std::string_view lastName,
                        const std::optional<std::string>& senderHeader, std::string_view token,
                        const WrittenLine& writtenByUs, std::string_view senderToken, const SpeakerAt& speaksAt) {
    auto regex = compiled(firstName, lastName, Scope::givenNameToo);
    if (!regex) return std::string(text);
    if (!senderHeader || !Text::hasPrefix(text, *senderHeader) || !writtenByUs)
        return maskedWithNeutralSenders(*regex, text, token, senderToken, speaksAt);
    // Our transcript's lines end at line feeds; a line we did not write is someone's text.
    std::string out;
    out.reserve(text.size());
    std::size_t lineStart = 0;
    while (true) {
        const std::size_t lineFeed = text.find('\n', lineStart);
        const std::string_view line = text.substr(lineStart, lineFeed == std::string_view::npos ? std::string_view::npos : lineFeed - lineStart);
        const std::size_t bar = line.find('|');
        if (lineStart == 0 && line == *senderHeader) {
            out += line;  // the format's own header: a user called "Message" must not rename its column
        } else if (lineStart == 0 || (bar != std::string_view::npos && writtenByUs(line))) {
            // The sender column is a decision; in the text, a name that would stand as a speaker
            // ("Tova: send it") is written so that it reads as none.
            if (bar == std::string_view::npos) {
                out += maskedWithNeutralSenders(*regex, line, token, senderToken, speaksAt, false);
            } else {
                out += line.substr(0, bar + 1);
                out += maskedWithNeutralSenders(*regex, line.substr(bar + 1), token, senderToken, speaksAt, false);
            }
        } else {
            out += maskedWithNeutralSenders(*regex, line, token, senderToken, speaksAt);
        }
        if (lineFeed == std::string_view::npos) break;
        out += '\n';
        lineStart = lineFeed + 1;
    }
    return out;
}

}  // namespace Hushmark::UserNameMask
