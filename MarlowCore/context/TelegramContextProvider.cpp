#include "MarlowCore/context/TelegramContextProvider.hpp"

#include <mutex>

namespace marlow::context {

namespace TelegramContextProvider {

namespace {
std::mutex gMutex;
HeaderCache gHeaderCache;
RecordingSink gSink;
}  // namespace

const std::set<std::string, std::less<>>& supportedBundleIDs() {
    static const std::set<std::string, std::less<>> ids{"org.telegram.desktop", "com.tdesktop.Telegram", "ru.keepcoder.Telegram"};
    return ids;
}

HeaderCache headerCache() {
    std::lock_guard lock(gMutex);
    return gHeaderCache;
}

void seedHeaderCache(std::optional<std::string> header) {
    std::lock_guard lock(gMutex);
    gHeaderCache = HeaderCache{std::nullopt, std::move(header)};
}

RecordingSink fixtureRecordingSink() {
    std::lock_guard lock(gMutex);
    return gSink;
}

void setFixtureRecordingSink(RecordingSink sink) {
    std::lock_guard lock(gMutex);
    gSink = std::move(sink);
}

// Message assembly from recognised lines belongs to the capture path, which is not built yet;
// until then recorded lines assemble into no message, and no message gives the empty transcript.
std::string formatRecordedOCR(const std::vector<OCRLine>&, const std::optional<std::string>&, const std::optional<std::string>&,
                              const std::optional<std::string>&) {
    return {};
}

}  // namespace TelegramContextProvider

}  // namespace marlow::context
