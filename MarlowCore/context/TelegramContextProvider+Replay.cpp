// Recorded recognition: the rows a fixture recorder receives from live reads, their replay into
// the transcript the capture path builds, and the reader's process-wide state.
#include <mutex>

#include "MarlowCore/context/TelegramContextProvider.hpp"

namespace marlow::context {

namespace {

// The header cache and the recording hook: read from the main thread and from background window
// reads, so one lock guards both, and every write replaces a whole value.
struct TelegramSharedState {
    std::mutex mutex;
    TelegramContextProvider::HeaderCache header;
    TelegramContextProvider::RecordingSink sink;
};

TelegramSharedState& telegramState() {
    static TelegramSharedState state;
    return state;
}

}  // namespace

TelegramContextProvider::HeaderCache TelegramContextProvider::headerCache() {
    auto& s = telegramState();
    std::lock_guard lock(s.mutex);
    return s.header;
}

void TelegramContextProvider::setHeaderCache(HeaderCache cache) {
    auto& s = telegramState();
    std::lock_guard lock(s.mutex);
    s.header = std::move(cache);
}

void TelegramContextProvider::seedHeaderCache(std::optional<std::string> header) { setHeaderCache({std::nullopt, std::move(header)}); }

TelegramContextProvider::RecordingSink TelegramContextProvider::fixtureRecordingSink() {
    auto& s = telegramState();
    std::lock_guard lock(s.mutex);
    return s.sink;
}

void TelegramContextProvider::setFixtureRecordingSink(RecordingSink sink) {
    auto& s = telegramState();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

std::string TelegramContextProvider::formatRecordedOCR(const std::vector<OCRLine>& rows, const std::optional<std::string>& windowTitle,
                                                       const std::optional<std::string>& headerText,
                                                       const std::optional<std::string>& bundleID) {
    const bool groupOrChannel = isGroupOrChannel(windowTitle, headerText);
    auto chatName = extractChatNameFromTitle(windowTitle);
    if (!chatName) chatName = extractChatNameFromHeaderText(headerText);
    const bool native = bundleID == nativeBundleID;
    const auto messages = buildMessages(rows, chatName, groupOrChannel, native);
    if (messages.empty()) return {};
    std::string transcript = liftReplyBanner(ChatReaderSupport::renderFlattened(messages), native);
    if (transcript.empty()) return transcript;
    return transcript + "\nIS_GROUP|" + (groupOrChannel ? "true" : "false");
}

std::string TelegramContextProvider::formatOCRForTesting(const std::vector<OCRLine>& rows, const std::optional<std::string>& chatName,
                                                         bool isGroupOrChannel, bool isNativeMacApp) {
    return ChatReaderSupport::renderFlattened(buildMessages(rows, chatName, isGroupOrChannel, isNativeMacApp));
}

}  // namespace marlow::context
