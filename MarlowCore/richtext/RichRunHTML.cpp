/*
 * Reads copied HTML into styled text runs, carries the styles over to corrected text and writes
 * HTML again. parseRuns keeps a stack of merged styles for the open elements, and styleFor turns a
 * tag into the style it adds. The reformatting functions pass the runs through
 * NotionRichText::align and on to buildHTML or buildExplicitHTML; replacedHTML does this for one
 * segment and copies the bytes around it unchanged. The compiled patterns are the only state
 * shared between calls.
 */
#include "MarlowCore/richtext/RichRunHTML.hpp"

#include <charconv>
#include <map>
#include <mutex>

#include "MarlowCore/richtext/HTMLEscaping.hpp"
#include "MarlowCore/richtext/RichTextLimits.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::richtext::RichRunHTML {

namespace Text = platform::Text;
using platform::Regex;
using platform::RegexOptions;
using html::lowercased;
using html::tagName;
using html::trimmedSpacesAndTabs;

namespace {

constexpr std::string_view neutralBackgrounds[] = {"transparent", "initial",         "unset",
                                                   "inherit",     "none",            "revert",
                                                   "revert-layer", "rgba(0,0,0,0)", "rgba(0,0,0,0.0)",
                                                   "#00000000"};

Regex boundedRegex(std::string_view pattern, RegexOptions options = RegexOptions::none) {
    // The result of make is dereferenced unchecked, so a pattern passed here must compile;
    // cssPattern escapes the property name for that. The time limit bounds the work on large or
    // awkward input.
    return Regex::make(pattern, options)->withTimeLimit(regexTimeLimit);
}

// The property pattern of cssValue, compiled once per property name.
const Regex& cssPattern(std::string_view name) {
    // The lock guards lookup and insertion. The returned reference stays valid after its release,
    // because std::map does not move its nodes and no entry is erased.
    static std::mutex mutex;
    static std::map<std::string, Regex, std::less<>> patterns;
    std::lock_guard lock(mutex);
    if (auto it = patterns.find(name); it != patterns.end()) return it->second;
    // The leading group keeps a name from matching inside a longer one: color is not found in
    // "background-color:red", where a hyphen precedes it.
    auto pattern = "(^|;|\\s)" + Regex::escapedPattern(name) + "\\s*:\\s*([^;]+)";
    return patterns.emplace(std::string(name), boundedRegex(pattern)).first->second;
}

// Marks accumulate, so an inner element can add bold but not remove it. An inner link, colour,
// background, size or family replaces the outer one only when it is set.
InlineStyle merged(const InlineStyle& outer, const InlineStyle& inner) {
    InlineStyle s = outer;
    s.bold = s.bold || inner.bold;
    s.italic = s.italic || inner.italic;
    s.code = s.code || inner.code;
    s.strikethrough = s.strikethrough || inner.strikethrough;
    s.underline = s.underline || inner.underline;
    if (inner.link) s.link = inner.link;
    if (inner.color) s.color = inner.color;
    if (inner.background) s.background = inner.background;
    if (inner.fontSize) s.fontSize = inner.fontSize;
    if (inner.fontFamily) s.fontFamily = inner.fontFamily;
    return s;
}

std::optional<std::string> nonEmpty(std::string value) {
    if (value.empty()) return std::nullopt;
    return value;
}

bool carriesFormatting(const std::vector<Run>& runs) {
    for (const auto& run : runs)
        if (!run.style.isPlain()) return true;
    return false;
}

// Spaces are dropped so that "RGBA(0, 0, 0, 0)" becomes "rgba(0,0,0,0)" and equals its table
// entry.
std::string normalizedBackground(std::string_view value) {
    std::string lower = lowercased(value);
    std::string out;
    for (char c : lower)
        if (c != ' ') out.push_back(c);
    return std::string(Text::trimmed(out));
}

bool isNeutralBackground(const std::optional<std::string>& background) {
    if (!background) return true;
    const std::string normal = normalizedBackground(*background);
    for (auto n : neutralBackgrounds)
        if (n == normal) return true;
    return false;
}

// The text fragment of one run, wrapped in the span and the link when given declarations.
std::string wrappedInSpanAndLink(std::string html, const std::string& css, const InlineStyle& style, bool alwaysSpan) {
    // Values read by parseRuns are entity-decoded, so a quote in a font family, for instance, must
    // be escaped again to stay inside the attribute.
    if (alwaysSpan || !css.empty()) html = "<span style=\"" + escapedHTMLAttribute(css) + "\">" + html + "</span>";
    if (style.link) html = "<a href=\"" + escapedHTMLAttribute(*style.link) + "\">" + html + "</a>";
    return html;
}

std::string valueDeclarations(const InlineStyle& s) {
    std::string css;
    if (s.color) css += "color:" + *s.color + ";";
    if (s.background) css += "background-color:" + *s.background + ";";
    if (s.fontSize) css += "font-size:" + *s.fontSize + ";";
    if (s.fontFamily) css += "font-family:" + *s.fontFamily + ";";
    return css;
}

}  // namespace

