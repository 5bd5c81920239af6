/*
 * Finds the text of the focused input by trying one source after another, and returns the first
 * that is not empty. getActiveInputText holds the order: a bounded range for documents or the
 * value for other fields, then the selection, the web area's fields, a search below the element, a
 * dump of the window and finally screen recognition. The last three are skipped for applications
 * whose profile forbids them. Whichever source answers, its text goes through cleanup before it is
 * returned.
 */
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/ReaderSupport.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/TranscriptSanitizer.hpp"
#include "Veilo/GhostOverlay.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

namespace Attr = platform::AXAttribute;
using readers::axLog;
using readers::characters;
using readers::endsWithLineFeed;

namespace {

// Both searches start at depth 0 and stop above 49, so they look at no more than 50 levels, which
// also bounds the recursion.
constexpr int maxSearchDepth = 49;
constexpr std::int64_t documentReachBack = 2'000;
constexpr std::int64_t documentMaxRead = 4'000;

std::optional<std::string> roleOf(const veilo::AX::Element& element) { return veilo::AX::copyAttribute<std::string>(element, Attr::role); }

std::string selectedText(const veilo::AX::Element& element) {
    return veilo::AX::copyAttribute<std::string>(element, Attr::selectedText).value_or(std::string());
}

std::string valueOf(const veilo::AX::Element& element) { return veilo::AX::stringValue(element).value_or(std::string()); }

// Empty texts add nothing, and a text that already ends in a line feed gets no second one, so
// nested results can be passed through again without blank lines.
void appendLine(std::string& out, const std::string& text) {
    if (text.empty()) return;
    out += text;
    if (!endsWithLineFeed(text)) out += '\n';
}

bool skipsExpensiveFallbacks() {
    const auto app = readers::frontmostApplication();
    return context::AppContextRegistry::profile(app ? app->bundleIdentifier : std::nullopt).textExtraction.skipExpensiveTextFallbacks;
}

}  // namespace

std::string cleanup(std::string_view text) {
    using platform::Text::replacingOccurrences;
    const std::string bare = readers::stripped(text);
    const std::string_view trimmed = platform::Text::trimmed(bare);
    if (trimmed.empty()) return {};
    // The pair has to go before the single carriage return; in the other order each "\r\n" would
    // turn into two line feeds and double the line breaks.
    std::string unified = replacingOccurrences(trimmed, "\r\n", "\n");
    unified = replacingOccurrences(unified, "\r", "\n");
    unified = replacingOccurrences(unified, "\xE2\x80\xA8", "\n");
    unified = replacingOccurrences(unified, "\xE2\x80\xA9", "\n");
    // Runs of three or more line feeds become two.
    std::string out;
    out.reserve(unified.size());
    std::size_t run = 0;
    for (char c : unified) {
        if (c == '\n') {
            // Only the first two line feeds of a run are copied: "a", four line feeds and "b" keep
            // two between them. Any other character, even a space, starts the count afresh.
            if (++run <= 2) out += c;
        } else {
            run = 0;
            out += c;
        }
    }
    return out;
}

// A deciding reader's answer: the mentions of the user our writer sealed stay sealed for the
// privacy gate, which keeps only those of lines the writer wrote.
std::string windowTextCleanup(std::string_view text) {
    return cleanup(context::TranscriptSanitizer::withoutDisguisedMarkers(text, context::TranscriptSanitizer::ownTokenSeal));
}

std::string unattributedTextCleanup(std::string_view text) { return cleanup(context::TranscriptSanitizer::withoutMarkerSenders(text)); }

std::string focusedDocumentText(const veilo::AXSourceElementPtr& focused, bool includeContainers) {
    if (!focused) return {};
    if (auto value = focused->stringValue(); value && !value->empty()) return *value;
    const auto role = focused->role();
    // Only these roles are worth a dump of their subtree; an element of another role, or of none,
    // gives an empty text when it has no value.
    if (!role || (*role != "AXTextArea" && *role != "AXTextField" && *role != "AXWebArea")) return {};
    std::string text;
    std::set<std::string> seen;
    extractAllText(focused, text, seen, includeContainers ? columnSkippedRoles() : skippedRoles(), 0);
    return text;
}

std::string webAreaText(const veilo::AX::Element& element) {
    if (auto selected = selectedText(element); !selected.empty()) return selected;
    if (auto value = valueOf(element); !value.empty()) return value;
    return findEditableInWebArea(element, 0);
}

// Searches depth first, so text deep inside an early child wins over text in a later sibling. At
// each element the value is preferred to the selection.
std::string findFirstValue(const veilo::AX::Element& element, int depth) {
    if (depth > maxSearchDepth) return {};
    if (auto value = valueOf(element); !value.empty()) return value;
    if (auto selected = selectedText(element); !selected.empty()) return selected;
    const auto children = veilo::AX::copyElements(element, Attr::children);
    if (depth == 0) axLog().log("findFirstValue: root children=%ld", static_cast<std::int64_t>(children.size()));
    for (const auto& child : children) {
        if (auto found = findFirstValue(child, depth + 1); !found.empty()) return found;
    }
    return {};
}

