/*
 * Reads the Quill Delta document held in a web-custom-data blob into lines of styled runs with
 * emoji embeds, and writes lines and container entries back out. On reading, the blob is decoded
 * as UTF-16, the Delta object is cut out by matching braces, parsed under size and depth limits,
 * and split at newlines. Embeds stay outside the run text and are placed by character offset, so
 * output that shows them has to weave them back in. A document that cannot be read gives an empty
 * optional, while unreadable attributes fall back to plain style or paragraph. The list marker
 * helpers work on plain text alone.
 */
#include "MarlowCore/richtext/SlackRichText.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "MarlowCore/richtext/InlineEmojiRepair.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::richtext::SlackRichText {

namespace Text = platform::Text;
using json = nlohmann::json;
using NotionRichText::InlineStyle;
using NotionRichText::Run;

namespace {

// Matched literally, so a document is found only when "ops" is the object's first key with no
// whitespace around it. dumped() writes that compact form.
constexpr std::string_view deltaMarker = "{\"ops\":";

// Low byte first, whatever the machine's own order: 258 becomes 02 01 00 00.
void appendU32(Bytes& buffer, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) buffer.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Parses JSON from another application: bounded size and depth, no exceptions.
std::optional<json> parseBounded(std::string_view text) {
    // Both limits are tested on the raw text, before the parser builds a tree from it.
    if (text.size() > maxCopiedPayloadBytes || !detail::jsonDepthWithin(text, maxJSONDepth)) return std::nullopt;
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// Output is compact because deltaMarker allows no spaces. Invalid UTF-8 is replaced with U+FFFD,
// where the library's default handler would throw. Keys come out sorted because nlohmann::json
// keeps objects in a std::map.
std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Only a JSON true counts; a missing key, the number 1 or the string "true" reads as false.
bool flag(const json& attributes, const char* key) {
    auto it = attributes.find(key);
    return it != attributes.end() && it->is_boolean() && it->get<bool>();
}

InlineStyle styleFrom(const json& attributes) {
    InlineStyle style;
    if (!attributes.is_object()) return style;
    style.bold = flag(attributes, "bold");
    style.italic = flag(attributes, "italic");
    style.code = flag(attributes, "code");
    style.underline = flag(attributes, "underline");
    // A boolean "strike" decides even when it is false; "strikethrough" is consulted only when
    // "strike" is missing or not a boolean.
    auto strike = attributes.find("strike");
    style.strikethrough = strike != attributes.end() && strike->is_boolean() ? strike->get<bool>()
                                                                              : flag(attributes, "strikethrough");
    auto link = attributes.find("link");
    if (link != attributes.end() && link->is_string() && !link->get_ref<const std::string&>().empty())
        style.link = link->get<std::string>();
    return style;
}

// Attributes may hold several block keys, so the order of the tests ranks them: blockquote,
// code-block, list, header. For example, {"header":2,"list":"bullet"} is a bullet list.
Block blockFrom(const json& attributes) {
    if (!attributes.is_object()) return Block::paragraph();
    if (flag(attributes, "blockquote")) return Block::blockquote();
    // The key's presence is enough, so a value that is not a boolean, such as a language name,
    // also marks code.
    if (attributes.contains("code-block")) return Block::codeBlock();
    // Any string other than "ordered" gives a bullet list; a value that is not a string is passed
    // over and the header is tried.
    auto list = attributes.find("list");
    if (list != attributes.end() && list->is_string())
        return list->get_ref<const std::string&>() == "ordered" ? Block::orderedList() : Block::bulletList();
    auto header = attributes.find("header");
    if (header != attributes.end() && header->is_number_integer()) {
        // The parser stores non-negative integers as unsigned. Reading them that way keeps a value
        // beyond the int64 range from turning negative, so it clamps to 6; 0 clamps to 1.
        if (header->is_number_unsigned()) {
            const auto v = header->get<std::uint64_t>();
            return Block::header(static_cast<int>(std::clamp<std::uint64_t>(v, 1, 6)));
        }
        // Negative numbers end up here, and -3 becomes level 1.
        const auto v = header->get<std::int64_t>();
        return Block::header(static_cast<int>(std::clamp<std::int64_t>(v, 1, 6)));
    }
    return Block::paragraph();
}

// Only properties that are set are written, so a plain style gives an empty object, which the
// operation writers take as the sign to leave "attributes" out.
json inlineAttrsObject(const InlineStyle& style) {
    json out = json::object();
    if (style.bold) out["bold"] = true;
    if (style.italic) out["italic"] = true;
    if (style.underline) out["underline"] = true;
    if (style.strikethrough) out["strike"] = true;
    if (style.code) out["code"] = true;
    if (style.link && !style.link->empty()) out["link"] = *style.link;
    return out;
}

json blockAttrsObject(const Block& block) {
    json out = json::object();
    switch (block.kind) {
    case Block::Kind::codeBlock: out["code-block"] = true; break;
    case Block::Kind::orderedList: out["list"] = "ordered"; break;
    case Block::Kind::bulletList: out["list"] = "bullet"; break;
    case Block::Kind::header: out["header"] = block.level; break;
    case Block::Kind::paragraph:
    case Block::Kind::blockquote: break;
    }
    return out;
}

// Tries the "slackemoji" object first, whose text already has its colons, then the "emoji" object,
// whose bare name gets them added. Gives nothing when neither yields a name or the emoji lookup
// has no result.
std::optional<Embed> embedFrom(const json& op, std::int64_t characterOffset) {
    if (!op.is_object()) return std::nullopt;
    auto insert = op.find("insert");
    if (insert == op.end() || !insert->is_object()) return std::nullopt;
    std::string name;
    std::string native;
    bool named = false;
    auto slack = insert->find("slackemoji");
    if (slack != insert->end() && slack->is_object()) {
        auto text = slack->find("text");
        if (text != slack->end() && text->is_string()) {
            const auto& t = text->get_ref<const std::string&>();
            // Three characters are the least that leave a name between the colons; "::" fails here
            // and the "emoji" object is tried instead.
            if (Text::graphemeCount(t) >= 3 && Text::hasPrefix(t, ":") && Text::hasSuffix(t, ":")) {
                name = std::string(Text::dropLastGraphemes(Text::dropFirstGraphemes(t, 1), 1));
                native = t;
                named = true;
            }
        }
    }
    if (!named) {
        auto emoji = insert->find("emoji");
        if (emoji == insert->end() || !emoji->is_object()) return std::nullopt;
        auto n = emoji->find("name");
        if (n == emoji->end() || !n->is_string()) return std::nullopt;
        name = n->get<std::string>();
        native = ":" + name + ":";
    }
    if (name.empty()) return std::nullopt;
    // The lookup takes words, so "thumbs_up" is asked for as "thumbs up emoji". Only this copy is
    // changed; the native form keeps its underscores.
    std::string descriptor = name;
    std::replace(descriptor.begin(), descriptor.end(), '_', ' ');
    std::replace(descriptor.begin(), descriptor.end(), '-', ' ');
    descriptor += " emoji";
    auto visible = InlineEmojiRepair::visibleText(descriptor);
    if (!visible) return std::nullopt;
    // The whole operation is kept as JSON so that deltaJSON can put it back, including keys not
    // read here.
    return Embed{characterOffset, std::move(*visible), std::move(native), dumped(op)};
}

// Characters of a growing line, counted without re-reading what was already counted: only the
// last character counted so far is read again, since text appended can still join it.
class CharacterCounter {
public:
    void append(std::string_view text) { text_.append(text); }
    // After "ab" the boundaries are 0, 1, 2, so the total is 2, countedFrom_ moves to the "b" and
    // before_ becomes 1. If a combining accent is then appended, only "b" plus the accent is read:
    // one character, and the total stays 2.
    std::int64_t count() {
        const auto pieces = Text::graphemeBoundaries(std::string_view(text_).substr(countedFrom_));
        const auto newCount = static_cast<std::int64_t>(pieces.size()) - 1;  // boundaries include both ends
        // Reached only while no text has been appended, because otherwise the last character is
        // still there to be read again; before_ is then 0.
        if (newCount <= 0) return before_;
        const std::int64_t total = before_ + newCount;
        countedFrom_ += pieces[pieces.size() - 2];
        before_ = total - 1;
        return total;
    }

private:
    std::string text_;
    std::size_t countedFrom_ = 0;
    std::int64_t before_ = 0;
};

// The text is a view into the run's own string, so the runs must outlive these entries and stay
// unchanged while they are used. The index leads back to the run's style.
struct StyledCharacter {
    std::string_view text;
    std::size_t run;
};

// Text operations for characters [from, to): maximal groups of equal style.
void appendTextOps(json& ops, const std::vector<Run>& runs, const std::vector<StyledCharacter>& chars,
                   std::size_t from, std::size_t to) {
    // Neighbouring runs of equal style merge: bold "He" and bold "llo" become one operation
    // "Hello". An empty range adds nothing, so an embed at the start of a line gets no empty text
    // operation before it.
    std::size_t i = from;
    while (i < to) {
        std::size_t end = i + 1;
        std::string text(chars[i].text);
        while (end < to && (chars[end].run == chars[i].run || runs[chars[end].run].style == runs[chars[i].run].style)) {
            text.append(chars[end].text);
            ++end;
        }
        json op = json::object();
        op["insert"] = std::move(text);
        json attributes = inlineAttrsObject(runs[chars[i].run].style);
        if (!attributes.empty()) op["attributes"] = std::move(attributes);
        ops.push_back(std::move(op));
        i = end;
    }
}

// Covers the private use area of the Basic Multilingual Plane only, not the private use planes 15
// and 16.
bool isPrivateUse(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// A private-use character joined by a combining mark has more than one scalar and does not count.
bool isSinglePrivateUseScalar(std::string_view character) {
    const auto scalars = Text::scalars(character);
    return scalars.size() == 1 && isPrivateUse(scalars.front());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Container writer

bool appendString16(std::string_view string, Bytes& buffer) {
    // The length field counts UTF-16 units, not bytes or characters: U+1F600 is four bytes in
    // UTF-8 but two units here.
    const std::u16string units = Text::toUTF16(string);
    if (units.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    appendU32(buffer, static_cast<std::uint32_t>(units.size()));
    for (char16_t u : units) {
        buffer.push_back(static_cast<std::uint8_t>(u & 0xFF));
        buffer.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    // The count takes four bytes and each unit two, so only an odd number of units ends off a
    // four-byte boundary. "abc" takes 4 + 6 = 10 bytes and is padded to 12.
    if (units.size() % 2 == 1) buffer.insert(buffer.end(), {0, 0});
    return true;
}

// The layout is payload size, entry count, then a type string and a data string for each entry.
// The size leaves out its own four bytes, so no entries gives 04 00 00 00 00 00 00 00. The body is
// built first because its size is known only at the end.
std::optional<Bytes> webCustomData(const WebCustomDataEntries& entries) {
    if (entries.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    Bytes body;
    appendU32(body, static_cast<std::uint32_t>(entries.size()));
    for (const auto& [type, data] : entries)
        if (!appendString16(type, body) || !appendString16(data, body)) return std::nullopt;
    if (body.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    Bytes out;
    out.reserve(body.size() + 4);
    appendU32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Delta lines

std::string Line::plainText() const {
    std::string out;
    for (const auto& run : runs) out += run.text;
    return out;
}

std::string Line::visibleText() const { return insertingEmbeds(embeds, plainText(), false); }

// Counts brackets outside string literals, so "[[1]]" passes a limit of 2 and fails a limit of 1.
// It does not check that brackets pair up; malformed text is left for the parser to refuse.
bool detail::jsonDepthWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// Returns the text from the first occurrence of the marker to the brace that closes the first one
// opened, so the marker should begin with that brace. A "}" inside a string is ignored, and an
// object that never closes gives nothing.
std::optional<std::string> braceMatchedObject(std::string_view text, std::string_view marker) {
    const auto start = text.find(marker);
    if (start == std::string_view::npos || marker.empty()) return std::nullopt;
    // Braces and quotes are ASCII, so walking bytes finds the same structure as walking characters.
    std::int64_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) return std::string(text.substr(start, i - start + 1));
        }
    }
    return std::nullopt;
}

// Decodes the whole blob as little-endian UTF-16 instead of walking its entries. In the container
// layout each field and string starts at an even offset, so text falls on whole units, and the
// size and count fields only become stray characters outside the matched object. An odd last byte
// is dropped.
std::optional<std::string> deltaJSON(std::span<const std::uint8_t> blob) {
    if (blob.size() < 2 || blob.size() > maxCopiedPayloadBytes) return std::nullopt;
    std::u16string units(blob.size() / 2, u'\0');
    const std::uint8_t* in = blob.data();
    for (std::size_t k = 0; k < units.size(); ++k)
        units[k] = static_cast<char16_t>(in[2 * k] | (in[2 * k + 1] << 8));
    return braceMatchedObject(Text::toUTF8(units), deltaMarker);
}

std::optional<std::vector<Line>> lines(std::string_view deltaText) {
    auto doc = parseBounded(deltaText);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto ops = doc->find("ops");
    if (ops == doc->end() || !ops->is_array()) return std::nullopt;
    // One operation that is not an object refuses the whole document, before any line is built.
    for (const auto& op : *ops)
        if (!op.is_object()) return std::nullopt;

    std::vector<Line> out;
    Line current;
    CharacterCounter counter;
    // A named object gives both branches of the conditional below the same type, so the reference
    // binds without copying the attributes.
    static const json noAttributes = json::object();
    for (const auto& op : *ops) {
        auto insert = op.find("insert");
        if (insert != op.end() && insert->is_string()) {
            auto attributesIt = op.find("attributes");
            const json& attributes =
                attributesIt != op.end() && attributesIt->is_object() ? *attributesIt : noAttributes;
            const InlineStyle style = styleFrom(attributes);
            const Block block = blockFrom(attributes);
            const auto& text = insert->get_ref<const std::string&>();
            std::size_t from = 0;
            bool first = true;
            // Splits the inserted text at newlines. For "a\nb" the first pass adds "a" to the
            // current line, and the second closes that line and adds "b" to a new one. A lone "\n"
            // has two empty parts, so it only closes the line.
            while (true) {
                const auto nl = text.find('\n', from);
                const std::string_view part =
                    std::string_view(text).substr(from, nl == std::string::npos ? std::string::npos : nl - from);
                // Each part after the first follows a newline, and the operation holding that
                // newline gives its block to the line being closed, not to the text after it.
                if (!first) {
                    current.block = block;
                    out.push_back(std::move(current));
                    current = Line{};
                    // Embed offsets count from the start of their own line, so the counter
                    // restarts with it.
                    counter = CharacterCounter{};
                }
                first = false;
                if (!part.empty()) {
                    current.runs.push_back(Run{std::string(part), style});
                    counter.append(part);
                }
                if (nl == std::string::npos) break;
                from = nl + 1;
            }
        } else if (auto embed = embedFrom(op, counter.count())) {
            // An emoji after "Hi" gets offset 2. An operation that is neither text nor a readable
            // emoji leaves the line as it was.
            current.embeds.push_back(std::move(*embed));
        }
    }
    // Text ending in a newline leaves an empty line here, which is not added, so "a\n" gives one
    // line. Leftover content had no newline to name its block and becomes a paragraph.
    if (!current.runs.empty() || !current.embeds.empty()) {
        current.block = Block::paragraph();
        out.push_back(std::move(current));
    }
    return out;
}

std::optional<std::vector<Line>> lines(std::span<const std::uint8_t> blob) {
    auto delta = deltaJSON(blob);
    if (!delta) return std::nullopt;
    return lines(std::string_view(*delta));
}

InlineStyle inlineStyle(std::string_view attributesJSON) {
    auto attributes = parseBounded(attributesJSON);
    return attributes ? styleFrom(*attributes) : InlineStyle{};
}

Block blockType(std::string_view attributesJSON) {
    auto attributes = parseBounded(attributesJSON);
    return attributes ? blockFrom(*attributes) : Block::paragraph();
}

// The offset is stored as given; the functions that place embeds clamp it to the text.
std::optional<Embed> emojiEmbed(std::string_view operationJSON, std::int64_t characterOffset) {
    auto op = parseBounded(operationJSON);
    if (!op) return std::nullopt;
    return embedFrom(*op, characterOffset);
}

// Offsets count characters of the original text, not of the growing output. Each is clamped to the
// text and never moves behind the previous embed, so with "ab" an offset of 9 lands at the end,
// and offsets 1 then 0 both land after "a", in list order.
std::string insertingEmbeds(const std::vector<Embed>& embeds, std::string_view text, bool nativeCustomNames) {
    if (embeds.empty()) return std::string(text);
    const auto chars = Text::graphemes(text);
    const auto count = static_cast<std::int64_t>(chars.size());
    std::string out;
    std::int64_t cursor = 0;
    for (const auto& embed : embeds) {
        const std::int64_t position = std::max(std::clamp<std::int64_t>(embed.characterOffset, 0, count), cursor);
        for (std::int64_t i = cursor; i < position; ++i) out.append(chars[i]);
        // Colons at both ends mark display text that is a name, not an emoji character; only those
        // can be swapped for the native form.
        const bool custom = Text::hasPrefix(embed.visibleText, ":") && Text::hasSuffix(embed.visibleText, ":");
        out += nativeCustomNames && custom && embed.nativeText ? *embed.nativeText : embed.visibleText;
        cursor = position;
    }
    for (std::int64_t i = cursor; i < count; ++i) out.append(chars[i]);
    return out;
}

// Each line becomes its text operations with the embeds between them, then a newline operation. An
// empty list still gives a document, {"ops":[]}.
std::optional<std::string> deltaJSON(const std::vector<Line>& lineList) {
    json ops = json::array();
    for (const auto& line : lineList) {
        std::vector<StyledCharacter> chars;
        for (std::size_t r = 0; r < line.runs.size(); ++r)
            for (auto g : Text::graphemes(line.runs[r].text)) chars.push_back({g, r});
        const auto count = static_cast<std::int64_t>(chars.size());
        std::int64_t cursor = 0;
        for (const auto& embed : line.embeds) {
            // Same clamping as in insertingEmbeds, so an out-of-range or backward offset cannot
            // repeat or skip text.
            const std::int64_t position = std::max(std::clamp<std::int64_t>(embed.characterOffset, 0, count), cursor);
            appendTextOps(ops, line.runs, chars, cursor, position);
            cursor = position;
            auto op = parseBounded(embed.opJSON);
            if (op && op->is_object()) {
                ops.push_back(std::move(*op));
            } else {
                // When the stored operation does not parse to an object, the display text goes in
                // as unstyled text, so the emoji still appears.
                json fallback = json::object();
                fallback["insert"] = embed.visibleText;
                ops.push_back(std::move(fallback));
            }
        }
        appendTextOps(ops, line.runs, chars, cursor, count);
        // Block attributes belong on the newline, where lines() looks for them: a bullet line "Hi"
        // becomes {"insert":"Hi"} followed by {"attributes":{"list":"bullet"},"insert":"\n"}.
        json end = json::object();
        end["insert"] = "\n";
        json attributes = blockAttrsObject(line.block);
        if (!attributes.empty()) end["attributes"] = std::move(attributes);
        ops.push_back(std::move(end));
    }
    json doc = json::object();
    doc["ops"] = std::move(ops);
    return dumped(doc);
}

// Each run that has text keeps its own operation, even beside one of equal style.
std::optional<std::string> detail::deltaJSON(const std::vector<Run>& runs) {
    json ops = json::array();
    for (const auto& run : runs) {
        if (run.text.empty()) continue;
        json op = json::object();
        op["insert"] = run.text;
        json attributes = inlineAttrsObject(run.style);
        if (!attributes.empty()) op["attributes"] = std::move(attributes);
        ops.push_back(std::move(op));
    }
    if (ops.empty()) return std::nullopt;
    json doc = json::object();
    doc["ops"] = std::move(ops);
    return dumped(doc);
}

std::string inlineAttrs(const InlineStyle& style) { return dumped(inlineAttrsObject(style)); }
std::string blockAttrs(const Block& block) { return dumped(blockAttrsObject(block)); }

bool firstLineIsBlockquote(std::span<const std::uint8_t> blob) {
    // A blob that cannot be read answers false, the same as one that starts with another block.
    auto read = lines(blob);
    return read && !read->empty() && read->front().block.kind == Block::Kind::blockquote;
}

// A line without a marker comes back unchanged, indent included. With a marker the indent goes
// too: "  12) Milk" gives "Milk".
std::string strippingListMarker(std::string_view line) {
    const auto chars = Text::graphemes(line);
    std::size_t i = 0;
    while (i < chars.size() && Text::isWhitespace(chars[i])) ++i;
    if (i == chars.size()) return std::string(line);
    // The characters are views into the line, so the pointer difference is the byte offset of the
    // first one that is not whitespace.
    const std::string_view rest = line.substr(static_cast<std::size_t>(chars[i].data() - line.data()));

    // Compiled on the first call and reused by later ones.
    static const platform::Regex numbered = *platform::Regex::make("^[0-9]+[.)]");
    std::size_t markerEnd = 0;
    if (auto match = numbered.firstMatch(rest); match && match->bytes().location == 0) {
        markerEnd = match->bytes().end();
    } else {
        static constexpr std::string_view bullets[] = {"\u2022", "\u25E6", "\u2023", "\u00B7", "\u2013",
                                                       "\u2014", "-",      "*"};
        const auto first = chars[i];
        // Compares the whole first character, so a "-" that carries a combining mark is not taken
        // as a bullet by the direct comparison.
        const bool bullet = std::any_of(std::begin(bullets), std::end(bullets),
                                        [&](std::string_view b) { return first == b || Text::equals(first, b); });
        if (!bullet && !isSinglePrivateUseScalar(first)) return std::string(line);
        markerEnd = first.size();
    }
    std::string_view after = rest.substr(markerEnd);
    while (!after.empty()) {
        const auto g = Text::prefixGraphemes(after, 1);
        if (!Text::isWhitespace(g)) break;
        after.remove_prefix(g.size());
    }
    return std::string(after);
}

// The indent stays, while the icon and the blanks after it go: two spaces, U+E000, a tab and
// "Milk" become two spaces and "Milk". Private-use characters further along a line are kept.
std::string withoutUnrenderableListMarker(std::string_view text) {
    const auto scalars = Text::scalars(text);
    if (std::none_of(scalars.begin(), scalars.end(), isPrivateUse)) return std::string(text);
    std::vector<std::string> out;
    for (auto line : Text::components(text, std::string_view("\n"))) {
        // On a blank line the search gives npos, which the minimum turns into the line's length,
        // leaving the rest empty and the line untouched.
        const auto indent = std::min(line.find_first_not_of(" \t"), line.size());
        std::string_view rest = line.substr(indent);
        const auto first = Text::prefixGraphemes(rest, 1);
        if (!first.empty() && isSinglePrivateUseScalar(first)) {
            rest.remove_prefix(first.size());
            rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
            out.push_back(std::string(line.substr(0, indent)) + std::string(rest));
        } else {
            out.emplace_back(line);
        }
    }
    return Text::joined(out, "\n");
}

}  // namespace marlow::richtext::SlackRichText
