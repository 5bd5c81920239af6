// The chat header: its status line (a member or subscriber count marks a group or channel), read
// through accessibility or from a capture of the header strip, cached per window; the chat name
// from the window title or the header; and the group answer.
#include <algorithm>

#include <unicode/uchar.h>

#include "MarlowCore/context/ScreenRecognition.hpp"
#include "MarlowCore/context/TelegramContextProvider.hpp"
#include "MarlowCore/context/TelegramPatterns.hpp"
#include "MarlowCore/ScreenCaptureAccess.hpp"
#include "Veilo/LegacyWindowCapture.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;
using platform::Rect;

namespace {

constexpr int telegramHeaderWalkDepth = 4;
constexpr int telegramTopicWalkDepth = 8;
constexpr char32_t telegramIsolateOpen = 0x2068;
constexpr char32_t telegramIsolateClose = 0x2069;

// The status line with a count of at least `minimum`.
bool telegramIsStatusLine(std::string_view text, std::int64_t minimum) {
    if (!TelegramPatterns::patterns().status.containsMatch(text)) return false;
    const auto count = TelegramContextProvider::telegramCountBeforeStatusWord(text);
    return count && *count >= minimum;
}

void telegramCollectStatus(const veilo::AXSourceElementPtr& element, int depth, double bandTop, double bandBottom, double minRight,
                           std::optional<std::string>& found) {
    if (!element || found) return;
    // The window itself is the walk's root: its frame always reaches below the header band, and
    // testing it would end the walk before it starts.
    if (const auto frame = depth == 0 ? std::nullopt : ChatReaderSupport::finiteFrame(*element)) {
        const double midY = (frame->minY() + frame->size.height / 2);
        if (midY < bandTop || midY > bandBottom || frame->maxX() < minRight) return;
    }
    for (const auto& value : {element->stringValue(), element->title(), element->axDescription()}) {
        if (!value) continue;
        const auto trimmed = Text::trimmed(*value);
        if (telegramIsStatusLine(trimmed, 3)) {
            found = std::string(trimmed);
            return;
        }
    }
    if (depth >= telegramHeaderWalkDepth) return;
    for (const auto& child : element->children()) {
        telegramCollectStatus(child, depth + 1, bandTop, bandBottom, minRight, found);
        if (found) return;
    }
}

std::optional<std::int64_t> telegramDigitsValue(std::string_view text) {
    // Every decimal digit counts, whatever its script: the patterns accept them all.
    std::string digits;
    for (char32_t c : Text::scalars(text)) {
        if (!Text::isMember(Text::CharacterSet::decimalDigits, c)) continue;
        const int value = u_charDigitValue(static_cast<UChar32>(c));
        if (value >= 0 && value <= 9) digits += static_cast<char>('0' + value);
    }
    if (digits.empty()) return std::nullopt;
    return ChatReaderSupport::decimalValue(digits);
}

// The geometry of the header of one call.
struct TelegramHeaderGeometry {
    std::optional<Rect> windowFrame;
    double captureY = 0;
    double headerLeft = 0;
};

TelegramHeaderGeometry telegramHeaderGeometry(const veilo::AXSourceElementPtr& window, const Rect& inputFrame) {
    TelegramHeaderGeometry g;
    g.windowFrame = window ? ChatReaderSupport::finiteFrame(*window) : std::nullopt;
    const double headerBottom = TelegramContextProvider::findHeaderBottom(window, inputFrame);
    const double top = g.windowFrame ? g.windowFrame->minY() : 0.15 * inputFrame.minY();
    const double height = g.windowFrame ? g.windowFrame->size.height : inputFrame.minY();
    g.captureY = top < headerBottom ? headerBottom : top + 0.08 * height;
    const double frameLeft = g.windowFrame ? g.windowFrame->minX() : inputFrame.minX();
    g.headerLeft = std::max(frameLeft, inputFrame.minX() - 220);
    return g;
}

bool telegramIsStatusNoise(std::string_view part) {
    const std::string folded = Text::caseFolded(part);
    const auto& labels = TelegramPatterns::foldedStatusNoiseLabels();
    return std::any_of(labels.begin(), labels.end(), [&](const std::string& l) { return TelegramPatterns::foldedHasPrefix(folded, l); });
}

bool telegramTopicMatches(const veilo::AXSourceElementPtr& element, int depth, const std::string& chatName) {
    if (!element) return false;
    if (element->role() == "AXStaticText") {
        const auto identifier = element->identifier();
        const auto title = element->title();
        if (identifier && identifier->find("Dialogs") != std::string::npos && title) {
            const auto trimmed = Text::trimmed(*title);
            if (const auto match = TelegramPatterns::patterns().topicLabel.firstMatch(trimmed)) {
                std::string topic(Text::trimmed(trimmed.substr(match->bytes().end())));
                std::erase(topic, '\0');
                if (TelegramContextProvider::namesMatch(chatName, topic)) return true;
            }
        }
    }
    if (depth >= telegramTopicWalkDepth) return false;
    for (const auto& child : element->children())
        if (telegramTopicMatches(child, depth + 1, chatName)) return true;
    return false;
}

}  // namespace