// Unlike findFirstValue, this gathers every field it reaches, not just the first. The starting
// element's own text is not read, only that of its descendants.
std::string findEditableInWebArea(const veilo::AX::Element& element, int depth) {
    if (depth > maxSearchDepth) return {};
    std::string out;
    for (const auto& child : veilo::AX::copyElements(element, Attr::children)) {
        const auto role = roleOf(child);
        // A child whose role cannot be read is passed over together with its subtree.
        if (!role) continue;
        if (*role == "AXTextArea" || *role == "AXTextField") {
            appendLine(out, valueOf(child));
            appendLine(out, selectedText(child));
        }
        appendLine(out, findEditableInWebArea(child, depth + 1));
    }
    return out;
}

std::string ocrDraftFallback(const veilo::AX::Element& element) {
    const auto origin = veilo::AX::position(element);
    if (!origin) return {};
    const auto extent = veilo::AX::size(element);
    if (!extent) return {};
    // Written as negated comparisons so that a width or height that is not a number is refused as
    // well; exactly 10 is also too small.
    if (!(extent->width > 10) || !(extent->height > 10)) return {};
    // Below the overlay window, so the overlay's own text is never read back.
    const std::string text = ocrScreenRegion(platform::Rect{*origin, *extent}, true, veilo::GhostOverlay::windowID(), 0);
    if (text.empty()) return {};
    axLog().log("strategy=ocrDraft chars=%ld", characters(text));
    return cleanup(text);
}

std::string getActiveInputText() {
    const bool trusted = platform::Accessibility::api()->isProcessTrusted(false);
    // Comes before the reads below, so that they can use whatever the application exposes once the
    // switch is on.
    enableEnhancedAXIfNeeded();
    const auto focused = veilo::AX::systemWideFocusedElement();
    if (!focused) {
        axLog().log("no system-wide focused element (trusted=%{bool}d)", trusted);
        return {};
    }
    const std::string role = roleOf(*focused).value_or("unknown");
    axLog().log("focused role=%{public}s", role);
    const bool webArea = role == "AXWebArea";

    const auto window = readers::focusedWindowOfFrontmost();
    // Without a window, isDocumentStyle falls back to the one the focused element names itself.
    const bool documentStyle =
        isDocumentStyle(veilo::liveAXElement(*focused), window ? veilo::liveAXElement(*window) : veilo::AXSourceElementPtr());

    if (documentStyle) {
        // A document is never read whole: up to 2,000 units back from the caret, ending at the end
        // of the selection, at most 4,000 units.
        if (const auto selection = veilo::AX::selectedTextRange(*focused)) {
            const std::int64_t start = std::max<std::int64_t>(0, selection->location - documentReachBack);
            // A caret at 5,000 reads 2,000 units from 3,000. A selection from 5,000 to 8,000 would
            // need 5,000 units, so it is cut to 4,000 and the text stops at 7,000. Near the
            // beginning, a caret at 500 reads from 0 and gets 500.
            const std::int64_t length = std::min<std::int64_t>(selection->end() - start, documentMaxRead);
            if (auto text = veilo::AX::stringForRange(platform::Range{start, length}, *focused); text && !text->empty()) {
                axLog().log("strategy=docRangeRead chars=%ld role=%{public}s", characters(*text), role);
                return cleanup(*text);
            }
        }
        // A document that is not a web area ends here, with recognised text or nothing. A web area
        // goes on to the selection and the fields inside it.
        if (!webArea) {
            axLog().log("getActiveInputText: document-style, range read failed \u2014 trying OCR");
            // Applications that forbid the expensive fallbacks get no recognition here either.
            if (skipsExpensiveFallbacks()) return {};
            return ocrDraftFallback(*focused);
        }
    } else {
        if (auto value = valueOf(*focused); !value.empty()) {
            axLog().log("strategy=AXValue chars=%ld role=%{public}s", characters(value), role);
            // The suggestion is removed from the value as it was read, before cleanup trims it and
            // changes its line breaks. The value is moved away here, so the log line above has to
            // come first.
            return cleanup(withoutInlineHostSuggestion(std::move(value), *focused));
        }
    }

    if (auto selected = selectedText(*focused); !selected.empty()) {
        axLog().log("strategy=AXSelectedText chars=%ld role=%{public}s", characters(selected), role);
        return cleanup(selected);
    }
    if (webArea) {
        if (auto text = webAreaText(*focused); !text.empty()) {
            axLog().log("strategy=webArea chars=%ld", characters(text));
            return cleanup(text);
        }
    }
    // Guards all three costly steps: the search through the descendants, the window dump and the
    // recognition.
    if (!skipsExpensiveFallbacks()) {
        if (auto text = findFirstValue(*focused, 0); !text.empty()) {
            axLog().log("strategy=recursiveValue chars=%ld", characters(text));
            return cleanup(text);
        }
        if (const auto dumpWindow = readers::focusedWindowOfFrontmost()) {
            std::string text;
            std::set<std::string> seen;
            // Covers the whole window, so the result can hold text from outside the focused field;
            // that is why it comes after the sources tied to the field.
            extractAllText(veilo::liveAXElement(*dumpWindow), text, seen, skippedRoles(), 0);
            if (!text.empty()) {
                axLog().log("strategy=windowDump chars=%ld", characters(text));
                return cleanup(text);
            }
        }
        // Of the document-style elements only web areas get this far, and they are not recognised
        // from the screen.
        if (!documentStyle) {
            if (auto text = ocrDraftFallback(*focused); !text.empty()) return text;
        }
    }
    // Reached only when no source gave text; the log gets the role and the attribute names, not
    // their values.
    const auto names = veilo::AX::attributeNames(*focused);
    axLog().error("no text extracted \u2014 role=%{public}s attrs=%{public}s", role, platform::Text::joined(names, ","));
    return {};
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
