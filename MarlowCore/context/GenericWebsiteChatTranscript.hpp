#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Veilo/AXSourceElement.hpp"
#include "platform/desktop/Geometry.hpp"

namespace marlow::context {

// Reads the chat-like region of any web page above the focused field into turns, telling the
// user's turns from everyone else's by geometry alone: a body in the right-hand column is the
// user's. Finding nothing is the normal outcome on most pages. Every walk is bounded.
namespace GenericWebsiteChatTranscript {

using Element = veilo::AXSourceElementPtr;

struct Turn {
    std::string body;  // whitespace-collapsed, never empty
    platform::Rect frame;
    bool isRight = false;
    bool operator==(const Turn&) const = default;
};

struct Result {
    std::vector<Turn> turns;  // top to bottom, 2 to 20
    // The pipe transcript of the last 12 turns: "[USER]" for right-hand turns, "[OTHER]" for the
    // rest, each body cut to 600 characters.
    std::string context() const;
};

// A text with the frame it was read from.
struct TextItem {
    std::string body;
    platform::Rect frame;
    bool operator==(const TextItem&) const = default;
};

std::optional<Result> read(const Element& focused);
std::optional<Result> readRows(const Element& panel, const platform::Rect& panelFrame, const platform::Rect& input);
std::optional<TextItem> messageBody(const Element& row, bool imageBackedLog);
std::vector<TextItem> textAreas(const Element& element);
std::vector<TextItem> namedImages(const Element& element);
std::optional<TextItem> soleTextRegion(const Element& element);
std::vector<TextItem> staticTexts(const Element& element);
std::optional<TextItem> joinedText(const Element& element);
// Whitespace runs (line breaks included) collapsed to single spaces, none at either end.
std::string clean(std::string_view text);

}  // namespace GenericWebsiteChatTranscript

}  // namespace marlow::context