// ---- Window reads shared by the paths

namespace TelegramWindow {

bool isLive(const Element& element) { return element && dynamic_cast<const veilo::LiveAXElement*>(element.get()) != nullptr; }

std::optional<std::uint32_t> windowNumber(const Element& window) {
    const auto* live = window ? dynamic_cast<const veilo::LiveAXElement*>(window.get()) : nullptr;
    if (!live) return std::nullopt;
    return veilo::AX::windowID(live->element());
}

std::optional<platform::Image> capture(Rect rect, std::uint32_t windowID) {
    auto image = veilo::LegacyWindowCapture::image(rect, platform::WindowListOption::includingWindow, windowID,
                                                   platform::WindowImageOption::bestResolution);
    if (!image) {
        if (auto desktop = platform::Desktop::current()) ScreenCaptureAccess::captureFailed(*desktop);
    }
    return image;
}

std::expected<std::vector<platform::TextObservation>, platform::TextRecognitionError> recognize(const platform::Image& image,
                                                                                                 platform::RecognitionLevel level) {
    platform::TextRecognitionRequest request;
    request.recognitionLevel = level;
    request.usesLanguageCorrection = false;
    ScreenRecognition::pinToCPUInVM(request);
    auto desktop = platform::Desktop::current();
    if (!desktop) return std::unexpected(platform::TextRecognitionError::engineUnavailable);
    return desktop->textRecognizer().recognize(image, request);
}

std::optional<std::string> headerTextForQtPath(const Element& window, const Rect& inputFrame) {
    if (isLive(window)) {
        const auto id = windowNumber(window);
        auto header = TelegramContextProvider::headerStatusText(window, inputFrame);
        if (!header) {
            if (!id) return std::nullopt;
            const auto g = telegramHeaderGeometry(window, inputFrame);
            header = TelegramContextProvider::ocrHeaderStatusText(g.headerLeft, g.windowFrame, inputFrame, g.captureY, id);
        }
        TelegramContextProvider::setHeaderCache({id, header});
        return header;
    }
    auto header = TelegramContextProvider::headerStatusText(window, inputFrame);
    if (header) TelegramContextProvider::setHeaderCache({std::nullopt, header});
    return header;
}

HeaderRead headerForCapturePath(const Element& window, const Rect& inputFrame) {
    const auto g = telegramHeaderGeometry(window, inputFrame);
    HeaderRead read;
    read.captureY = g.captureY;
    read.windowID = windowNumber(window);
    read.header = TelegramContextProvider::headerStatusText(window, inputFrame);
    if (!read.header) read.header = TelegramContextProvider::ocrHeaderStatusText(g.headerLeft, g.windowFrame, inputFrame, g.captureY, read.windowID);
    TelegramContextProvider::setHeaderCache({read.windowID, read.header});
    return read;
}

}  // namespace TelegramWindow

// ---- Header status

std::optional<std::string> TelegramContextProvider::headerStatusText(const Element& window, const Rect& inputFrame) {
    if (!window) return std::nullopt;
    const auto windowFrame = ChatReaderSupport::finiteFrame(*window);
    const double bandTop = windowFrame ? windowFrame->minY() : 0;
    const double bandBottom = 0.35 * inputFrame.minY();
    const double minRight = inputFrame.minX() - 160;
    std::optional<std::string> found;
    telegramCollectStatus(window, 0, bandTop, bandBottom, minRight, found);
    return found;
}

double TelegramContextProvider::findHeaderBottom(const Element& window, const Rect& inputFrame) {
    if (!window) return 0;
    std::optional<double> bottom;
    for (const auto& child : window->children()) {
        if (!ChatReaderSupport::isOneOf(child->role(), {"AXButton", "AXMenuButton"})) continue;
        const auto frame = ChatReaderSupport::finiteFrame(*child);
        if (!frame) continue;
        const double midX = (frame->minX() + frame->size.width / 2);
        if (midX < inputFrame.minX() || midX > inputFrame.maxX() || !((frame->minY() + frame->size.height / 2) < 0.5 * inputFrame.minY())) continue;
        bottom = std::max(bottom.value_or(frame->maxY()), frame->maxY());
    }
    if (!bottom || *bottom <= 0) return 0;
    return *bottom + 5;
}

std::optional<std::string> TelegramContextProvider::ocrHeaderStatusText(double headerLeft, const std::optional<Rect>& windowFrame,
                                                                        const Rect& inputFrame, double headerBottom,
                                                                        std::optional<std::uint32_t> windowID) {
    const double right = windowFrame ? windowFrame->maxX() : inputFrame.maxX();
    const double stripTop = windowFrame ? windowFrame->minY() : 0;
    const Rect rect = Rect::make(headerLeft, stripTop, right - headerLeft, std::clamp(headerBottom - stripTop, 40.0, 120.0));
    if (!(rect.size.width > 80) || !(rect.size.height > 30) || !windowID) return std::nullopt;
    const auto image = TelegramWindow::capture(rect, *windowID);
    if (!image) return std::nullopt;
    const auto observations = TelegramWindow::recognize(*image, platform::RecognitionLevel::accurate);
    if (!observations) {
        log().log("telegram header OCR failed %{public}s", std::string(platform::describe(observations.error())));
        return std::nullopt;
    }
    std::vector<std::string> candidates;
    for (const auto& observation : *observations) {
        const auto best = observation.topCandidates(1);
        if (best.empty()) continue;
        const auto text = Text::trimmed(best.front().string);
        if (text.empty()) continue;
        candidates.emplace_back(text);
        if (telegramIsStatusLine(text, 3)) return std::string(text);
    }
    if (!candidates.empty()) log().log("telegram header OCR candidates: %{public}s", Text::joined(candidates, " | "));
    return std::nullopt;
}

