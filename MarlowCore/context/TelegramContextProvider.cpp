#include "MarlowCore/context/TelegramContextProvider.hpp"

#include <mutex>

namespace marlow::context {

namespace {
std::mutex gMutex;
TelegramContextProvider::HeaderCache gHeaderCache;
TelegramContextProvider::RecordingSink gSink;
}  // namespace

TelegramContextProvider::HeaderCache TelegramContextProvider::headerCache() {
    std::lock_guard lock(gMutex);
    return gHeaderCache;
}

void TelegramContextProvider::seedHeaderCache(std::optional<std::string> header) {
    std::lock_guard lock(gMutex);
    gHeaderCache = HeaderCache{std::nullopt, std::move(header)};
}

TelegramContextProvider::RecordingSink TelegramContextProvider::fixtureRecordingSink() {
    std::lock_guard lock(gMutex);
    return gSink;
}

void TelegramContextProvider::setFixtureRecordingSink(RecordingSink sink) {
    std::lock_guard lock(gMutex);
    gSink = std::move(sink);
}

// Message assembly from recognised lines belongs to the capture path, which is not built yet;
// until then recorded lines assemble into no message, and no message gives the empty transcript.
std::string TelegramContextProvider::formatRecordedOCR(const std::vector<OCRLine>&, const std::optional<std::string>&, const std::optional<std::string>&,
                              const std::optional<std::string>&) {
    return {};
}

}  // namespace marlow::context
