// The Qt client's history list: one static text per message whose title holds the message's
// lines and whose children's titles name its parts ("Sender", "Reply", "Reactions", a media kind).
#include <algorithm>
#include <set>

#include "MarlowCore/context/TelegramContextProvider.hpp"
#include "MarlowCore/context/TelegramPatterns.hpp"
#include "platform/desktop/Screens.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;

namespace {

constexpr int telegramHistoryListMaxEnteredDepth = 11;

veilo::AXSourceElementPtr telegramFindHistoryList(const veilo::AXSourceElementPtr& element, int depth) {
    if (!element) return nullptr;
    if (element->role() == "AXList") {
        if (const auto identifier = element->identifier(); identifier && TelegramContextProvider::isHistoryListIdentifier(*identifier))
            return element;
    }
    if (depth > telegramHistoryListMaxEnteredDepth) return nullptr;
    for (const auto& child : element->children())
        if (auto found = telegramFindHistoryList(child, depth + 1)) return found;
    return nullptr;
}

bool telegramHasCell(const std::vector<std::string>& cells, std::string_view cell) {
    return std::find(cells.begin(), cells.end(), cell) != cells.end();
}

bool telegramIsOneOf(std::string_view cell, const std::vector<std::string>& table) {
    return std::find(table.begin(), table.end(), cell) != table.end();
}

}  // namespace

TelegramContextProvider::Element TelegramContextProvider::qtMessagesList(const Element& window) { return telegramFindHistoryList(window, 0); }

bool TelegramContextProvider::isHistoryListIdentifier(std::string_view identifier) {
    return identifier.ends_with("HistoryInner") ||
           (identifier.find("HistoryView") != std::string_view::npos && identifier.find("ListWidget") != std::string_view::npos);
}

std::string TelegramContextProvider::stripDirectionalMarks(std::string_view text) {
    static const std::set<char32_t> marks{0x2066, 0x2067, 0x2068, 0x2069, 0x200E, 0x200F};
    std::string out;
    out.reserve(text.size());
    for (char32_t c : Text::scalars(text))
        if (!marks.contains(c)) out += Text::toUTF8(c);
    return out;
}

std::optional<TelegramContextProvider::ParsedMessage> TelegramContextProvider::parseQtAXRow(std::string_view text,
                                                                                            const std::vector<std::string>& rawCells,
                                                                                            const std::optional<std::string>& chatName) {
    std::vector<std::string> cells;
    for (const auto& cell : rawCells) cells.emplace_back(Text::trimmed(cell, Text::CharacterSet::whitespaces));
    if (cells.size() < 2 || telegramHasCell(cells, "Sponsored")) return std::nullopt;

    std::vector<std::string> lines;
    for (auto part : Text::components(text, "\n")) {
        std::string line(Text::trimmed(stripDirectionalMarks(part), Text::CharacterSet::whitespaces));
        if (!line.empty()) lines.push_back(std::move(line));
    }
    const std::size_t trailing = telegramHasCell(cells, "Reactions") ? 2 : 1;
    if (lines.size() > trailing) lines.resize(lines.size() - trailing);

    bool outbound = false;
    if (!lines.empty() && telegramIsOneOf(lines.front(), outboundStatusLines()) && cells.front() != "Sender") {
        lines.erase(lines.begin());
        outbound = true;
    }
    if (lines.empty()) return std::nullopt;
    const std::string senderLine = lines.front();
    lines.erase(lines.begin());
    // Where a "Sender" part names the row's sender, that line is a name as shown, "Me" included:
    // anyone can call themselves that. Only a row without one is the user's by its first lines.
    const bool hasSenderPart = telegramHasCell(cells, "Sender");
    const bool isUser = (senderLine == "Me" && !hasSenderPart) || outbound;

    const bool viaBot = std::any_of(cells.begin(), cells.end(), [](const std::string& c) { return c == "via" || c.starts_with("via "); });
    if (viaBot && !lines.empty() && lines.front().starts_with("via ")) lines.erase(lines.begin());

    bool quoteKept = false;
    if (telegramHasCell(cells, "Reply") && chatName) {
        quoteKept = true;
        if (!chatName->empty() && !lines.empty() &&
            Text::contains(lines.front(), *chatName, Text::CompareOptions::caseInsensitive | Text::CompareOptions::diacriticInsensitive)) {
            lines.erase(lines.begin());
            quoteKept = false;
        }
    }
    for (const auto& cell : cells) {
        if (!telegramIsOneOf(cell, forwardCells())) continue;
        if (lines.size() > 1) lines.erase(lines.begin());
        break;
    }
    for (const auto& cell : cells) {
        if (!telegramIsOneOf(cell, mediaClusterCells())) continue;
        const std::size_t index = telegramHasCell(cells, "Reply") && quoteKept ? 1 : 0;
        if (index < lines.size()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
        break;
    }

    const std::string content(Text::trimmed(TelegramPatterns::collapsedSpaces(Text::joined(lines, " "))));
    if (content.empty()) return std::nullopt;
    if (isUser) return ParsedMessage{"[USER]", content, true};
    // The first line is the row's sender only where a "Sender" part says so; otherwise it is a line
    // of the message, words anyone can type.
    const auto source = hasSenderPart ? ChatTranscript::SenderSource::structure : ChatTranscript::SenderSource::text;
    if (!senderLine.empty()) return ParsedMessage{senderLine, content, false, source};
    if (chatName && !chatName->empty()) return ParsedMessage{*chatName, content, false};
    return ParsedMessage{"Other", content, false, ChatTranscript::SenderSource::text};
}

std::string TelegramContextProvider::formatQtAXRows(const std::vector<QtRow>& rows, const std::optional<std::string>& chatName,
                                                    const std::optional<platform::Rect>& visibleBand) {
    std::vector<ParsedMessage> messages;
    for (const auto& row : rows) {
        if (visibleBand && row.frame && !platform::ScreenGeometry::intersects(*visibleBand, *row.frame)) continue;
        if (auto message = parseQtAXRow(row.text, row.cells, chatName)) messages.push_back(std::move(*message));
    }
    if (messages.empty()) return {};
    return ChatReaderSupport::renderFlattened(messages);
}

}  // namespace marlow::context
