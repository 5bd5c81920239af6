#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Font.hpp"
#include "platform/desktop/Geometry.hpp"

namespace veilo {

// The overlay's pure frame and caret rules. Every rectangle is in accessibility screen
// coordinates (points, origin at the top left of the primary screen, y downwards), so "below"
// means a larger y. Callers convert to window coordinates only when they set a frame.
namespace GhostGeometry {

// One entry of the on-screen window list as the obstruction search needs it.
struct WindowInfo {
    std::uint32_t id = 0;
    std::int32_t pid = 0;
    int layer = 0;
    platform::Rect bounds;
    bool operator==(const WindowInfo&) const = default;
};

// --- popup and coachmark placement ---

platform::Rect candidatePopupFrame(platform::Rect caretRect, platform::Size contentSize, double caretAnchorOffsetX,
                                   platform::Rect screenAXFrame, std::optional<platform::Rect> obstructionAX, double gap,
                                   double margin);
// Keeps a resized popup's top-left corner, clamped into the screen.
platform::Rect resizedCandidatePopupFrame(platform::Rect previousFrameAX, platform::Size contentSize,
                                          platform::Rect screenAXFrame, double margin);
// To the right of the anchor, centred on it vertically.
platform::Rect coachmarkFrame(platform::Rect anchorRect, platform::Size contentSize, platform::Rect screenAXFrame, double gap,
                              double margin);
// How far left of the caret the popup starts: at the field's left edge for a correction that is
// not anchored at the caret, else so that the ghost text starts at the caret.
double candidateAnchorOffsetX(bool correction, bool anchorCorrectionAtCaret, double caretX, double bandLeft, double hInset,
                              double ghostStartX);
// The region of the host's small windows (pickers, completion lists) over the caret; none when
// nothing obstructs.
std::optional<platform::Rect> suggestionObstruction(const std::vector<WindowInfo>& windows, std::int32_t hostPID,
                                                    std::uint32_t selfWindowID, platform::Rect caretAX, double popupHeight,
                                                    double caretBand, double heightCeilingMultiple, double shadowInset);
bool correctionAnchorsAtCaret(double hostFontPointSize, double largeFontThreshold, bool wideDocument, bool fieldFrameUnknown);

// --- caret repair ---

std::optional<platform::Rect> anchorEmptyRange(std::optional<platform::Rect> emptyRangeRect,
                                               std::optional<platform::Rect> precedingCharRect,
                                               std::optional<platform::Rect> fieldFrame);
std::optional<platform::Rect> anchorAfterNewline(std::optional<platform::Rect> emptyRangeRect,
                                                 std::optional<platform::Rect> precedingNewlineRect,
                                                 std::optional<platform::Rect> nextCharRect);
// A single-line field that reports its caret above itself: centred vertically in the field.
platform::Rect correctCaretAboveField(platform::Rect caretRect, platform::Rect fieldFrame);
// A flat sliver reported left or right of the field: moved onto the field's edge, field-tall.
platform::Rect correctCaretColumnOutsideField(platform::Rect caretRect, platform::Rect fieldFrame);

// --- caret synthesis from text and font ---

// A caret of width 0 and the font's natural line height after `beforeCaret`, laid out in the
// field as the host would (4 pt left inset, 8 pt of width unused).
platform::Rect synthesizeCaretRect(platform::Rect inputFrame, std::string_view beforeCaret, const platform::Font& font,
                                   std::optional<double> lineHeightOverride, bool normalizeNBSP);
// Greedy word wrapping at maxWidth: trailing spaces stay with their word, a word wider than the
// row is broken into character chunks.
std::vector<std::string> wrappedRows(std::string_view text, double maxWidth, const platform::Font& font, bool normalizeNBSP);

platform::Rect calibratedCaretRect(platform::Rect estimate, bool caretIsBogus, bool pixelResolved, double dx, double dy,
                                   double cursorWidth, double detectedHeight);

// --- which screen-based caret search the renderer runs ---

bool shouldResolveEndOfTextCaretFromPixels(bool showingPlaceholder, platform::Range caretRange, std::int64_t draftLength,
                                           bool hasOCRCaret);
bool shouldResolveBogusCaretFromBlinkDiff(bool showingPlaceholder, platform::Range caretRange, std::int64_t draftLength,
                                          bool hasOCRCaret);
bool withholdPopupForPixelCaret(bool isLoadingLabel, bool hostPaintsLoadingAtSynth);
bool caretNeedsPixelCalibration(bool caretIsBogus, bool pixelResolved);

}  // namespace GhostGeometry

}  // namespace veilo
