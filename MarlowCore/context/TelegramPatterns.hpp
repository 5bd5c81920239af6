#pragma once
#include <expected>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Regex.hpp"

// The compiled patterns and derived word sets of the Telegram reader, shared by its files and
// built once per process on first use.
namespace marlow::context::TelegramPatterns {

struct Set {
    // Line classifiers.
    platform::Regex timestampLeadingMarks;
    platform::Regex timeOfDay;
    platform::Regex editedTime;
    platform::Regex ticksTime;
    platform::Regex euroTime;
    platform::Regex recognisedTime;
    platform::Regex changedGroup;
    platform::Regex pinnedBy;
    platform::Regex numericDate;
    platform::Regex allDigits;
    platform::Regex memberCountNoise;
    platform::Regex onlineCount;
    platform::Regex cutMessageTail;
    platform::Regex viewCountAndTime;
    platform::Regex viewCount;
    platform::Regex shareArrows;
    platform::Regex dashLetter;
    platform::Regex trailingViewCountAndTime;
    platform::Regex trailingTimeWithTicks;
    platform::Regex trailingRecognisedTime;
    // Message assembly.
    platform::Regex spaceRuns;
    platform::Regex trailingSenderMarks;
    platform::Regex startsWithTime;
    platform::Regex startsWithMemberCount;
    // Header.
    platform::Regex status;
    platform::Regex countBeforeStatusWord;
    platform::Regex trailingStatusWord;
    platform::Regex leadingCount;
    platform::Regex presenceWord;
    platform::Regex countOnly;
    platform::Regex topicLabel;

    std::vector<const platform::Regex*> all() const;
};

const Set& patterns();

// Month names case-folded, for comparisons ignoring case.
const std::set<std::string, std::less<>>& foldedMonthNames();
// Presence labels case-folded, for prefix tests ignoring case.
const std::vector<std::string>& foldedStatusNoiseLabels();
// The service-line phrases lower-cased in a locale (cached for the last locale asked).
std::shared_ptr<const std::vector<std::string>> loweredSystemMessagePatterns(std::string_view localeID);

// Whether `folded` (already folded) starts with `foldedPrefix` at a grapheme boundary.
bool foldedHasPrefix(std::string_view folded, std::string_view foldedPrefix);
// Every run of two or more spaces made one.
std::string collapsedSpaces(std::string_view text);

}  // namespace marlow::context::TelegramPatterns

#include <cstdint>
#include <optional>

#include "Veilo/AXSourceElement.hpp"
#include "platform/desktop/Geometry.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/desktop/TextRecognition.hpp"

// The window reads the Telegram reader's paths share.
namespace marlow::context::TelegramWindow {

using Element = veilo::AXSourceElementPtr;

// The window number of a live window (guarded); none for a recorded window or on failure.
std::optional<std::uint32_t> windowNumber(const Element& window);
// Whether the element is a live element of the accessibility layer.
bool isLive(const Element& element);

// The window's image of a rectangle; none without an image, after the screen-capture denial hook
// has had its say.
std::optional<platform::Image> capture(platform::Rect rect, std::uint32_t windowID);
// One recognition of the image, language correction off, kept on the CPU in a virtual machine.
std::expected<std::vector<platform::TextObservation>, platform::TextRecognitionError> recognize(const platform::Image& image,
                                                                                                 platform::RecognitionLevel level);

// What the header lookup of the capture path yields.
struct HeaderRead {
    double captureY = 0;
    std::optional<std::uint32_t> windowID;
    std::optional<std::string> header;
};
// The header lookups of the two paths; both write the header cache as their path does.
std::optional<std::string> headerTextForQtPath(const Element& window, const platform::Rect& inputFrame);
HeaderRead headerForCapturePath(const Element& window, const platform::Rect& inputFrame);

// The capture path of the reader: a transcript, or "" when nothing could be read.
std::string readByCapture(const Element& window, const platform::Rect& inputFrame);

}  // namespace marlow::context::TelegramWindow
