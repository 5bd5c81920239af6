#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/ChatReaderSupport.hpp"

namespace platform {
class Regex;
class Log;
}  // namespace platform

namespace marlow::context {

// The context reader of the Telegram desktop clients. The Qt client exposes its history list, one
// static text per message; the native client exposes no message text, so its chat is read from a
// capture of the window by text recognition, and its header status line the same way where
// accessibility does not show it.
class TelegramContextProvider final : public AppContextProvider {
public:
    static const TelegramContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    // Reads the chat from the screen as well as from the tree.
    bool readsTreeOnly() const override { return false; }
    const Overrides& behaviorOverrides() const override;
    bool decidesSpeakers() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;

    static constexpr std::string_view nativeBundleID = "ru.keepcoder.Telegram";

    // One recognised line of a chat capture: its text, its left edge and width as fractions of the
    // capture's width, and the distance in pixels from the capture's top to the line's top.
    struct OCRLine {
        std::string text;
        double xNorm = 0;
        double wNorm = 0;
        double yPixel = 0;
        bool operator==(const OCRLine&) const = default;
    };

    // A message: its sender as shown (or the fallback "Other"), or the user's own (`isUser`, which
    // renders "[USER]"; a name that merely reads "[USER]" on screen stays a name).
    using ParsedMessage = ChatReaderSupport::SidedMessage;

    // One row of the Qt client's history list: its lines, the titles of its parts, its frame.
    struct QtRow {
        std::string text;
        std::vector<std::string> cells;
        std::optional<platform::Rect> frame;
    };

    // ---- Qt message rows

    static Element qtMessagesList(const Element& window);
    static bool isHistoryListIdentifier(std::string_view identifier);
    static std::string formatQtAXRows(const std::vector<QtRow>& rows, const std::optional<std::string>& chatName,
                                      const std::optional<platform::Rect>& visibleBand);
    static std::optional<ParsedMessage> parseQtAXRow(std::string_view text, const std::vector<std::string>& cells,
                                                     const std::optional<std::string>& chatName);
    static std::string stripDirectionalMarks(std::string_view text);

    // ---- Chat capture

    static platform::Rect chatCaptureRect(const std::optional<platform::Rect>& windowFrame, const platform::Rect& inputFrame,
                                          double captureY);
    static std::optional<platform::Rect> widenedChatCaptureRect(const std::optional<platform::Rect>& windowFrame,
                                                                const platform::Rect& inputFrame, double captureY);
    static bool lineHugsRight(double xNorm, double wNorm) { return xNorm >= 0.18; }
    // The row as the capture path's debug log and the fixtures write it, on one line.
    static std::string recordedRowJSON(const OCRLine& line);

    // ---- Message assembly

    static std::vector<ParsedMessage> buildMessages(const std::vector<OCRLine>& lines, const std::optional<std::string>& chatName,
                                                    bool isGroupOrChannel, bool isNativeMacApp);
    static bool namesMatch(std::string_view a, std::string_view b);
    static std::size_t commonSuffixLength(std::string_view a, std::string_view b);
    static std::string cleanSenderLabel(std::string_view s);
    static std::string strippingSenderBadge(std::string_view s);
    static bool isLikelyGroupSenderName(std::string_view s);
    static bool isSenderWithDigits(std::string_view s);

    // ---- Line classifiers

    static bool isTimestamp(std::string_view text);
    // Service lines; the phrase list is compared ignoring case in the user's locale.
    static bool isSystemMessage(std::string_view text);
    static bool isSystemMessage(std::string_view text, std::string_view localeID);
    static bool isDateSeparator(std::string_view text);
    static bool isNoise(std::string_view text);
    static bool isReactionPill(std::string_view text);
    static bool isMessageMetadataOnly(std::string_view text);
    static bool isPinnedBannerLabel(std::string_view text);
    static std::string stripTrailingMessageMetadata(std::string_view text);

    // ---- Chat header, chat name, group detection

