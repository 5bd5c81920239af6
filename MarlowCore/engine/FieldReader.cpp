/*
 * Reads the focused field and the frontmost application through two sources: an element source,
 * and the live desktop. The base class builds the window title, profile and caret split out of
 * small virtual reads, so a subclass changes the result by overriding those reads. Caret splitting
 * first takes the frontmost bundle ID and the focused element, then the browser host, which
 * selects the profile; an editable web area is read through its text and caret, and other fields
 * go to the accessibility reader. No result is cached here, so two calls can see different focus.
 */
#include "MarlowCore/engine/FieldReader.hpp"

#include <algorithm>

#include "MarlowCore/accessibility/AXSource.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/foundation/Text.hpp"
#include "MarlowCore/accessibility/InputFieldClassifier.hpp"
#include "MarlowCore/SharedInstance.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"

namespace marlow::engine {

namespace Text = platform::Text;

namespace {
// Counted in graphemes, not UTF-16 units, so the cut never splits an emoji: a flag of four UTF-16
// units uses up one of the 600.
constexpr std::size_t maxAfterCharacters = 600;
}

std::optional<std::string> FieldReader::windowTitle(const veilo::AXSourceElementPtr& focused) {
    if (!focused) return std::nullopt;
    auto window = focused->window();
    return window ? window->title() : std::nullopt;
}

// The element is fetched once and handed to the host lookup. A null element is passed on too: the
// host is then absent and the bundle ID alone selects the profile.
profiles::AppBehaviorProfile FieldReader::activeProfile() {
    auto focused = focusedElement();
    const auto bundleID = frontmostBundleID();
    return context::AppContextRegistry::profile(bundleID, browserHost(focused));
}

bool FieldReader::draftIsAutoMention(std::string_view draft, const veilo::AXSourceElementPtr& focused,
                                     std::optional<std::string_view> host, std::optional<std::string_view> windowTitle) {
    return context::AppContextRegistry::draftIsAutoMention(draft, std::nullopt, host, windowTitle, focused);
}

// The checks run left to right: a null element gives false, and settability is asked only once the
// role matches.
bool FieldReader::isEditableWebArea(const veilo::AXSourceElementPtr& element) {
    return element && element->role() == "AXWebArea" && element->isValueSettable();
}

accessibility::CaretRead FieldReader::caretSplit() {
    accessibility::CaretRead read;
    read.bundleID = frontmostBundleID();
    auto focused = focusedElement();
    // The early return still carries the bundle ID set above, so a caller can tell the application
    // even with no text.
    if (!focused || isShowingPlaceholder(focused)) return read;
    read.host = browserHost(focused);
    if (isEditableWebArea(focused)) {
        // Built from the bundle ID and host already in hand; activeProfile() would read the focus
        // again and could answer for a different element.
        const auto profile = context::AppContextRegistry::profile(read.bundleID, read.host);
        if (auto web = webAreaTextAndCaret(focused, profile.caret.webAreaCaretInTextSpace)) {
            // The caret counts the removed characters that stand before it; take them off too.
            const Text::UTF16Index index(web->text);
            // Slicing needs an offset inside the text: with 10 units, a caret of -1 becomes 0 and
            // one of 12 becomes 10.
            const auto caret = std::size_t(std::clamp<std::int64_t>(web->caret, 0, std::int64_t(index.utf16Length())));
            // Splitting before the removal keeps the caret in place without arithmetic: for "a",
            // U+FEFF, "b", "c" and caret 3, the halves become "ab" and "c".
            std::string before(index.slice16(0, caret));
            std::string after(index.slice16(caret, index.utf16Length()));
            for (auto* part : {&before, &after}) {
                *part = Text::replacingOccurrences(*part, "\uFEFF", "");
                *part = Text::replacingOccurrences(*part, "\uFFFC", "");
            }
            read.before = std::move(before);
            // Cut after the removal, so stripped characters don't use up the limit.
            read.after = std::string(Text::prefixGraphemes(after, maxAfterCharacters));
            return read;
        }
    }
    // Also reached when an editable web area gave no text. The assignment replaces the whole read,
    // so the bundle ID and host are passed in as arguments.
    auto window = focused->window();
    read = accessibility::AccessibilityReader::caretSplit(focused, window, frontmostAppName(), read.bundleID, read.host);
    read.after = std::string(Text::prefixGraphemes(read.after, maxAfterCharacters));
    return read;
}

veilo::AXSourceElementPtr AXSourceFieldReader::focusedElement() { return source_.systemWideFocusedElement(); }
std::string AXSourceFieldReader::frontmostAppName() { return source_.activeAppName(); }
std::optional<std::string> AXSourceFieldReader::frontmostBundleID() { return source_.activeBundleID(); }

std::optional<std::string> AXSourceFieldReader::browserHost(const veilo::AXSourceElementPtr& focused) {
    const auto bundleID = frontmostBundleID();
    // Outside a browser the page lookup is skipped altogether.
    if (!focused || !context::AppContextRegistry::appIsBrowser(bundleID)) return std::nullopt;
    return accessibility::AccessibilityReader::browserHostForRouting(focused);
}

std::optional<FieldReader::WebAreaText> AXSourceFieldReader::webAreaTextAndCaret(const veilo::AXSourceElementPtr& element,
                                                                                 bool caretInTextSpace) {
    // Only a live element has the handle this read needs; for another kind, or null, the answer is
    // absent and caretSplit() takes its general path.
    auto live = std::dynamic_pointer_cast<const veilo::LiveAXElement>(element);
    if (!live) return std::nullopt;
    auto read = veilo::AX::webAreaTextAndCaret(live->element(), caretInTextSpace);
    if (!read) return std::nullopt;
    return WebAreaText{std::move(read->text), read->caret};
}

// ---------------------------------------------------------------------------------------------
// The live reader

LiveFieldReader::LiveFieldReader(std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<context::CodaCaretTracker> caretTracker)
    : desktop_(requireDependency(std::move(desktop), "LiveFieldReader", "desktop")),
      caretTracker_(requireDependency(std::move(caretTracker), "LiveFieldReader", "caret tracker")) {}

veilo::AXSourceElementPtr LiveFieldReader::focusedElement() {
    auto focused = veilo::AX::systemWideFocusedElement();
    return focused ? veilo::liveAXElement(*focused) : nullptr;
}

std::string LiveFieldReader::frontmostAppName() {
    auto front = desktop_->workspace().frontmostApplication();
    // An application without a localized name gives the same empty string as no frontmost
    // application.
    return front ? front->localizedName.value_or("") : "";
}

std::optional<std::string> LiveFieldReader::frontmostBundleID() {
    auto front = desktop_->workspace().frontmostApplication();
    return front ? front->bundleIdentifier : std::nullopt;
}

// The routing host: the page of the nearest web area, in browsers only.
std::optional<std::string> LiveFieldReader::browserHost(const veilo::AXSourceElementPtr& focused) {
    if (!focused) return std::nullopt;
    const auto bundleID = frontmostBundleID();
    // The view points into the local bundleID, which must therefore outlive the call.
    return accessibility::AccessibilityReader::browserHostForRouting(bundleID ? std::optional<std::string_view>(*bundleID) : std::nullopt, focused);
}

// Bypasses the base version, so this reader's own focusedElement() and browserHost() play no part
// in the profile.
profiles::AppBehaviorProfile LiveFieldReader::activeProfile() { return accessibility::AccessibilityReader::activeProfile(); }

std::optional<FieldReader::WebAreaText> LiveFieldReader::webAreaTextAndCaret(const veilo::AXSourceElementPtr& element,
                                                                             bool caretInTextSpace) {
    // A raw pointer is enough, since the caller's shared pointer keeps the element alive during
    // the call; casting null yields null.
    const auto* live = dynamic_cast<const veilo::LiveAXElement*>(element.get());
    if (!live) return std::nullopt;
    auto read = veilo::AX::webAreaTextAndCaret(live->element(), caretInTextSpace);
    if (!read) return std::nullopt;
    return WebAreaText{std::move(read->text), read->caret};
}

bool LiveFieldReader::permitsWebsiteCompletion(const veilo::AXSourceElementPtr& element, bool editableWebArea) {
    namespace IFC = accessibility::InputFieldClassifier;
    return IFC::permitsWebsiteCompletion(IFC::FieldSignals::read(element), editableWebArea);
}

bool LiveFieldReader::isShowingPlaceholder(const veilo::AXSourceElementPtr& element) {
    // A null or non-live element counts as not showing a placeholder.
    if (const auto* live = dynamic_cast<const veilo::LiveAXElement*>(element.get())) {
        return accessibility::AccessibilityReader::isShowingPlaceholder(live->element());
    }
    return false;
}

}  // namespace marlow::engine
