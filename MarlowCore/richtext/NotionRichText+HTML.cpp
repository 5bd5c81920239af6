/*
 * Reads a copied HTML fragment into styled runs and writes runs back as a small fragment.
 * reformattedHTML joins the two: parseRuns reads the styles, align moves them onto the corrected
 * text and buildHTML writes the result. parseRuns walks the text once with a stack of styles,
 * where an opening tag adds what detail::styleFor reads from it, merged over the style around it.
 * plainText uses the same walk but keeps only the text, after turning breaks and block ends into
 * newlines. A fragment over the size cap, or one whose replacement fails, is read as empty.
 */
#include <charconv>

#include "MarlowCore/richtext/HTMLEscaping.hpp"
#include "MarlowCore/richtext/NotionRichText.hpp"
#include "MarlowCore/richtext/RichTextLimits.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

// The HTML reader and writer of web editors' fragments (Notion, Coda, the copy round trip). The
// explicit-style restyler (RichRunHTML) has its own reader with other rules; the two stay apart.
namespace marlow::richtext::NotionRichText {

namespace Text = platform::Text;
using platform::Regex;
using html::lowercased;
using html::tagName;
using html::trimmedSpacesAndTabs;

namespace {

// styleFor ignores font-family and font-size on these tags, so a paragraph's own font does not
// count as inline formatting.
constexpr std::string_view blockTags[] = {
    "p",     "div",    "blockquote", "li",     "ul",     "ol",    "h1",   "h2",     "h3",     "h4",
    "h5",    "h6",     "table",      "thead",  "tbody",  "tfoot", "tr",   "td",     "th",     "body",
    "html",  "section", "article",   "header", "footer", "main",  "nav",  "aside",  "figure", "figcaption",
    "pre",   "dl",     "dt",         "dd",     "form",   "fieldset", "address"};

template <std::size_t N>
bool isOneOf(std::string_view name, const std::string_view (&names)[N]) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

// The text comes from other applications, so matching is bounded in time. Callers of
// tryReplacingAll must be ready for an empty result.
Regex boundedRegex(std::string_view pattern, platform::RegexOptions options = platform::RegexOptions::none) {
    return Regex::make(pattern, options)->withTimeLimit(regexTimeLimit);
}

// The value of the first "font-weight" declaration (letters and digits after the colon).
std::optional<std::string> fontWeightValue(std::string_view css) {
    // Expects lowercased CSS: both this search and the pattern know small letters only. The search
    // also spares the regex for styles without a weight.
    if (css.find("font-weight") == std::string_view::npos) return std::nullopt;
    static const Regex weight = boundedRegex("font-weight\\s*:\\s*([a-z0-9]+)");
    auto match = weight.firstMatch(css);
    if (!match) return std::nullopt;
    // The match holds the whole declaration start, and its value cannot contain a colon, so the
    // last colon is the separator: "font-weight: 700" gives "700".
    const std::string& text = match->text();
    const auto colon = text.rfind(':');
    return std::string(trimmedSpacesAndTabs(std::string_view(text).substr(colon == std::string::npos ? 0 : colon + 1)));
}

// Flags only add up, so an inner element cannot switch off what an outer one set: a span with
// normal weight inside a strong stays bold. Link, colour, size and family are replaced by the
// inner value when there is one.
InlineStyle merged(const InlineStyle& outer, const InlineStyle& inner) {
    InlineStyle s = outer;
    s.bold = s.bold || inner.bold;
    s.italic = s.italic || inner.italic;
    s.code = s.code || inner.code;
    s.strikethrough = s.strikethrough || inner.strikethrough;
    s.superscript = s.superscript || inner.superscript;
    s.underline = s.underline || inner.underline;
    s.spoiler = s.spoiler || inner.spoiler;
    if (inner.link) s.link = inner.link;
    if (inner.color) s.color = inner.color;
    if (inner.fontSize) s.fontSize = inner.fontSize;
    if (inner.fontFamily) s.fontFamily = inner.fontFamily;
    return s;
}

bool isGreaterThan(std::string_view g) { return g == ">"; }

}  // namespace

namespace detail {

// The name must be given in lower case, since only the property is lowercased. The value keeps its
// case, and the first usable declaration wins: "Color: Red; color: blue" gives "Red" for "color".
std::optional<std::string> cssValue(std::string_view name, std::string_view css) {
    for (auto declaration : Text::components(css, ";", Text::EmptyPieces::omit)) {
        const auto colon = declaration.find(':');
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == declaration.size()) continue;
        const std::string property = lowercased(trimmedSpacesAndTabs(declaration.substr(0, colon)));
        if (property != name) continue;
        const auto value = trimmedSpacesAndTabs(declaration.substr(colon + 1));
        // A value of spaces alone ends the search, whereas a declaration with nothing after its
        // colon is passed over above.
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> cssColor(std::string_view css) { return cssValue("color", css); }

bool fontWeightIsBold(std::string_view css) {
    auto value = fontWeightValue(css);
    if (!value) return false;
    if (*value == "bold" || *value == "bolder") return true;
    auto number = html::decimalInteger(*value);
    return number && *number >= 600;
}

// Not the negation of fontWeightIsBold: with no weight, or a word such as "inherit", both are
// false, and styleFor then leaves a strong or b tag bold.
bool fontWeightIsExplicitlyNonBold(std::string_view css) {
    auto value = fontWeightValue(css);
    if (!value) return false;
    if (*value == "normal" || *value == "lighter") return true;
    auto number = html::decimalInteger(*value);
    return number && *number < 600;
}

std::vector<Run> decodeEntities(const std::vector<Run>& runs) {
    std::vector<Run> out = runs;
    for (auto& run : out) run.text = decodeEntities(run.text);
    return out;
}

InlineStyle styleFor(std::string_view tag, std::string_view attributes, bool includeExtended) {
    // Entities are decoded before the CSS is split at semicolons, because the one ending "&quot;"
    // would otherwise cut a quoted font name short. Keyword tests use the lowercased copy, while
    // font names and sizes are read from this one to keep their case.
    const std::string decodedCSS = decodeEntities(attributeValue("style", attributes));
    const std::string css = lowercased(decodedCSS);
    const std::string cls = lowercased(attributeValue("class", attributes));

    InlineStyle style;
    if (fontWeightIsBold(css)) style.bold = true;
    if (css.find("font-style:italic") != std::string::npos || css.find("font-style: italic") != std::string::npos)
        style.italic = true;
    if (css.find("line-through") != std::string::npos) style.strikethrough = true;
    if (cls.find("notion-inline-code-container") != std::string::npos || css.find("monospace") != std::string::npos)
        style.code = true;
    // The name of the attribute is enough; its value is not looked at.
    if (lowercased(attributes).find("data-is-spoiler") != std::string::npos) style.spoiler = true;

    if (includeExtended) {
        if (css.find("underline") != std::string::npos) style.underline = true;
        // Colour is taken from these two tags only, and from the lowercased CSS, so "#FF0000" is
        // carried as "#ff0000".
        if (tag == "span" || tag == "font") {
            if (auto color = cssColor(css)) style.color = std::move(color);
        }
        if (!isOneOf(tag, blockTags)) {
            if (auto family = cssValue("font-family", decodedCSS)) style.fontFamily = std::move(family);
            if (auto size = cssValue("font-size", decodedCSS)) style.fontSize = std::move(size);
        }
        if (tag == "font") {
            // Runs after the CSS was read, so a face attribute replaces a font-family given in the
            // same tag.
            const std::string face = attributeValue("face", attributes);
            if (!face.empty()) style.fontFamily = decodedHTMLAttribute(face);
        }
    }

    if (tag == "strong" || tag == "b") {
        // Assigns instead of adding, so a b tag with "font-weight:normal" is not bold in itself.
        // An outer bold still reaches its text through merged.
        style.bold = !fontWeightIsExplicitlyNonBold(css);
    } else if (tag == "em" || tag == "i") {
        style.italic = true;
    } else if (tag == "code") {
        style.code = true;
    } else if (tag == "s" || tag == "del" || tag == "strike") {
        style.strikethrough = true;
    } else if (tag == "sup") {
        style.superscript = true;
    } else if (tag == "u") {
        if (includeExtended) style.underline = true;
    } else if (tag == "a") {
        const std::string href = attributeValue("href", attributes);
        if (!href.empty()) style.link = decodedHTMLAttribute(href);
    }
    return style;
}

}  // namespace detail

std::vector<Run> parseRuns(std::string_view html, bool includeExtended) {
    if (html.size() > maxCopiedPayloadBytes) return {};
    // Comments go first, because the walk below would take "<!--" for an opening tag and push a
    // style that nothing closes.
    static const Regex comments = boundedRegex("<!--.*?-->");
    auto stripped = comments.tryReplacingAll(html, "");
    if (!stripped) return {};
    const std::string_view text = *stripped;
    // The clusters are views into the stripped text, and the tag offsets below are computed from
    // their addresses, so that string must stay alive and unchanged during the walk.
    const auto chars = Text::graphemes(text);

    // Each entry is the style in effect inside that element, so the innermost is always on top.
    std::vector<InlineStyle> stack;
    std::string buffer;
    std::vector<Run> runs;
    // Gives the collected text the style now on top of the stack, so it has to run before the
    // stack changes.
    auto flush = [&] {
        if (buffer.empty()) return;
        const InlineStyle style = stack.empty() ? InlineStyle{} : stack.back();
        if (!runs.empty() && runs.back().style == style)
            runs.back().text += buffer;
        else
            runs.push_back(Run{buffer, style});
        buffer.clear();
    };

    std::size_t i = 0;
    while (i < chars.size()) {
        if (chars[i] != "<") {
            buffer.append(chars[i]);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < chars.size() && !isGreaterThan(chars[j])) ++j;
        // The tag's content lies between the two brackets. If the closing one is missing, the rest
        // of the text is taken as the tag and the walk ends.
        const std::size_t tagStart = static_cast<std::size_t>(chars[i].data() - text.data()) + chars[i].size();
        const std::size_t tagEnd = j < chars.size() ? static_cast<std::size_t>(chars[j].data() - text.data()) : text.size();
        const std::string_view tag = text.substr(tagStart, tagEnd - tagStart);
        flush();
        if (tag.starts_with("/")) {
            // A closing tag ends the innermost open element whatever its name, and one with
            // nothing open is ignored.
            if (!stack.empty()) stack.pop_back();
        } else {
            const std::string name = tagName(tag);
            // Void and self-closed tags have no closing tag to pop their entry, so pushing one
            // would shift the style of all the text after them.
            if (!html::isVoidTag(name) && !tag.ends_with("/")) {
                const InlineStyle own = detail::styleFor(name, tag, includeExtended);
                stack.push_back(stack.empty() ? own : merged(stack.back(), own));
            }
        }
        i = j + 1;
    }
    flush();
    // Entities are decoded only once the tags are gone, so an escaped "&lt;" in the text becomes a
    // plain character and is never read as a tag.
    return detail::decodeEntities(coalesce(runs));
}

std::string buildHTML(const std::vector<Run>& runs) {
    std::string out;
    for (const auto& run : runs) {
        const InlineStyle& s = run.style;
        std::string html = escapedHTML(run.text);
        // Each call goes around what is there already, so the order of the calls below is the
        // nesting from the inside out: a bold italic "b" becomes "<strong><em>b</em></strong>".
        auto wrap = [&](std::string_view open, std::string_view close) {
            html = std::string(open) + html + std::string(close);
        };
        if (s.code) wrap("<code>", "</code>");
        if (s.strikethrough) wrap("<s>", "</s>");
        if (s.superscript) wrap("<sup>", "</sup>");
        if (s.underline) wrap("<u>", "</u>");
        if (s.italic) wrap("<em>", "</em>");
        if (s.bold) wrap("<strong>", "</strong>");
        if (s.spoiler) wrap("<span data-is-spoiler=\"\">", "</span>");
        if (s.color || s.fontSize || s.fontFamily) {
            std::vector<std::string> declarations;
            if (s.color) declarations.push_back("color:" + *s.color);
            if (s.fontSize) declarations.push_back("font-size:" + *s.fontSize);
            if (s.fontFamily) declarations.push_back("font-family:" + *s.fontFamily);
            // Font names can contain quotes, which would end the style attribute if they were not
            // escaped.
            wrap("<span style=\"" + escapedHTMLAttribute(Text::joined(declarations, ";")) + "\">", "</span>");
        }
        if (s.link) wrap("<a href=\"" + escapedHTMLAttribute(*s.link) + "\">", "</a>");
        out += html;
    }
    return out;
}

std::string plainText(std::string_view html) {
    if (html.size() > maxCopiedPayloadBytes) return {};
    static const Regex breaks = boundedRegex("<br\\s*/?>", platform::RegexOptions::caseInsensitive);
    // Replacing the closing tags leaves their elements open in parseRuns, which does no harm here
    // because the styles are dropped. "<p>a</p><p>b</p>" becomes "<p>a\n<p>b\n", and after the
    // trim "a\nb".
    static const Regex blockEnds =
        boundedRegex("</(p|div|li|blockquote|h[1-6]|tr|pre)\\s*>", platform::RegexOptions::caseInsensitive);
    auto withBreaks = breaks.tryReplacingAll(html, "\n");
    if (!withBreaks) return {};
    auto withBlockEnds = blockEnds.tryReplacingAll(*withBreaks, "\n");
    if (!withBlockEnds) return {};
    std::string out;
    for (const auto& run : parseRuns(*withBlockEnds, false)) out += run.text;
    return std::string(Text::trimmed(out, Text::CharacterSet::newlines));
}

std::optional<std::string> reformattedHTML(std::string_view originalHTML, std::string_view corrected,
                                           bool snapWordBoundaries, bool includeExtendedStyles) {
    if (corrected.empty()) return std::nullopt;
    const auto runs = parseRuns(originalHTML, includeExtendedStyles);
    auto plain = [](const std::vector<Run>& list) {
        for (const auto& run : list)
            if (!run.style.isPlain()) return false;
        return true;
    };
    if (runs.empty() || plain(runs)) return std::nullopt;
    const auto aligned = align(runs, corrected, snapWordBoundaries);
    // The formatting can be lost in the alignment, for example when the only bold word was deleted
    // or the texts differ beyond the limits of difference.
    if (plain(aligned)) return std::nullopt;
    return buildHTML(aligned);
}

}  // namespace marlow::richtext::NotionRichText