    static std::optional<std::string> headerStatusText(const Element& window, const platform::Rect& inputFrame);
    static double findHeaderBottom(const Element& window, const platform::Rect& inputFrame);
    static std::optional<std::string> ocrHeaderStatusText(double headerLeft, const std::optional<platform::Rect>& windowFrame,
                                                          const platform::Rect& inputFrame, double headerBottom,
                                                          std::optional<std::uint32_t> windowID);
    static std::optional<std::int64_t> telegramCountBeforeStatusWord(std::string_view text);
    static std::optional<std::int64_t> leadingTelegramCount(std::string_view text);
    static bool isGroupOrChannel(const std::optional<std::string>& windowTitle, const std::optional<std::string>& headerText);
    static bool isGroupOrChannelHeaderText(std::string_view text);
    static std::optional<std::string> extractChatNameFromTitle(const std::optional<std::string>& title);
    static std::optional<std::string> extractChatNameFromHeaderText(const std::optional<std::string>& header);
    static bool isQtForumTopicPane(const Element& window);

    // The header text cached from the last extraction, with the window it came from.
    struct HeaderCache {
        std::optional<std::uint32_t> windowNumber;
        std::optional<std::string> headerText;
        bool operator==(const HeaderCache&) const = default;
    };
    static HeaderCache headerCache();
    // Replaces the cache with no window and this header text (a replay's recorded header).
    static void seedHeaderCache(std::optional<std::string> header);
    static void setHeaderCache(HeaderCache cache);

    // ---- Reply banner

    static std::optional<std::string> replyLabelPrefix(std::string_view text);
    static std::string liftReplyBanner(const std::string& transcript, bool isNativeMacApp);

    // ---- Recorded recognition

    // The transcript the capture path would build from these recognised lines, with its group marker.
    static std::string formatRecordedOCR(const std::vector<OCRLine>& rows, const std::optional<std::string>& windowTitle,
                                         const std::optional<std::string>& headerText, const std::optional<std::string>& bundleID);
    static std::string formatOCRForTesting(const std::vector<OCRLine>& rows, const std::optional<std::string>& chatName,
                                           bool isGroupOrChannel, bool isNativeMacApp);

    // Receives the recognised lines and header text of every live read; unset unless a fixture
    // recorder sets it.
    using RecordingSink = std::function<void(const std::vector<OCRLine>&, const std::optional<std::string>&)>;
    static RecordingSink fixtureRecordingSink();
    static void setFixtureRecordingSink(RecordingSink sink);

    // ---- Raw window text

    static std::vector<ParsedMessage> parseText(std::string_view text);

    // ---- Tables (as listed; counts are of stored entries)

    static const std::vector<std::string>& groupStatusWords();
    static const std::string& groupStatusWordPattern();
    static const std::vector<std::string>& editedLabels();
    // The edited labels escaped, longest first (stable, by characters), joined with "|".
    static const std::string& editedLabelAlt();
    static const std::vector<std::string>& todayYesterdayLabelList();
    static const std::set<std::string, std::less<>>& todayYesterdayLabels();
    static const std::vector<std::string>& allMonthNames();
    static const std::vector<std::string>& systemMessagePatterns();
    static const std::vector<std::string>& statusNoiseLabels();
    static const std::vector<std::string>& pinnedBannerLabels();
    static const std::vector<std::string>& senderBadgeLabelList();
    static const std::set<std::string, std::less<>>& senderBadgeLabels();
    static const std::vector<std::string>& replyToLabels();
    static const std::vector<std::string>& outboundStatusLines();
    static const std::vector<std::string>& forwardCells();
    static const std::vector<std::string>& mediaClusterCells();
    // Every pattern of the reader, compiled (a failure stops the process naming this reader).
    static const std::vector<const platform::Regex*>& allPatterns();

    // The reader's log ("telegram-ctx"): writes only in development environments.
    static const platform::Log& log();

private:
    TelegramContextProvider() : AppContextProvider("TelegramContextProvider") {}
};

}  // namespace marlow::context
