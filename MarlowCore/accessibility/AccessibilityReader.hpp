#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Veilo/AX.hpp"
#include "MarlowCore/profiles/AppBehaviorProfile.hpp"
#include "MarlowCore/accessibility/CaretRead.hpp"
#include "MarlowCore/context/ScreenRecognition.hpp"
#include "Veilo/AXSourceElement.hpp"
#include "platform/desktop/TextRecognition.hpp"

namespace marlow::context {
class AppContextProvider;
}  // namespace marlow::context

namespace marlow::accessibility {

// Stateless readers of the focused field and the window around it. They run on the caller's
// thread (the main thread in the app) and ask the system afresh on every call.
namespace AccessibilityReader {

// --- Which application and page the user is in ---

// The frontmost application's bundle identifier; absent without one or without an identifier.
std::optional<std::string> activeBundleID();
// The frontmost application's bundle location (a file URL).
std::optional<std::string> activeBundleURL();
// The profile of the frontmost application and of the page that holds the focused field.
profiles::AppBehaviorProfile activeProfile();
// The profile for an application and its focused element (live or recorded). Outside browsers the
// element is not read.
profiles::AppBehaviorProfile profile(std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL,
                           const veilo::AXSourceElementPtr& focused);
// The web host of the page that holds the element: the nearest web area's host, else the element's own.
std::optional<std::string> browserHostForRouting(const veilo::AXSourceElementPtr& focused);
// The same, only in a browser.
std::optional<std::string> browserHostForRouting(std::optional<std::string_view> bundleID, const veilo::AXSourceElementPtr& focused);
// A canvas-drawn document: a scroll area with no value and no readable selection.
bool isCanvasDocument(const veilo::AX::Element& focused);

// Asks the frontmost application for its full accessibility tree when its profile wants that.
void enableEnhancedAXIfNeeded();

// --- Readers over any element of the interface (live or recorded) ---

// A text-recognition step: the text recognised in a screen rectangle ("" for none).
using TextRecognitionStep = std::function<std::string(platform::Rect)>;
// Receives an identity a reader learned: the user's handle, then the identity scope.
using IdentityRecorder = std::function<void(std::optional<std::string>, std::optional<std::string>)>;

// --- Visible window text ---

// Where the window-text ladder finds the context reader of a field and an application's profile.
// `registryLookup()` asks the context registry; tests hand in a reader of their own.
struct ContextLookup {
    std::function<const context::AppContextProvider*(std::optional<std::string_view> bundleID,
                                                     std::optional<std::string_view> bundleURL,
                                                     std::optional<std::string_view> host,
                                                     std::optional<std::string_view> windowTitle)>
        provider;
    // The profile of a bundle identifier alone.
    std::function<profiles::AppBehaviorProfile(std::optional<std::string_view> bundleID)> profile;
};
const ContextLookup& registryLookup();

// The text the user sees around the focused field of the frontmost application: the document
// itself, a context reader's transcript, the page around a web form, the text above the field, or
// recognised screen text. "" when there is none.
std::string getVisibleWindowText();
// The same ladder over any window and focused element (live or recorded), with the recognition
// steps and the identity recorder given.
std::string visibleWindowText(const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& focused, std::string_view appName,
                              std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL,
                              const TextRecognitionStep& ocr, const std::optional<TextRecognitionStep>& genericWebsiteOCR,
                              const IdentityRecorder& learnIdentity);
std::string visibleWindowText(const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& focused, std::string_view appName,
                              std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL,
                              const TextRecognitionStep& ocr, const std::optional<TextRecognitionStep>& genericWebsiteOCR,
                              const IdentityRecorder& learnIdentity, const ContextLookup& lookup);

// Whether the conversation is scrolled away from its latest message; absent when unknown.
std::optional<bool> isScrolledAwayFromLatest(const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& focused,
                                             std::optional<std::string_view> bundleID);
// The same for the frontmost application's focused window; absent when that is this process.
std::optional<bool> isScrolledAwayFromLatest();
// --- Document-style fields and whole-subtree text ---

using RoleSet = std::set<std::string, std::less<>>;
// Interface chrome and the containers of tables, outlines, lists and column browsers.
const RoleSet& skippedRoles();
// `skippedRoles` without the four containers, for readers that want table and list content.
const RoleSet& columnSkippedRoles();
// A long document editor: taller than 2,000 pt, or more than 80% of its window's height.
bool isDocumentStyle(const veilo::AXSourceElementPtr& focused, const veilo::AXSourceElementPtr& window);
// Depth-first dump of a subtree's texts into `into`, one line per new text (at most 50 levels and
// about 100,000 characters).
void extractAllText(const veilo::AXSourceElementPtr& element, std::string& into, std::set<std::string>& seen, const RoleSet& skip,
                    int depth = 0);
// Appends one trimmed text as a line unless it is empty, a lone U+FFFC or already seen (seen
// texts compare by canonical equivalence; the set holds their composed form).
void append(std::string_view text, std::string& into, std::set<std::string>& seen);
// The text without control and format characters other than white space and line breaks.
std::string stripControlChars(std::string_view text);

// --- The geometric conversation walk ---

// A text and the top edge of the element that carried it.
struct Fragment {
    double y = 0;
    std::string text;
    bool operator==(const Fragment&) const = default;
};
// A closed range of screen x coordinates.
struct XRange {
    double lower = 0;
    double upper = 0;
};
// The texts of more than 40 characters one walk has taken, compared by canonical equivalence.
using SeenTexts = std::unordered_set<std::string>;

// Buttons and images: their children are not visited.
const RoleSet& leafRoles();
// A web page's controls, left out with their subtrees when only content is wanted.
const RoleSet& genericWebsiteControlRoles();

// The nearest of the focused element's 40 nearest ancestors that reaches at least one field height
// above the field and is at least three field heights tall; none without one.
veilo::AXSourceElementPtr chatPanelRoot(const veilo::AXSourceElementPtr& focused, const platform::Rect& inputFrame);
// The texts of the subtree that lie within the x range with tops in [belowY, aboveY), top to
// bottom, joined with line feeds; the last 5,000 characters of a longer walk.
std::string extractOrderedColumnText(const veilo::AXSourceElementPtr& root, XRange xRange, double aboveY, double belowY,
                                     bool ignoringRootValue, bool contentOnly, const veilo::AXSourceElementPtr& excluding);
// The recursive collector behind the walk.
void collectOrderedText(const veilo::AXSourceElementPtr& element, std::vector<Fragment>& fragments, SeenTexts& seen, XRange xRange,
                        double yLimit, double yFloor, bool ignoringRootValue, bool contentOnly, const veilo::AXSourceElementPtr& skip,
                        int depth);
// Adds one trimmed text at y, unless it is empty, a lone U+FFFC, or a longer text already taken.
void appendFragment(const std::optional<std::string>& text, double y, std::vector<Fragment>& fragments, SeenTexts& seen);

// --- Generic web pages ---

// The outermost web area among the element and its 39 nearest ancestors; none without one.
veilo::AXSourceElementPtr webContentArea(const veilo::AXSourceElementPtr& element);
// The context of a page no reader knows: its chat transcript when it looks like a chat, else the
// text just above and just below the field in its column (recognised from the screen where the
// page exposes none).
std::string genericWebsiteContext(const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& focused,
                                  const platform::Rect& inputFrame, const TextRecognitionStep& ocr);

// --- Screen text recognition ---

// The text recognised in a screen rectangle, one line per recognised line, top to bottom; "" on
// any failure. `includingWindow` reads only that window; else `belowWindow` reads what lies below
// it; else everything on screen.
std::string ocrScreenRegion(platform::Rect rect, bool accurate, std::uint32_t belowWindow, std::uint32_t includingWindow);
// A recognition step over a capture of the window alone (fast mode); "" when the window has no number.
TextRecognitionStep windowOnlyRecognition(const veilo::AX::Element& window);
// The recognition settings of this machine and the last raw extraction, shared with the context
// readers that recognise text themselves.
using context::ScreenRecognition::isVirtualMachine;
using context::ScreenRecognition::isVirtualMachineModel;
using context::ScreenRecognition::lastRawExtraction;
using context::ScreenRecognition::pinToCPUInVM;
using context::ScreenRecognition::setLastRawExtraction;

// --- Caret anchor by text recognition ---

// A caret (width 0, the line's height) at the right end of the lowest line of text recognised in
// the field's rectangle (accessibility coordinates), captured below `excludingWindow` so the
// overlay is not read back; absent when the rectangle is 10 pt or less either way, nothing is
// captured or recognised, or the line is too flat. Synchronous.
std::optional<platform::Rect> ocrCaretAnchor(platform::Rect rect, std::uint32_t excludingWindow);

// --- The focused field's text ---

// The text of the focused field of the frontmost application through a ladder of strategies;
// "" when none finds text.
std::string getActiveInputText();
// The normaliser every reader ends with: U+FEFF and U+FFFC removed, trimmed, line breaks made line
// feeds, at most two line feeds in a row.
std::string cleanup(std::string_view text);
// The clean-up of the answer of a reader that decides who speaks, whose exact markers the reader
// wrote: `cleanup` after every line whose sender would only read as "[USER]", "[OTHER]" or a
// marker name once invisible characters are gone, or only looks like one, has been given the
// neutral form, so removing them cannot forge a marker.
std::string windowTextCleanup(std::string_view text);
// The clean-up of window text in which no reader decided who speaks (a walked column, recognised
// text, a page's or a document's own text, the answer of a document or page reader): `cleanup`
// after every line whose sender reads as
// "[USER]", "[OTHER]" or a marker name, written exactly so or disguised, has been given the
// neutral form. Only a reader's own speaker decision yields a marker.
std::string unattributedTextCleanup(std::string_view text);
// The whole text of a document-style focused element (its value, else its subtree's text).
std::string focusedDocumentText(const veilo::AXSourceElementPtr& focused, bool includeContainers);
// Rungs of the ladder over live elements; each "" when it finds nothing.
std::string webAreaText(const veilo::AX::Element& element);
std::string findFirstValue(const veilo::AX::Element& element, int depth = 0);
std::string findEditableInWebArea(const veilo::AX::Element& element, int depth = 0);
std::string ocrDraftFallback(const veilo::AX::Element& element);
// The value without the page's own inline completion after the caret, where the profile asks.
std::string withoutInlineHostSuggestion(std::string value, const veilo::AX::Element& focused);

// --- Placeholders ---

// Whether the focused field shows only its placeholder or decoration.
bool isShowingPlaceholder(const veilo::AX::Element& focused);
// The decision over an already-read value; `blankTrailingBlock` is asked at most once.
bool isPlaceholderValue(std::string_view value, std::optional<std::string_view> placeholder, std::optional<std::string_view> description,
                        const profiles::PlaceholderRules& rules, const std::function<bool()>& blankTrailingBlock);
// Whether the element's last child block (four levels deep) holds only white space.
bool hasBlankTrailingBlock(const veilo::AXSourceElementPtr& element);

// --- The caret split ---

// Reads the element's text for a UTF-16 range; absent when it cannot.
using RangeReader = std::function<std::optional<std::string>(platform::Range)>;

// The text before and after the caret of the frontmost application's focused field.
CaretRead caretSplit();
// The text before and after the caret of a focused element.
CaretRead caretSplit(const veilo::AXSourceElementPtr& focused, const veilo::AXSourceElementPtr& window, std::string_view appName,
                     std::optional<std::string_view> bundleID, std::optional<std::string_view> host);
// The same with the profile given instead of composed (the profile decides every repair).
CaretRead caretSplit(const veilo::AXSourceElementPtr& focused, const veilo::AXSourceElementPtr& window,
                     std::optional<std::string_view> bundleID, std::optional<std::string_view> host,
                     const profiles::AppBehaviorProfile& profile);
// The caret operations; texts are indexed in UTF-16 units.
std::int64_t diffTrackerAXFallback(std::int64_t rawCaret, std::string_view text, const profiles::CaretProfile& caret,
                                   const RangeReader& readString);
std::int64_t caretForwardAcrossPadWhitespace(std::int64_t caret, std::int64_t rawCaret, std::string_view text, bool enabled);
std::int64_t caretIndexExcludingNewlines(std::int64_t caret, std::string_view text);
std::int64_t caretBlockStartSnap(std::int64_t caret, std::string_view text, bool enabled);
std::int64_t caretForwardAcrossPadWhitespace(std::int64_t caret, std::int64_t rawCaret, std::u16string_view text, bool enabled);
std::int64_t caretIndexExcludingNewlines(std::int64_t caret, std::u16string_view text);
std::int64_t caretBlockStartSnap(std::int64_t caret, std::u16string_view text, bool enabled);

// --- Canvas documents ---

inline constexpr std::string_view googleDocsCaretDOMIdentifier = "kix-current-user-cursor-caret";
// The frame of the element that draws the user's caret (at most 6,000 elements examined).
std::optional<platform::Rect> googleDocsCaretRect(const veilo::AXSourceElementPtr& focused);
std::optional<platform::Rect> googleDocsCaretRectLive();
// The first pop-up button in the focused window whose value names an installed font.
std::optional<std::string> canvasDocFontName();

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
