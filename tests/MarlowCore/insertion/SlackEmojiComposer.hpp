#pragma once
// A Slack composer whose draft shows an emoji as an inline image, as the desktop app does: the
// field's value reports the image as two line feeds, its children name it ("slightly smiling face
// emoji"), a copy carries the Delta with Slack's own name for it (":simple_smile:", which the
// emoji table does not know), and a pasted Delta shows each of its emoji as an image again.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MarlowCore/richtext/SignalRichText.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimHostEditor.hpp"

namespace slack_emoji_composer {

// The draft as the field's value reports it, and the emoji the field shows for its image.
inline constexpr std::string_view flatDraft = "The plan are good \n\n today\nBuy milk";
inline constexpr std::string_view shownEmoji = "\xF0\x9F\x99\x82";  // U+1F642
inline constexpr std::string_view deltaEmojiName = "simple_smile";

// The copy's Delta: each pair of line feeds inside a line is the emoji.
inline std::string deltaOf(std::string_view text) {
    nlohmann::json ops = nlohmann::json::array();
    std::string run;
    for (std::size_t i = 0; i < text.size();) {
        const bool image = text.compare(i, 2, "\n\n") == 0 && i > 0 && text[i - 1] != '\n' && i + 2 < text.size() && text[i + 2] != '\n';
        if (image) {
            if (!run.empty()) ops.push_back({{"insert", run}});
            run.clear();
            ops.push_back({{"insert", {{"emoji", {{"name", std::string(deltaEmojiName)}}}}}});
            i += 2;
            continue;
        }
        run += text[i++];
    }
    ops.push_back({{"insert", run + "\n"}});
    return nlohmann::json{{"ops", ops}}.dump();
}

inline std::span<const std::uint8_t> bytesOf(std::string_view data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// `deltaForSpans` false: a copy of less than the whole draft carries plain text only, so the rich
// patch of a span has nothing to patch.
inline platform::sim::HostEditorQuirks quirks(bool deltaForSpans = true) {
    platform::sim::HostEditorQuirks q;
    q.richCopy = [deltaForSpans](std::string_view selected) {
        std::vector<std::pair<std::string, std::string>> entries;
        const bool whole = selected.find('\n') != std::string_view::npos;
        if (whole || deltaForSpans) {
            const auto blob = *marlow::richtext::SlackRichText::webCustomData(
                {{std::string(marlow::richtext::SlackRichText::plainTextEntryType), std::string(selected)},
                 {std::string(marlow::richtext::SlackRichText::textyEntryType), deltaOf(selected)}});
            entries.emplace_back(std::string(platform::PasteboardType::webCustomData), std::string(blob.begin(), blob.end()));
        }
        entries.emplace_back(std::string(platform::PasteboardType::string), std::string(selected));
        return entries;
    };
    q.pasteFlavour = std::string(platform::PasteboardType::webCustomData);
    // The field shows each emoji of the pasted Delta as an image: two line feeds in its value.
    q.readPaste = [](std::string_view data) -> std::optional<std::string> {
        auto lines = marlow::richtext::SlackRichText::lines(bytesOf(data));
        if (!lines) return std::nullopt;
        std::string text;
        for (std::size_t i = 0; i < lines->size(); ++i) {
            if (i) text += '\n';
            auto embeds = (*lines)[i].embeds;
            for (auto& embed : embeds) embed.visibleText = "\n\n";
            text += marlow::richtext::SlackRichText::insertingEmbeds(embeds, (*lines)[i].plainText(), false);
        }
        return text;
    };
    return q;
}

// The field's children: the first line's text pieces around the image, then the second line.
inline void addRuns(const platform::sim::SimElementPtr& field) {
    using platform::sim::SimElement;
    auto line = field->addChild(SimElement::make("AXGroup"));
    line->addChild(SimElement::make("AXStaticText"))->set("AXValue", "The plan are good ");
    line->addChild(SimElement::make("AXImage"))->set("AXDescription", "slightly smiling face emoji");
    line->addChild(SimElement::make("AXStaticText"))->set("AXValue", " today");
    field->addChild(SimElement::make("AXStaticText"))->set("AXValue", "Buy milk");
}

// What a pasted web-custom-data payload holds: its plain entry, and per Delta line the text
// without emoji and the emoji (by Slack's name) with the character offsets they stand at.
struct PastedPayload {
    std::string plainEntry;
    std::vector<std::string> lineTexts;
    std::vector<std::vector<std::pair<std::string, std::int64_t>>> lineEmoji;
};

inline std::optional<PastedPayload> readPayload(std::string_view data) {
    auto lines = marlow::richtext::SlackRichText::lines(bytesOf(data));
    if (!lines) return std::nullopt;
    PastedPayload out;
    for (const auto& [type, value] : marlow::richtext::SignalRichText::webCustomDataEntries(bytesOf(data))) {
        if (type == marlow::richtext::SlackRichText::plainTextEntryType) out.plainEntry = value;
    }
    for (const auto& line : *lines) {
        out.lineTexts.push_back(line.plainText());
        std::vector<std::pair<std::string, std::int64_t>> emoji;
        for (const auto& embed : line.embeds) emoji.emplace_back(embed.nativeText.value_or(""), embed.characterOffset);
        out.lineEmoji.push_back(std::move(emoji));
    }
    return out;
}

}  // namespace slack_emoji_composer
