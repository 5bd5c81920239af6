// The capture path: the native client draws its messages without exposing them, so the message
// area between the header and the compose field is captured from the window alone and read by
// text recognition. Nothing else on screen is ever captured.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "MarlowCore/context/ScreenRecognition.hpp"
#include "MarlowCore/context/TelegramContextProvider.hpp"
#include "MarlowCore/context/TelegramPatterns.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
using platform::Rect;

namespace {

constexpr double telegramSidebarGap = 120;
constexpr double telegramLeftBuffer = 60;
constexpr double telegramMinCaptureExtent = 50;

std::int64_t telegramTruncated(double value) { return static_cast<std::int64_t>(std::trunc(value)); }

std::string telegramShortestNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The native client: a live window whose process the workspace knows as that client.
bool telegramIsNativeClient(const veilo::AXSourceElementPtr& window) {
    const auto* live = window ? dynamic_cast<const veilo::LiveAXElement*>(window.get()) : nullptr;
    if (!live) return false;
    const auto desktop = platform::Desktop::current();
    if (!desktop) return false;
    const auto element = live->element();
    const auto pid = veilo::AX::guarded<std::optional<std::int32_t>>(
        std::nullopt, veilo::AX::readTimeout, true, [desktop, element]() -> std::optional<std::int32_t> {
            auto r = desktop->accessibility().processIdentifier(element);
            if (!r) return std::nullopt;
            return *r;
        });
    if (!pid) return false;
    for (const auto& app : desktop->workspace().runningApplications())
        if (app.processIdentifier == *pid) return app.bundleIdentifier == TelegramContextProvider::nativeBundleID;
    return false;
}

}  // namespace

Rect TelegramContextProvider::chatCaptureRect(const std::optional<Rect>& windowFrame, const Rect& inputFrame, double captureY) {
    const Rect frame = windowFrame.value_or(inputFrame);
    double left = frame.minX();
    const double right = frame.maxX();
    if (inputFrame.minX() - left > telegramSidebarGap) left = std::max(left, inputFrame.minX() - telegramLeftBuffer);
    return Rect::make(left, captureY, right - left, inputFrame.minY() - captureY);
}

std::optional<Rect> TelegramContextProvider::widenedChatCaptureRect(const std::optional<Rect>& windowFrame, const Rect& inputFrame,
                                                                    double captureY) {
    const Rect frame = windowFrame.value_or(inputFrame);
    const double gap = inputFrame.minX() - frame.minX();
    if (!(gap > telegramSidebarGap)) return std::nullopt;
    const double left = std::round(frame.minX() + gap * 0.25);
    return Rect::make(left, captureY, frame.maxX() - left, inputFrame.minY() - captureY);
}

std::string TelegramContextProvider::recordedRowJSON(const OCRLine& line) {
    std::string text = Text::replacingOccurrences(line.text, "\\", "\\\\");
    text = Text::replacingOccurrences(text, "\"", "\\\"");
    text = Text::replacingOccurrences(text, "\n", "\\n");
    return "{ \"text\": \"" + text + "\", \"xNorm\": " + telegramShortestNumber(line.xNorm) + ", \"wNorm\": " +
           telegramShortestNumber(line.wNorm) + ", \"yPixel\": " + telegramShortestNumber(line.yPixel) + " }";
}

