#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"

namespace marlow::context {

// The context reader of the Telegram desktop clients.
class TelegramContextProvider final : public AppContextProvider {
public:
    static const TelegramContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

    // One recognised line of a chat capture: its text, its left edge and width as fractions of the
    // capture's width, and the distance in pixels from the capture's top to the line's top.
    struct OCRLine {
        std::string text;
        double xNorm = 0;
        double wNorm = 0;
        double yPixel = 0;
        bool operator==(const OCRLine&) const = default;
    };

    // The header text cached from the last extraction, with the window it came from.
    struct HeaderCache {
        std::optional<std::uint32_t> windowNumber;
        std::optional<std::string> headerText;
        bool operator==(const HeaderCache&) const = default;
    };
    static HeaderCache headerCache();
    // Replaces the cache with no window and this header text (a replay's recorded header).
    static void seedHeaderCache(std::optional<std::string> header);

    // The transcript the capture path would build from these recognised lines.
    static std::string formatRecordedOCR(const std::vector<OCRLine>& rows, const std::optional<std::string>& windowTitle,
                                         const std::optional<std::string>& headerText, const std::optional<std::string>& bundleID);

    // Receives the recognised lines and header text of every live read; unset unless a fixture
    // recorder sets it.
    using RecordingSink = std::function<void(const std::vector<OCRLine>&, const std::optional<std::string>&)>;
    static RecordingSink fixtureRecordingSink();
    static void setFixtureRecordingSink(RecordingSink sink);

private:
    TelegramContextProvider() : AppContextProvider("TelegramContextProvider") {}
};

}  // namespace marlow::context