namespace detail {

std::optional<std::string> cssValue(std::string_view name, std::string_view css) {
    if (name.empty() || css.find(name) == std::string_view::npos) return std::nullopt;
    auto match = cssPattern(name).firstMatch(css);
    if (!match) return std::nullopt;
    const std::string& text = match->text();
    // The match still holds the separator and the name, so the value starts after the first colon:
    // " color: red" gives "red".
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto value = trimmedSpacesAndTabs(std::string_view(text).substr(colon + 1));
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

// Expects lower-cased CSS, as styleFor passes it. In "font-weight: 600" the last piece after
// splitting is " 600", trimmed to 600, which passes the test against 599; 500 does not.
bool fontWeightIsBold(std::string_view css) {
    if (css.find("font-weight") == std::string_view::npos) return false;
    static const Regex weight = boundedRegex("font-weight\\s*:\\s*([a-z0-9]+)");
    auto match = weight.firstMatch(css);
    if (!match) return false;
    std::string_view last;
    for (auto part : Text::components(match->text(), ":", Text::EmptyPieces::omit)) last = part;
    last = trimmedSpacesAndTabs(last);
    if (last == "bold" || last == "bolder") return true;
    auto number = html::decimalInteger(last);
    return number && *number > 599;
}

bool cssDecorationHasUnderline(std::string_view css) {
    auto value = cssValue("text-decoration", css);
    // The pattern wants a colon right after the name, so the first lookup misses
    // text-decoration-line and the longer name needs its own.
    if (!value) value = cssValue("text-decoration-line", css);
    return value && value->find("underline") != std::string::npos;
}

// Gives only what this one element adds; parseRuns merges it into the enclosing style. The tag
// name must be lower-case to hit a branch, and a name without a branch of its own, such as span,
// is judged by its style attribute.
InlineStyle styleFor(std::string_view tag, std::string_view attributes, bool includeFontFamily) {
    InlineStyle style;
    if (tag == "strong" || tag == "b") {
        static const Regex weightDeclared = boundedRegex("font-weight\\s*:");
        const std::string css = lowercased(decodeEntities(attributeValue("style", attributes)));
        // A declared weight overrules the tag: a b element with font-weight:normal is not bold,
        // one without a weight is.
        style.bold = weightDeclared.containsMatch(css) ? fontWeightIsBold(css) : true;
    } else if (tag == "em" || tag == "i") {
        style.italic = true;
    } else if (tag == "u" || tag == "ins") {
        style.underline = true;
    } else if (tag == "s" || tag == "del" || tag == "strike") {
        style.strikethrough = true;
    } else if (tag == "code") {
        style.code = true;
    } else if (tag == "a") {
        if (auto href = nonEmpty(attributeValue("href", attributes))) style.link = decodedHTMLAttribute(*href);
    } else if (tag == "font") {
        if (auto color = nonEmpty(attributeValue("color", attributes))) style.color = decodedHTMLAttribute(*color);
        if (includeFontFamily) {
            if (auto face = nonEmpty(attributeValue("face", attributes))) style.fontFamily = decodedHTMLAttribute(*face);
        }
    } else {
        const std::string s = decodeEntities(attributeValue("style", attributes));
        const std::string l = lowercased(s);
        style.bold = fontWeightIsBold(l);
        style.italic = l.find("font-style:italic") != std::string::npos || l.find("font-style: italic") != std::string::npos;
        style.strikethrough = l.find("line-through") != std::string::npos;
        style.underline = cssDecorationHasUnderline(l);
        // Values come from the text before lower-casing, so the case of a font name survives.
        style.color = cssValue("color", s);
        style.background = cssValue("background-color", s);
        style.fontSize = cssValue("font-size", s);
        if (includeFontFamily) style.fontFamily = cssValue("font-family", s);
    }
    return style;
}

std::string normalize(std::string_view text) {
    static const Regex spaces = boundedRegex("\\s+");
    // Decoding comes first because an entity may yield U+00A0, which must become a plain space
    // before the collapse. Zero-width characters also go before it, so the spaces on both sides of
    // one shrink to a single space.
    std::string s = decodeEntities(text);
    s = Text::replacingOccurrences(s, "\u00A0", " ");
    for (std::string_view invisible : {"\uFEFF", "\u200B", "\u2060"}) s = Text::replacingOccurrences(s, invisible, "");
    auto collapsed = spaces.tryReplacingAll(s, " ");
    // Empty stands for a failed replacement as well as blank text; replacedHTML takes neither as a
    // match.
    if (!collapsed) return {};
    return std::string(Text::trimmed(*collapsed));
}

}  // namespace detail

std::vector<Run> parseRuns(std::string_view html, bool includeFontFamily) {
    if (html.size() > maxCopiedPayloadBytes) return {};
    static const Regex comments = boundedRegex("<!--.*?-->");
    auto stripped = comments.tryReplacingAll(html, "");
    if (!stripped) return {};
    const std::string_view text = *stripped;
    // The graphemes are views into text, and the pointer differences below turn them into byte
    // offsets; stripped must outlive them.
    const auto chars = Text::graphemes(text);

    std::vector<InlineStyle> stack;  // the merged style inside each open element
    std::string pending;
    std::vector<Run> runs;
    auto flush = [&] {
        if (pending.empty()) return;
        const InlineStyle current = stack.empty() ? InlineStyle{} : stack.back();
        if (!runs.empty() && runs.back().style == current)
            runs.back().text += pending;
        else
            runs.push_back(Run{pending, current});
        pending.clear();
    };

    std::size_t i = 0;
    while (i < chars.size()) {
        if (chars[i] != "<") {
            pending.append(chars[i]);
            ++i;
            continue;
        }
        // Without a closing bracket the tag runs to the end of the text; i then passes
        // chars.size() and the loop ends.
        std::size_t j = i + 1;
        while (j < chars.size() && chars[j] != ">") ++j;
        const std::size_t tagStart = static_cast<std::size_t>(chars[i].data() - text.data()) + chars[i].size();
        const std::size_t tagEnd = j < chars.size() ? static_cast<std::size_t>(chars[j].data() - text.data()) : text.size();
        const std::string_view tag = text.substr(tagStart, tagEnd - tagStart);
        // Text before the tag belongs to the style in force until now, so it is flushed before the
        // stack changes.
        flush();
        if (tag.starts_with("/")) {
            // Closing tags pop without comparing names. The stack can be empty here, since
            // replacedHTML passes fragments that may close elements opened before them.
            if (!stack.empty()) stack.pop_back();
        } else {
            const std::string name = tagName(tag);
            // Void and self-closed elements have no closing tag, so pushing them would make a
            // later closing tag pop the wrong style.
            if (!html::isVoidTag(name) && !tag.ends_with("/")) {
                const InlineStyle own = detail::styleFor(name, tag, includeFontFamily);
                stack.push_back(stack.empty() ? own : merged(stack.back(), own));
            }
        }
        i = j + 1;
    }
    flush();
    auto out = NotionRichText::coalesce(runs);
    // Entities are decoded only after the tags are split off, so an escaped less-than sign ends up
    // as text and cannot open a tag.
    for (auto& run : out) run.text = detail::decodeEntities(run.text);
    return out;
}

// Wraps from the inside out: code, strikethrough, underline, italic, bold, then the span and the
// link. A plain run comes out as bare escaped text.
std::string buildHTML(const std::vector<Run>& runs) {
    std::string out;
    for (const auto& run : runs) {
        const InlineStyle& s = run.style;
        std::string html = escapedHTML(run.text);
        if (s.code) html = "<code>" + html + "</code>";
        if (s.strikethrough) html = "<s>" + html + "</s>";
        if (s.underline) html = "<u>" + html + "</u>";
        if (s.italic) html = "<em>" + html + "</em>";
        if (s.bold) html = "<strong>" + html + "</strong>";
        out += wrappedInSpanAndLink(std::move(html), valueDeclarations(s), s, false);
    }
    return out;
}

// Spells out each state even when it is off, so a plain run gets
// "font-weight:normal;font-style:normal;text-decoration:none;" and does not inherit weight or
// slant from the element around it.
std::string buildExplicitHTML(const std::vector<Run>& runs) {
    std::string out;
    for (const auto& run : runs) {
        const InlineStyle& s = run.style;
        std::string css = std::string("font-weight:") + (s.bold ? "bold" : "normal") + ";";
        css += std::string("font-style:") + (s.italic ? "italic" : "normal") + ";";
        std::string decoration;
        if (s.underline) decoration = "underline";
        // Both decorations share one declaration, "underline line-through", because a second
        // text-decoration would override the first.
        if (s.strikethrough) decoration += decoration.empty() ? "line-through" : " line-through";
        css += "text-decoration:" + (decoration.empty() ? std::string("none") : decoration) + ";";
        css += valueDeclarations(s);
        std::string html = escapedHTML(run.text);
        if (s.code) html = "<code>" + html + "</code>";
        out += wrappedInSpanAndLink(std::move(html), css, s, true);
    }
    return out;
}

std::optional<std::string> reformattedHTML(std::string_view originalHTML, std::string_view corrected) {
    if (corrected.empty()) return std::nullopt;
    const auto runs = parseRuns(originalHTML, false);
    if (!carriesFormatting(runs)) return std::nullopt;
    const auto aligned = NotionRichText::align(runs, corrected, false);
    // Checked again after alignment, since the correction may have dropped the formatted words.
    if (!carriesFormatting(aligned)) return std::nullopt;
    return RichRunHTML::buildHTML(aligned);
}

std::optional<std::string> reformattedHTMLExplicit(std::string_view originalHTML, std::string_view corrected,
                                                   const std::optional<std::string>& unhighlightedBackground) {
    if (corrected.empty()) return std::nullopt;
    const auto runs = parseRuns(originalHTML, true);
    if (!carriesFormatting(runs)) return std::nullopt;
    auto aligned = NotionRichText::align(runs, corrected, true);
    if (!carriesFormatting(aligned)) return std::nullopt;
    // When the original began with a highlight and the corrected text does not, the first run gets
    // the caller's background. Neutral spellings such as transparent count as no highlight on both
    // sides.
    if (unhighlightedBackground && !runs.empty() && !aligned.empty() && !isNeutralBackground(runs.front().style.background) &&
        isNeutralBackground(aligned.front().style.background)) {
        aligned.front().style.background = *unhighlightedBackground;
    }
    return RichRunHTML::buildExplicitHTML(aligned);
}

// Block tags and line breaks cut the field into segments. The first segment equal to the original
// paragraph after normalize is replaced; later duplicates stay as they are.
std::optional<std::string> replacedHTML(std::string_view html, std::string_view originalParagraph,
                                        std::string_view finalText, bool includeFontFamily) {
    if (finalText.empty() || html.size() > maxCopiedPayloadBytes) return std::nullopt;
    const std::string stripped = SlackRichText::strippingListMarker(originalParagraph);
    const std::string target = detail::normalize(stripped);
    if (target.empty()) return std::nullopt;
    const bool hadMarker = stripped != originalParagraph;

    static const Regex meta = boundedRegex("^<meta\\b[^>]*>", RegexOptions::caseInsensitive);
    static const Regex boundaries =
        boundedRegex("<br\\s*/?>|</?(?:p|li|ol|ul|div)\\b[^>]*>", RegexOptions::caseInsensitive);
    std::size_t start = 0;
    auto metaMatch = meta.tryFirstMatch(html);
    if (!metaMatch) return std::nullopt;
    if (*metaMatch && (*metaMatch)->bytes().location == 0) start = (*metaMatch)->bytes().end();

    const std::string_view body = html.substr(start);
    auto matches = boundaries.tryAllMatches(body);
    if (!matches) return std::nullopt;
    std::vector<std::pair<std::size_t, std::size_t>> segments;  // byte ranges of `body`
    std::size_t cursor = 0;
    for (const auto& m : *matches) {
        // Adjacent boundary tags leave no segment between them. For an opening p, "Hi" and a
        // closing p, the tags cover bytes 0 to 3 and 5 to 9, so the one segment is (3, 5).
        if (cursor < m.bytes().location) segments.emplace_back(cursor, m.bytes().location);
        cursor = m.bytes().end();
    }
    if (cursor < body.size()) segments.emplace_back(cursor, body.size());
    if (segments.empty()) return std::nullopt;

    for (const auto& [from, to] : segments) {
        const auto runs = parseRuns(body.substr(from, to - from), includeFontFamily);
        std::string joined;
        for (const auto& run : runs) joined += run.text;
        const std::string normal = detail::normalize(joined);
        if (normal.empty() || !Text::equals(normal, target)) continue;
        // The segment was matched without the list marker, so a marker in the new text would be
        // added to the paragraph's own text.
        const std::string newText = hadMarker ? SlackRichText::strippingListMarker(finalText) : std::string(finalText);
        const std::string paragraph = RichRunHTML::buildHTML(NotionRichText::align(runs, newText, false));
        // from and to are offsets into body; adding start addresses html, so a leading meta tag is
        // copied through.
        std::string out(html.substr(0, start + from));
        out += paragraph;
        out += html.substr(start + to);
        return out;
    }
    return std::nullopt;
}

}  // namespace marlow::richtext::RichRunHTML
