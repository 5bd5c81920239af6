#include "masking/UserNameMask.hpp"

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
        if (!firstLine) out += '\n';
        firstLine = false;
        const std::size_t bar = line.find('|');
        if (bar == std::string_view::npos) {
            out += regex->replacingAll(line, token);
        } else {
            out += line.substr(0, bar + 1);
            out += regex->replacingAll(line.substr(bar + 1), token);
        }
    }
    return out;
}

}  // namespace Hushmark::UserNameMask
