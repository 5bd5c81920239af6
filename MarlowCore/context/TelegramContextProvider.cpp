#include "MarlowCore/context/TelegramContextProvider.hpp"
#include <algorithm>

#include "MarlowCore/context/TelegramPatterns.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;

namespace {

constexpr std::size_t telegramMaxPendingSenderCharacters = 29;

// The Qt path of `extractContext`: the history list's rows.
std::string telegramReadQtRows(const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& list,
                               const platform::Rect& inputFrame) {
    std::vector<TelegramContextProvider::QtRow> rows;
    for (const auto& child : list->children()) {
        if (child->role() != "AXStaticText") continue;
        TelegramContextProvider::QtRow row{child->title().value_or(""), {}, ChatReaderSupport::finiteFrame(*child)};
        for (const auto& cell : child->children())
            if (auto title = cell->title()) row.cells.push_back(std::move(*title));
        rows.push_back(std::move(row));
    }
    const auto chatName = TelegramContextProvider::extractChatNameFromTitle(window->title());
    const auto header = TelegramWindow::headerTextForQtPath(window, inputFrame);
    if (const auto sink = TelegramContextProvider::fixtureRecordingSink()) sink({}, header);
    std::string transcript = TelegramContextProvider::formatQtAXRows(rows, chatName, ChatReaderSupport::finiteFrame(*window));
    const std::int64_t parsed = transcript.empty() ? 0 : static_cast<std::int64_t>(std::count(transcript.begin(), transcript.end(), '\n'));
    TelegramContextProvider::log().log("telegram qt-ax extraction: rows=%{public}ld parsed=%{public}ld header=%{public}s",
                                       static_cast<std::int64_t>(rows.size()), parsed, header.value_or("nil"));
    return transcript;
}

std::size_t telegramSentencePunctuation(std::string_view line) {
    return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) { return c == ',' || c == '.' || c == '!' || c == '?'; }));
}

}  // namespace

const TelegramContextProvider& TelegramContextProvider::instance() {
    static const TelegramContextProvider reader;
    return reader;
}

const StringSet& TelegramContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"org.telegram.desktop", "com.tdesktop.Telegram", "ru.keepcoder.Telegram"};
    return ids;
}

const AppContextProvider::Overrides& TelegramContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.textExtraction.skipExpensiveFallbacks = true;
        o.apply.correctionWritePreference = profiles::CorrectionWritePreference::ranged;
        return o;
    }();
    return overrides;
}

const platform::Log& TelegramContextProvider::log() {
    // Titles, headers and recognised rows appear in its lines: development environments only.
    static const platform::Log instance("telegram-ctx", true);
    return instance;
}

std::string TelegramContextProvider::extractContext(const Element& window, const Element&, const platform::Rect& inputFrame) const {
    if (!window) return {};
    if (const auto list = qtMessagesList(window)) {
        std::string transcript = telegramReadQtRows(window, list, inputFrame);
        if (!transcript.empty()) return transcript;
    }
    return TelegramWindow::readByCapture(window, inputFrame);
}

std::string TelegramContextProvider::formatContext(std::string_view raw) const {
    if (raw.starts_with("SENDER|MESSAGE\n")) return std::string(raw);
    bool anyTimestamp = false;
    for (auto line : Text::splitLines(raw)) {
        if (isTimestamp(Text::trimmed(line))) {
            anyTimestamp = true;
            break;
        }
    }
    if (!anyTimestamp) return std::string(raw);
    const auto messages = parseText(raw);
    if (messages.empty()) return std::string(raw);
    return ChatReaderSupport::renderFlattened(messages, ChatTranscript::SenderSource::text);
}

std::vector<TelegramContextProvider::ParsedMessage> TelegramContextProvider::parseText(std::string_view text) {
    std::vector<ParsedMessage> out;
    std::vector<std::string> pending;
    std::optional<std::string> pendingSender;
    const auto flush = [&] {
        // A short line above a message is only words here: the name it gives is typed.
        constexpr auto typed = ChatTranscript::SenderSource::text;
        if (pending.empty()) {
            if (pendingSender && !pendingSender->empty()) out.push_back({"Other", *pendingSender, false, typed});
        } else {
            std::string content(Text::trimmed(Text::joined(pending, " ")));
            if (!content.empty()) out.push_back({pendingSender.value_or("Other"), std::move(content), false, typed});
        }
        pending.clear();
        pendingSender.reset();
    };
    for (auto raw : Text::splitLines(text)) {
        const auto line = Text::trimmed(raw);
        if (line.empty()) continue;
        if (isTimestamp(line) || isSystemMessage(line) || isDateSeparator(line) || isNoise(line)) {
            flush();
        } else if (Text::graphemeCount(line) <= telegramMaxPendingSenderCharacters && line.find("...") == std::string_view::npos &&
                   line.find("://") == std::string_view::npos && telegramSentencePunctuation(line) < 2 && pending.empty() && !pendingSender) {
            pendingSender = std::string(line);
        } else {
            pending.emplace_back(line);
        }
    }
    flush();
    return out;
}

}  // namespace marlow::context