std::optional<std::int64_t> TelegramContextProvider::telegramCountBeforeStatusWord(std::string_view text) {
    const auto& p = TelegramPatterns::patterns();
    const auto match = p.countBeforeStatusWord.firstMatch(text);
    if (!match) return std::nullopt;
    const std::string m = p.trailingStatusWord.replacingAll(match->text(), "");
    if (m.find_first_of("Mm") != std::string::npos) return 1'000'000;
    if (m.find_first_of("Kk") != std::string::npos) return 1'000;
    std::size_t end = 0;
    while (end < m.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(m, end, &length);
        if (length == 0) break;
        if (!(Text::isMember(Text::CharacterSet::decimalDigits, c) || Text::isMember(Text::CharacterSet::whitespaces, c) || c == U',' ||
              c == U'.'))
            break;
        end += length;
    }
    return telegramDigitsValue(std::string_view(m).substr(0, end));
}

std::optional<std::int64_t> TelegramContextProvider::leadingTelegramCount(std::string_view text) {
    const auto match = TelegramPatterns::patterns().leadingCount.firstMatch(text);
    if (!match) return std::nullopt;
    return telegramDigitsValue(match->text());
}

bool TelegramContextProvider::isGroupOrChannelHeaderText(std::string_view text) { return telegramIsStatusLine(Text::trimmed(text), 3); }

bool TelegramContextProvider::isGroupOrChannel(const std::optional<std::string>& windowTitle, const std::optional<std::string>& headerText) {
    if (headerText && isGroupOrChannelHeaderText(*headerText)) return true;
    if (!windowTitle) return false;
    const auto t = Text::trimmed(*windowTitle);
    if (const auto count = leadingTelegramCount(t)) return *count > 2;
    const std::string open = Text::toUTF8(telegramIsolateOpen);
    if (const auto at = t.find(open); at != std::string_view::npos) {
        const auto before = Text::trimmed(t.substr(0, at));
        if (!before.empty()) {
            const auto count = leadingTelegramCount(before);
            return count && *count > 2;
        }
    }
    return false;
}

std::optional<std::string> TelegramContextProvider::extractChatNameFromTitle(const std::optional<std::string>& title) {
    if (!title) return std::nullopt;
    const auto open = title->find(Text::toUTF8(telegramIsolateOpen));
    const auto close = title->find(Text::toUTF8(telegramIsolateClose));
    if (open == std::string::npos || close == std::string::npos || open >= close) return std::nullopt;
    const std::size_t from = open + Text::toUTF8(telegramIsolateOpen).size();
    const auto name = Text::trimmed(std::string_view(*title).substr(from, close - from));
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> TelegramContextProvider::extractChatNameFromHeaderText(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    const auto& p = TelegramPatterns::patterns();
    for (auto raw : Text::components(*header, "|")) {
        const auto part = Text::trimmed(raw);
        if (part.empty() || Text::graphemeCount(part) < 3) continue;
        if (telegramIsStatusLine(part, 3)) continue;
        if (p.presenceWord.containsMatch(part)) continue;
        if (Text::graphemeCount(part) <= 34 && telegramIsStatusNoise(part)) continue;
        if (p.countOnly.containsMatch(part)) continue;
        if (part == "embers" || part == "mbers" || part == "members") continue;
        bool letter = false;
        Text::forEachGrapheme(part, [&](std::string_view g, std::size_t) { return !(letter = Text::isLetter(g)); });
        if (!letter) continue;
        return std::string(part);
    }
    return std::nullopt;
}

bool TelegramContextProvider::isQtForumTopicPane(const Element& window) {
    if (!window) return false;
    const auto chatName = extractChatNameFromTitle(window->title());
    if (!chatName) return false;
    return telegramTopicMatches(window, 0, *chatName);
}

std::optional<bool> TelegramContextProvider::isGroupChat(const Element& window, const Element&, const Rect& inputFrame) const {
    if (isQtForumTopicPane(window)) return true;
    auto header = headerStatusText(window, inputFrame);
    if (!header) {
        const auto cache = headerCache();
        if (cache.windowNumber || cache.headerText) {
            if (cache.windowNumber == TelegramWindow::windowNumber(window)) header = cache.headerText;
        }
    }
    return isGroupOrChannel(window ? window->title() : std::nullopt, header);
}

}  // namespace marlow::context
