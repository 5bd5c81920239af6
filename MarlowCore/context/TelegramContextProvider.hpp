#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace marlow::context {

// The context reader of the Telegram desktop clients (the native client is read by text
// recognition of its window; the Qt clients through their message rows).
namespace TelegramContextProvider {

// One recognised line of a chat capture: its text, its left edge and width as fractions of the
// capture's width, and the distance in pixels from the capture's top to the line's top.
struct OCRLine {
    std::string text;
    double xNorm = 0;
    double wNorm = 0;
    double yPixel = 0;
    bool operator==(const OCRLine&) const = default;
};

// The clients this reader serves, compared exactly.
const std::set<std::string, std::less<>>& supportedBundleIDs();

// The header text cached from the last extraction, with the window it came from.
struct HeaderCache {
    std::optional<std::uint32_t> windowNumber;
    std::optional<std::string> headerText;
    bool operator==(const HeaderCache&) const = default;
};
HeaderCache headerCache();
// Replaces the cache with no window and this header text (a replay's recorded header).
void seedHeaderCache(std::optional<std::string> header);

// The transcript the capture path would build from these recognised lines.
std::string formatRecordedOCR(const std::vector<OCRLine>& rows, const std::optional<std::string>& windowTitle,
                              const std::optional<std::string>& headerText, const std::optional<std::string>& bundleID);

// Receives the recognised lines and header text of every live read; unset unless a fixture
// recorder sets it.
using RecordingSink = std::function<void(const std::vector<OCRLine>&, const std::optional<std::string>&)>;
RecordingSink fixtureRecordingSink();
void setFixtureRecordingSink(RecordingSink sink);

}  // namespace TelegramContextProvider

}  // namespace marlow::context
