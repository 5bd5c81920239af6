#include "MarlowCore/richtext/SignalRichText.hpp"

#include <algorithm>
#include <array>

#include "platform/foundation/Text.hpp"
#include "MarlowCore/richtext/HTMLEscaping.hpp"

namespace marlow::richtext::SignalRichText {

namespace Text = platform::Text;
using NotionRichText::InlineStyle;
using NotionRichText::Run;

namespace {

constexpr std::string_view lineOpen = "<div dir=\"auto\">";
constexpr std::string_view lineClose = "</div>";

// Style fields a tag can open; "span" is a neutral entry.
enum class Field { bold, italic, strike, spoiler, mono, span };

Field fieldNamed(std::string_view name) {
    if (name == "bold") return Field::bold;
    if (name == "italic") return Field::italic;
    if (name == "strike") return Field::strike;
    if (name == "spoiler") return Field::spoiler;
    if (name == "mono") return Field::mono;
    return Field::span;
}

// Open entries counted per field, so the style of a stretch costs the same at any nesting depth.
struct OpenFields {
    std::vector<Field> stack;
    std::array<std::size_t, 6> counts{};

    void push(Field f) {
        stack.push_back(f);
        ++counts[static_cast<std::size_t>(f)];
    }
    void pop() {
        if (stack.empty()) return;
        --counts[static_cast<std::size_t>(stack.back())];
        stack.pop_back();
    }
    bool has(Field f) const { return counts[static_cast<std::size_t>(f)] > 0; }
    InlineStyle style() const {
        InlineStyle s;
        s.bold = has(Field::bold);
        s.italic = has(Field::italic);
        s.strikethrough = has(Field::strike);
        s.spoiler = has(Field::spoiler);
        s.code = has(Field::mono);
        return s;
    }
};

std::string lowercasedTag(std::string_view tag) {
    if (std::all_of(tag.begin(), tag.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(tag);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return Text::lowercased(tag);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Container reader

std::optional<std::uint32_t> readU32(std::span<const std::uint8_t> bytes, std::size_t& position) {
    const std::uint64_t p = position;
    const std::uint64_t length = bytes.size();
    if (p > length || length - p < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[p + i]) << (8 * i);
    position = static_cast<std::size_t>(p + 4);
    return value;
}

std::optional<std::string> readString16(std::span<const std::uint8_t> bytes, std::size_t& position) {
    const auto count = readU32(bytes, position);
    if (!count) return std::nullopt;
    // 64-bit arithmetic: p + 4 + 2n cannot wrap for any 32-bit n.
    const std::uint64_t start = position;
    const std::uint64_t end = start + 2 * static_cast<std::uint64_t>(*count);
    if (end > bytes.size()) return std::nullopt;
    std::u16string units(*count, u'\0');
    const std::uint8_t* in = bytes.data() + start;
    for (std::size_t k = 0; k < units.size(); ++k)
        units[k] = static_cast<char16_t>(in[2 * k] | (in[2 * k + 1] << 8));
    position = static_cast<std::size_t>(*count % 2 == 1 ? end + 2 : end);
    return Text::toUTF8(units);
}

WebCustomDataEntries webCustomDataEntries(std::span<const std::uint8_t> blob) {
    WebCustomDataEntries out;
    if (blob.size() > SlackRichText::maxCopiedPayloadBytes) return out;
    std::size_t position = 0;
    if (!readU32(blob, position)) return out;  // the payload size is not used
    const auto count = readU32(blob, position);
    if (!count) return out;
    // No reservation from the count: it comes from the blob and may lie.
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto type = readString16(blob, position);
        if (!type) break;
        auto data = readString16(blob, position);
        if (!data) break;
        out.emplace_back(std::move(*type), std::move(*data));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Composer HTML

std::string Line::plainText() const {
    std::string out;
    for (const auto& run : runs) out += run.text;
    return out;
}

std::optional<std::string> signalHTML(std::span<const std::uint8_t> blob) {
    for (auto& [type, data] : webCustomDataEntries(blob))
        if (type == signalMime) return std::move(data);
    return std::nullopt;
}

std::optional<Bytes> webCustomData(std::string_view html) {
    return SlackRichText::webCustomData({{std::string(signalMime), std::string(html)}});
}

std::vector<Line> lines(std::string_view html) {
    std::vector<Line> out;
    std::size_t position = 0;
    while (true) {
        const auto open = html.find("<div", position);
        if (open == std::string_view::npos) break;
        const auto openEnd = html.find('>', open + 4);
        if (openEnd == std::string_view::npos) break;
        const auto close = html.find(lineClose, openEnd + 1);
        if (close == std::string_view::npos) break;
        const std::string_view inner = html.substr(openEnd + 1, close - openEnd - 1);
        std::string compact;
        for (char c : inner)
            if (c != ' ') compact += c;
        if (compact.empty() || compact == "<br>" || compact == "<br/>")
            out.push_back(Line{{}, true});
        else
            out.push_back(Line{parseRuns(inner), false});
        position = close + lineClose.size();
    }
    return out;
}

std::optional<std::vector<Line>> lines(std::span<const std::uint8_t> blob) {
    auto html = signalHTML(blob);
    if (!html) return std::nullopt;
    return lines(std::string_view(*html));
}

std::vector<Run> parseRuns(std::string_view inner) {
    std::vector<Run> runs;
    OpenFields open;
    std::string pending;
    auto flush = [&] {
        if (pending.empty()) return;
        std::string decoded = decodeEntities(pending);
        InlineStyle s = open.style();
        if (!runs.empty() && runs.back().style == s)
            runs.back().text += decoded;
        else
            runs.push_back(Run{std::move(decoded), std::move(s)});
        pending.clear();
    };
    std::size_t i = 0;
    while (i < inner.size()) {
        if (inner[i] != '<') {
            const auto next = std::min(inner.find('<', i), inner.size());
            pending.append(inner.substr(i, next - i));
            i = next;
            continue;
        }
        const auto close = inner.find('>', i + 1);
        if (close == std::string_view::npos) break;  // the rest is dropped
        flush();
        const std::string_view tag = inner.substr(i + 1, close - i - 1);
        if (tag.starts_with("/"))
            open.pop();
        else if (!tag.starts_with("br"))
            open.push(fieldNamed(openStyleField(tag).value_or("span")));
        i = close + 1;
    }
    flush();
    return runs;
}

std::optional<std::string> openStyleField(std::string_view tag) {
    const std::string t = lowercasedTag(tag);
    if (t == "strong" || t == "b") return "bold";
    if (t == "em" || t == "i") return "italic";
    if (t == "s" || t == "del" || t == "strike") return "strike";
    if (t.starts_with("span")) {
        if (t.find("quill--spoiler") != std::string::npos) return "spoiler";
        if (t.find("quill--monospace") != std::string::npos) return "mono";
        return "span";
    }
    return std::nullopt;
}

InlineStyle style(const std::vector<std::string>& fields) {
    OpenFields open;
    for (const auto& f : fields) open.push(fieldNamed(f));
    return open.style();
}

// Signal keeps a no-break space as one.
std::string decodeEntities(std::string_view text) { return html::decodeEntities(text, "\u00A0"); }

std::string inlineHTML(const std::vector<Run>& runs) {
    std::string out;
    for (const auto& run : runs) {
        std::string html = escapedHTML(run.text);
        const auto& s = run.style;
        if (s.code) html = "<span class=\"quill--monospace\">" + html + "</span>";
        if (s.strikethrough) html = "<s>" + html + "</s>";
        if (s.italic) html = "<em>" + html + "</em>";
        if (s.bold) html = "<strong>" + html + "</strong>";
        if (s.spoiler) html = "<span class=\"quill--spoiler\">" + html + "</span>";
        out += html;
    }
    return out;
}

std::string blockHTML(const std::vector<Line>& lineList) {
    std::string out;
    for (const auto& line : lineList) {
        out += lineOpen;
        out += line.isBlank || line.runs.empty() ? std::string("<br>") : inlineHTML(line.runs);
        out += lineClose;
    }
    return out;
}

std::optional<std::vector<Line>> replacedLines(const std::vector<Line>& lineList, std::string_view originalParagraph,
                                               std::string_view finalText) {
    const auto target = Text::trimmed(originalParagraph);
    if (target.empty()) return std::nullopt;
    for (std::size_t i = 0; i < lineList.size(); ++i) {
        const std::string plain = lineList[i].plainText();
        if (!Text::equals(Text::trimmed(plain), target)) continue;
        std::vector<Line> out = lineList;
        out[i].runs = NotionRichText::align(out[i].runs, finalText, false);
        out[i].isBlank = finalText.empty();
        return out;
    }
    return std::nullopt;
}

std::optional<Bytes> replacedWebCustomData(std::span<const std::uint8_t> blob, std::string_view originalParagraph,
                                           std::string_view finalText) {
    auto read = lines(blob);
    if (!read) return std::nullopt;
    auto replaced = replacedLines(*read, originalParagraph, finalText);
    if (!replaced) return std::nullopt;
    return webCustomData(blockHTML(*replaced));
}

std::optional<Bytes> patchedSpanWebCustomData(std::span<const std::uint8_t> blob, std::string_view replacement) {
    if (replacement.empty()) return std::nullopt;
    auto html = signalHTML(blob);
    if (!html) return std::nullopt;
    const auto runs = parseRuns(*html);
    const std::vector<Run> newRuns = runs.empty() ? std::vector<Run>{Run{std::string(replacement), InlineStyle{}}}
                                                  : NotionRichText::align(runs, replacement, false);
    return webCustomData(inlineHTML(newRuns));
}

}  // namespace marlow::richtext::SignalRichText
