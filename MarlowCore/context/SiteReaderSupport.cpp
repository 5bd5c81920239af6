#include "MarlowCore/context/SiteReaderSupport.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "MarlowCore/context/SiteReaderPatterns.hpp"
#include "MarlowCore/context/WebProviderSupport.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context::SiteReaderSupport {

namespace Text = platform::Text;

void walkPreOrder(const Element& root, const std::function<Walk(const WalkNode&, unsigned& childFlags)>& visit,
                  unsigned rootFlags) {
    if (!root) return;
    struct Pending {
        Element element;
        int depth;
        unsigned flags;
    };
    std::vector<Pending> stack;
    stack.push_back({root, 0, rootFlags});
    while (!stack.empty()) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        if (!current.element) continue;
        unsigned childFlags = current.flags;
        const Walk decision = visit(WalkNode{current.element, current.depth, current.flags}, childFlags);
        if (decision == Walk::stop) return;
        if (decision == Walk::skip) continue;
        auto children = current.element->children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({std::move(*it), current.depth + 1, childFlags});
    }
}

void walkPreOrder(const Element& root, const std::function<Walk(const Element&, int depth)>& visit) {
    walkPreOrder(root, [&](const WalkNode& node, unsigned&) { return visit(node.element, node.depth); });
}

Element firstInPreOrder(const Element& root, const std::function<bool(const veilo::AXSourceElement&)>& where, int maxDepth) {
    Element found;
    walkPreOrder(root, [&](const Element& element, int depth) {
        if (where(*element)) {
            found = element;
            return Walk::stop;
        }
        return maxDepth >= 0 && depth >= maxDepth ? Walk::skip : Walk::enter;
    });
    return found;
}

bool anyWithin(const Element& root, int maxDepth, const std::function<bool(const Element&)>& where) {
    bool found = false;
    walkPreOrder(root, [&](const Element& element, int depth) {
        if (where(element)) {
            found = true;
            return Walk::stop;
        }
        return depth >= maxDepth ? Walk::skip : Walk::enter;
    });
    return found;
}

std::vector<Element> ancestors(const Element& element, int maxHops) {
    std::vector<Element> out;
    if (!element) return out;
    Element current = element->parent();
    for (int hop = 1; current && hop <= maxHops; ++hop) {
        out.push_back(current);
        current = current->parent();
    }
    return out;
}

bool hasRole(const veilo::AXSourceElement& element, std::string_view role) {
    const auto r = element.role();
    return r && *r == role;
}

bool hasSubrole(const veilo::AXSourceElement& element, std::string_view subrole) {
    const auto s = element.subrole();
    return s && *s == subrole;
}

bool isControlRole(std::string_view role) { return role == "AXButton" || role == "AXPopUpButton" || role == "AXCheckBox"; }

bool isArticle(const veilo::AXSourceElement& element) {
    return hasRole(element, "AXGroup") && element.subrole() == std::optional<std::string>("AXDocumentArticle");
}

std::string withPlainSpaces(std::string_view text) { return Text::replacingOccurrences(text, "\u00A0", " "); }

std::string collapsedWhitespace(std::string_view text) { return SiteReaderPatterns::whitespaceRuns().replacingAll(text, " "); }

std::string_view trimmedHorizontal(std::string_view text) { return Text::trimmed(text, Text::CharacterSet::whitespaces); }

std::string_view trimmedAll(std::string_view text) { return Text::trimmed(text, Text::CharacterSet::whitespacesAndNewlines); }

std::string withoutScalars(std::string_view text, std::u32string_view scalars) {
    // Most texts hold none of them: a search for each one's bytes is far cheaper than decoding.
    if (std::none_of(scalars.begin(), scalars.end(), [&](char32_t c) { return text.find(Text::toUTF8(c)) != std::string_view::npos; }))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, i, &length);
        if (length == 0) length = 1;
        if (scalars.find(c) == std::u32string_view::npos) out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string normalizedSpaces(std::string_view text) {
    return std::string(trimmedHorizontal(collapsedWhitespace(withPlainSpaces(text))));
}

std::size_t characterCount(std::string_view text) { return Text::graphemeCount(text); }

std::vector<std::string_view> characters(std::string_view text) { return Text::graphemes(text); }

std::string_view prefixCharacters(std::string_view text, std::size_t count) { return Text::prefixGraphemes(text, count); }

bool isNumberCharacter(std::string_view character) { return Text::isNumber(character); }
bool isLetterCharacter(std::string_view character) { return Text::isLetter(character); }
bool isSpaceCharacter(std::string_view character) { return Text::isWhitespace(character); }

bool allNumbers(std::string_view text) {
    if (text.empty()) return false;
    for (auto c : characters(text))
        if (!isNumberCharacter(c)) return false;
    return true;
}

bool allLetters(std::string_view text) {
    if (text.empty()) return false;
    for (auto c : characters(text))
        if (!isLetterCharacter(c)) return false;
    return true;
}

bool startsWithUppercaseLetter(std::string_view text) {
    return !text.empty() && Text::isLetter(text) && Text::isUppercase(text);
}

bool isCountToken(std::string_view text) {
    if (text.empty() || !isNumberCharacter(text)) return false;
    if (text.ends_with("k") || text.ends_with("K") || text.ends_with("m") || text.ends_with("M")) text.remove_suffix(1);
    for (auto c : characters(text))
        if (!isNumberCharacter(c) && c != "." && c != ",") return false;
    return true;
}

std::optional<std::string_view> relativeTimeUnit(std::string_view text) {
    std::string_view t = trimmedHorizontal(text);
    while (!t.empty()) {
        const auto last = Text::suffixGraphemes(t, 1);
        if (last != "\u2022" && last != "\u00B7" && !isSpaceCharacter(last)) break;
        t = trimmedHorizontal(t.substr(0, t.size() - last.size()));
    }
    const auto chars = characters(t);
    std::size_t run = 0;
    while (run < chars.size() && isNumberCharacter(chars[run])) ++run;
    if (run == 0 || run > 3) return std::nullopt;
    std::string_view rest = t;
    for (std::size_t i = 0; i < run; ++i) rest.remove_prefix(chars[i].size());
    rest = trimmedHorizontal(rest);
    if (rest.ends_with(".")) rest.remove_suffix(1);
    return rest;
}

std::vector<std::string> split(std::string_view text, std::string_view separator, bool keepEmpty) {
    std::vector<std::string> out;
    for (auto piece : Text::components(text, separator, keepEmpty ? Text::EmptyPieces::keep : Text::EmptyPieces::omit))
        out.emplace_back(piece);
    return out;
}

}  // namespace marlow::context::SiteReaderSupport

namespace marlow::context::SiteReaderPatterns {

platform::Regex compiled(std::string_view pattern, std::string_view owner, platform::RegexOptions options) {
    auto made = platform::Regex::make(pattern, options);
    if (!made) {
        std::fprintf(stderr, "%.*s: pattern does not compile: %.*s\n", static_cast<int>(owner.size()), owner.data(),
                     static_cast<int>(pattern.size()), pattern.data());
        std::abort();
    }
    return std::move(*made);
}

const platform::Regex& whitespaceRuns() {
    static const platform::Regex regex = compiled("\\s+", "MarlowCore/context/SiteReaderSupport");
    return regex;
}

}  // namespace marlow::context::SiteReaderPatterns
