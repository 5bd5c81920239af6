/*
 * Reads and rewrites the JSON text of the clipboard entry. Both directions pass through
 * parsedDocument and editingItems, which turn down input that is too large, too deep or of another
 * shape. To rewrite, patchedNotionText gives each original character a key made from its
 * annotations, lets alignTokens carry the keys to the final text, and groups neighbours with equal
 * keys into new items. The functions taking the container find the entry by its type and hand its
 * text to the JSON versions.
 */
#include <map>

#include <nlohmann/json.hpp>

#include "MarlowCore/richtext/NotionRichText.hpp"
#include "MarlowCore/richtext/RichTextLimits.hpp"
#include "MarlowCore/richtext/SignalRichText.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "platform/foundation/Text.hpp"

// Notion's own description of copied rich text: "editing" items of [text, annotations], where
// each annotation entry starts with Notion's code. The codes are carried, never interpreted.
namespace marlow::richtext::NotionRichText {

namespace Text = platform::Text;
using json = nlohmann::json;

namespace {

// Size and depth are checked on the raw text, before the parser builds anything from it.
std::optional<json> parsedDocument(std::string_view text) {
    if (text.size() > maxCopiedPayloadBytes || !SlackRichText::detail::jsonDepthWithin(text, maxJSONDepth))
        return std::nullopt;
    // With exceptions turned off, a syntax error comes back as a discarded value, tested below.
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// The "editing" member when it is an array of arrays.
const json* editingItems(const json& document) {
    auto it = document.find("editing");
    if (it == document.end() || !it->is_array()) return nullptr;
    for (const auto& item : *it)
        if (!item.is_array()) return nullptr;
    // Points into the document, so it is valid only until the document goes away or its "editing"
    // member is replaced.
    return &*it;
}

bool isArrayOfArrays(const json& value) {
    if (!value.is_array()) return false;
    for (const auto& entry : value)
        if (!entry.is_array()) return false;
    return true;
}

std::optional<std::string> dumped(const json& value) {
    try {
        // Strict handling throws on text that is not valid UTF-8, which the catch turns into an
        // empty result.
        return value.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::vector<NativeRun>> nativeRuns(std::string_view notionTextJSON) {
    auto document = parsedDocument(notionTextJSON);
    if (!document) return std::nullopt;
    const json* items = editingItems(*document);
    if (!items) return std::nullopt;
    std::vector<NativeRun> out;
    for (const auto& item : *items) {
        if (item.empty() || !item[0].is_string()) continue;
        NativeRun run{item[0].get<std::string>(), {}};
        // An annotation list of another shape costs the run its codes but not its text.
        if (item.size() > 1 && isArrayOfArrays(item[1])) {
            for (const auto& entry : item[1]) {
                if (entry.empty() || !entry[0].is_string()) continue;
                run.codes.push_back(entry[0].get<std::string>());
            }
        }
        out.push_back(std::move(run));
    }
    return out;
}

std::optional<std::vector<NativeRun>> nativeRuns(std::span<const std::uint8_t> webCustomData) {
    for (const auto& [type, data] : SignalRichText::webCustomDataEntries(webCustomData))
        if (type == notionTextType) return nativeRuns(data);
    return std::nullopt;
}

std::optional<std::string> patchedNotionText(std::string_view jsonText, std::string_view finalText) {
    auto document = parsedDocument(jsonText);
    if (!document) return std::nullopt;
    const json* items = editingItems(*document);
    if (!items) return std::nullopt;

    std::vector<std::string> origChars;
    // Runs parallel to origChars. The key is the annotation list written out as JSON, so equal
    // lists share a key, and an empty key means no annotations. An item ["Hi", [["x"]]] gives both
    // "H" and "i" the key [["x"]].
    std::vector<std::string> origKeys;
    std::map<std::string, json> annotationsByKey;
    bool anyAnnotated = false;
    for (const auto& item : *items) {
        if (item.empty() || !item[0].is_string()) continue;
        std::string key;
        if (item.size() > 1 && item[1].is_array() && !item[1].empty()) {
            if (auto written = dumped(item[1])) {
                key = *written;
                // Keeps a copy, since the original list is overwritten further down.
                annotationsByKey.emplace(key, item[1]);
            }
        }
        if (!key.empty()) anyAnnotated = true;
        for (auto g : Text::graphemes(item[0].get_ref<const std::string&>())) {
            origChars.emplace_back(g);
            origKeys.push_back(key);
        }
    }
    if (!anyAnnotated || origChars.empty()) return std::nullopt;

    std::vector<std::string> finalChars;
    for (auto g : Text::graphemes(finalText)) finalChars.emplace_back(g);
    // Inserted characters take the key of a kept neighbour. If nothing is kept, every key is empty
    // and the final text becomes one item without annotations.
    const auto keys = alignTokens(origChars, origKeys, finalChars, std::string());

    json editing = json::array();
    // The first comparison is of a key with itself, so each round takes at least one character. An
    // empty final text leaves an empty list.
    for (std::size_t i = 0; i < finalChars.size();) {
        std::size_t end = i;
        std::string stretch;
        while (end < finalChars.size() && keys[end] == keys[i]) stretch += finalChars[end++];
        json item = json::array({stretch});
        // Cannot fail: a key that is not empty was entered in the map when it was made.
        if (!keys[i].empty()) item.push_back(annotationsByKey.at(keys[i]));
        editing.push_back(std::move(item));
        i = end;
    }
    (*document)["editing"] = std::move(editing);
    // The old positions belong to the old text, so the selection is set to span the new one,
    // counted in grapheme clusters.
    if (auto selection = document->find("selection"); selection != document->end() && selection->is_object()) {
        (*selection)["startIndex"] = 0;
        (*selection)["endIndex"] = finalChars.size();
    }
    return dumped(*document);
}

std::optional<std::vector<std::uint8_t>> patchedWebCustomData(std::span<const std::uint8_t> webCustomData,
                                                              std::string_view finalText) {
    auto entries = SignalRichText::webCustomDataEntries(webCustomData);
    for (auto& [type, data] : entries) {
        if (type != notionTextType) continue;
        auto patched = patchedNotionText(data, finalText);
        // Gives up on the whole container, so the caller never gets one that still holds the
        // uncorrected text.
        if (!patched) return std::nullopt;
        data = std::move(*patched);
        return SlackRichText::webCustomData(entries);
    }
    return std::nullopt;
}

}  // namespace marlow::richtext::NotionRichText