namespace TelegramWindow {

// The capture path of `extractContext`.
std::string readByCapture(const Element& window, const Rect& inputFrame) {
    const auto& log = TelegramContextProvider::log();
    const HeaderRead header = headerForCapturePath(window, inputFrame);
    const auto title = window ? window->title() : std::nullopt;
    const bool groupOrChannel = TelegramContextProvider::isGroupOrChannel(title, header.header);
    const auto windowFrame = window ? ChatReaderSupport::finiteFrame(*window) : std::nullopt;
    const Rect rect = TelegramContextProvider::chatCaptureRect(windowFrame, inputFrame, header.captureY);
    const double gap = inputFrame.minX() - windowFrame.value_or(inputFrame).minX();
    log.log("telegram capture decision: title=%{public}s header=%{public}s groupOrChannel=%{bool,public}d sidebarGap=%{public}ld leftBuffer=60",
            title.value_or("nil"), header.header.value_or("nil"), groupOrChannel, static_cast<std::int64_t>(std::round(gap)));
    const std::string windowText = windowFrame ? std::to_string(telegramTruncated(windowFrame->minX())) + "," +
                                                     std::to_string(telegramTruncated(windowFrame->minY())) + " " +
                                                     std::to_string(telegramTruncated(windowFrame->size.width)) + "x" +
                                                     std::to_string(telegramTruncated(windowFrame->size.height))
                                               : std::string("nil");
    log.log("telegram capture: window=%{public}s input=%ld,%ld %ldx%ld headerBottom=%ld rect=%ld,%ld %ldx%ld", windowText,
            telegramTruncated(inputFrame.minX()), telegramTruncated(inputFrame.minY()), telegramTruncated(inputFrame.size.width),
            telegramTruncated(inputFrame.size.height), telegramTruncated(header.captureY), telegramTruncated(rect.minX()),
            telegramTruncated(rect.minY()), telegramTruncated(rect.size.width), telegramTruncated(rect.size.height));
    if (!(rect.size.width > telegramMinCaptureExtent) || !(rect.size.height > telegramMinCaptureExtent)) return {};
    if (!header.windowID) {
        log.log("telegram extractContext: no CGWindowID, refusing on-screen OCR fallback");
        return {};
    }
    const auto image = capture(rect, *header.windowID);
    if (!image) {
        log.log("telegram extractContext: screenshot failed");
        return {};
    }
    auto observations = recognize(*image, platform::RecognitionLevel::fast);
    if (!observations) {
        log.error("telegram extractContext: OCR failed %{public}s", std::string(platform::describe(observations.error())));
        return {};
    }
    if (observations->empty()) return {};
    // Normalised boxes have their origin at the bottom left: the greatest minimum y is the top.
    std::stable_sort(observations->begin(), observations->end(),
                     [](const platform::TextObservation& a, const platform::TextObservation& b) {
                         return a.boundingBox.minY() > b.boundingBox.minY();
                     });
    std::vector<TelegramContextProvider::OCRLine> lines;
    for (const auto& observation : *observations) {
        const auto best = observation.topCandidates(1);
        if (best.empty()) continue;
        const auto& box = observation.boundingBox;
        lines.push_back({best.front().string, box.minX(), box.size.width,
                         (1 - box.minY() - box.size.height) * static_cast<double>(image->height)});
    }
    if (lines.empty()) return {};
    std::vector<std::string> texts;
    texts.reserve(lines.size());
    for (const auto& line : lines) texts.push_back(line.text);
    ScreenRecognition::setLastRawExtraction(Text::joined(texts, "\n"));
    if (const auto sink = TelegramContextProvider::fixtureRecordingSink()) sink(lines, header.header);
    log.debug("telegram recordedOCR rows: begin (%ld rows)", static_cast<std::int64_t>(lines.size()));
    for (const auto& line : lines) log.debug("telegram recordedOCR row: %{public}s", TelegramContextProvider::recordedRowJSON(line));
    log.debug("telegram recordedOCR rows: end");

    auto chatName = TelegramContextProvider::extractChatNameFromTitle(title);
    if (!chatName) chatName = TelegramContextProvider::extractChatNameFromHeaderText(header.header);
    const bool native = telegramIsNativeClient(window);
    const auto messages = TelegramContextProvider::buildMessages(lines, chatName, groupOrChannel, native);
    if (messages.empty()) return {};
    return TelegramContextProvider::liftReplyBanner(ChatReaderSupport::renderFlattened(messages), native);
}

}  // namespace TelegramWindow

}  // namespace marlow::context
