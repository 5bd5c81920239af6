#include "MarlowCore/richtext/SlackRichText.hpp"
#include "platform/foundation/Text.hpp"
#include "MarlowCore/richtext/HTMLEscaping.hpp"

namespace marlow::richtext::SlackRichText {

namespace Text = platform::Text;
using NotionRichText::Run;

namespace {

std::string escapedAttribute(std::string_view text) {
    std::string out;
    for (char c : escapedHTML(text)) {
        if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

std::string wrapped(std::string inner, std::string_view open, std::string_view close) {
    return std::string(open) + inner + std::string(close);
}

}  // namespace

std::string inlineHTML(const std::vector<Run>& runs) {
    std::string out;
    for (const auto& run : runs) {
        std::string html = escapedHTML(run.text);
        const auto& s = run.style;
        if (s.code) html = wrapped(std::move(html), "<code>", "</code>");
        if (s.strikethrough) html = wrapped(std::move(html), "<s>", "</s>");
        if (s.underline) html = wrapped(std::move(html), "<u>", "</u>");
        if (s.italic) html = wrapped(std::move(html), "<em>", "</em>");
        if (s.bold) html = wrapped(std::move(html), "<strong>", "</strong>");
        if (s.link && !s.link->empty())
            html = wrapped(std::move(html), "<a href=\"" + escapedAttribute(*s.link) + "\">", "</a>");
        out += html;
    }
    return out;
}

std::string blockHTML(const std::vector<Line>& lineList) {
    std::string out;
    std::size_t i = 0;
    while (i < lineList.size()) {
        const auto& line = lineList[i];
        switch (line.block.kind) {
        case Block::Kind::header: {
            const std::string level = std::to_string(line.block.level);
            out += "<h" + level + ">" + inlineHTML(line.runs) + "</h" + level + ">";
            ++i;
            break;
        }
        case Block::Kind::paragraph:
        case Block::Kind::blockquote:
            out += line.runs.empty() ? std::string("<div><br></div>") : "<div>" + inlineHTML(line.runs) + "</div>";
            ++i;
            break;
        case Block::Kind::codeBlock:
            out += "<pre>";
            while (i < lineList.size() && lineList[i].block.kind == Block::Kind::codeBlock) {
                for (const auto& run : lineList[i].runs) out += escapedHTML(run.text);
                out += "\n";
                ++i;
            }
            out += "</pre>";
            break;
        case Block::Kind::orderedList:
        case Block::Kind::bulletList: {
            const auto kind = line.block.kind;
            const bool ordered = kind == Block::Kind::orderedList;
            out += ordered ? "<ol>" : "<ul>";
            while (i < lineList.size() && lineList[i].block.kind == kind) {
                out += "<li>" + inlineHTML(lineList[i].runs) + "</li>";
                ++i;
            }
            out += ordered ? "</ol>" : "</ul>";
            break;
        }
        }
    }
    return out;
}

std::optional<std::string> replacedHTML(const std::vector<Line>& lineList, std::string_view originalParagraph,
                                        std::string_view finalText) {
    const auto target = Text::trimmed(originalParagraph);
    if (target.empty()) return std::nullopt;
    for (std::size_t i = 0; i < lineList.size(); ++i) {
        const std::string plain = lineList[i].plainText();
        if (!Text::equals(Text::trimmed(plain), target)) continue;
        std::vector<Line> replaced = lineList;
        replaced[i].runs = NotionRichText::align(replaced[i].runs, finalText, false);
        return blockHTML(replaced);
    }
    return std::nullopt;
}

std::optional<std::string> replacedHTML(std::span<const std::uint8_t> blob, std::string_view originalParagraph,
                                        std::string_view finalText) {
    auto read = lines(blob);
    if (!read) return std::nullopt;
    return replacedHTML(*read, originalParagraph, finalText);
}

}  // namespace marlow::richtext::SlackRichText
