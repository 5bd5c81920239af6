/*
 * Reads a reply as up to two proactive text variants, each with an optional tag. A reply is tried
 * as one JSON object first, then as an array of objects, whose entries are merged so that a tag
 * standing alone rejoins its text. An array that does not parse gets a second attempt with its
 * escapes repaired. The outcome separates plain text, which was never meant as variants, from an
 * array that looked like variants but could not be used.
 */
#include <nlohmann/json.hpp>

#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"

namespace marlow::engine {

using namespace detail;
namespace Text = platform::Text;
using JsonValue = nlohmann::json;

namespace {

std::optional<JsonValue> parsed(std::string_view text) {
    // With exceptions switched off, a syntax error comes back as a discarded value, which becomes
    // nullopt here.
    JsonValue j = JsonValue::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

std::string stringMember(const JsonValue& object, const char* key) {
    // A missing member and one of another type both read as an empty string; callers that must
    // tell the difference ask hasStringMember first.
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool hasStringMember(const JsonValue& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string();
}

bool isArrayOfObjects(const std::optional<JsonValue>& j) {
    return j && j->is_array() && std::all_of(j->begin(), j->end(), [](const JsonValue& e) { return e.is_object(); });
}

// Objects holding only a "tag" belong to the text before them; empty objects vanish.
std::vector<JsonValue> mergeVariantObjects(const JsonValue& objects) {
    std::vector<JsonValue> result;
    // Holds the variant still being built. It is pushed only when another object starts or the
    // input ends, so that a following tag can still reach it.
    JsonValue current = JsonValue::object();
    for (const auto& object : objects) {
        if (object.contains("text")) {
            if (!current.empty()) result.push_back(std::move(current));
            current = object;
        } else if (object.contains("tag")) {
            // For example, {"text":"A"}, {"tag":"x"}, {"text":"B"} merge into A with tag x and B
            // without one. A second tag overwrites the first. A tag with nothing before it becomes
            // an entry of its own, and in first place that makes the whole reply malformed.
            if (!current.empty()) current["tag"] = object["tag"];
            else current = object;
        } else {
            if (!current.empty()) result.push_back(std::move(current));
            current = object;
        }
    }
    if (!current.empty()) result.push_back(std::move(current));
    return result;
}

}  // namespace

SuggestionEngine::ProactiveParse SuggestionEngine::parseProactiveVariants(std::string_view reply) {
    // Replies are text: ill-formed bytes read as U+FFFD, as any received text does.
    const std::string s(trimmedWhitespace(Text::repairedUTF8(reply)));
    // An object that does not parse, or has no string "text", falls through to the bracket test
    // and is reported as not being variants, not as malformed.
    if (s.starts_with("{")) {
        if (auto j = parsed(s); j && j->is_object() && hasStringMember(*j, "text"))
            return ProactiveParse::parsed(stringMember(*j, "text"), {}, stringMember(*j, "tag"), {});
    }
    if (!s.starts_with("[")) return ProactiveParse::notVariants();
    const std::string_view afterBracket = trimmedLeadingWhitespace(std::string_view(s).substr(1));
    // Ordinary text may open with a bracket, as in "[sic] fine"; only a brace after it marks an
    // array of variants. "[]" therefore counts as plain text too.
    if (!afterBracket.starts_with("{")) return ProactiveParse::notVariants();

    auto array = parsed(s);
    if (!isArrayOfObjects(array)) {
        // Repair comes second so that a reply that already parses is never altered.
        array = parsed(repairJSONEscapes(s));
        if (!isArrayOfObjects(array)) return ProactiveParse::malformed();
    }
    const auto merged = mergeVariantObjects(*array);
    // "[{}]" merges to nothing and ends here. Only the first entry is required to have a string
    // text.
    if (merged.empty() || merged.front().empty() || !hasStringMember(merged.front(), "text"))
        return ProactiveParse::malformed();
    // A single variant carries no tag.
    if (merged.size() == 1) return ProactiveParse::parsed(stringMember(merged.front(), "text"), {}, {}, {});
    // Entries after the second are dropped, and a second one without a string text yields an empty
    // string.
    return ProactiveParse::parsed(stringMember(merged[0], "text"), stringMember(merged[1], "text"),
                                  stringMember(merged[0], "tag"), stringMember(merged[1], "tag"));
}

std::string SuggestionEngine::repairJSONEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            out += text[i++];
            continue;
        }
        if (i + 1 >= text.size()) break;  // a final lone backslash goes
        const char next = text[i + 1];
        switch (next) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': case 'u':
                out += '\\';
                out += next;
                break;
            default:
                out += next;  // the backslash goes, the character stays
        }
        // Both characters of a pair are consumed together, so the second backslash of an escaped
        // backslash cannot start a new escape. If the second byte opens a multi-byte character,
        // its remaining bytes are copied by the next rounds.
        i += 2;
    }
    return out;
}

}  // namespace marlow::engine
