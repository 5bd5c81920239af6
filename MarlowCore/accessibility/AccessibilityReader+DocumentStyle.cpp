/*
 * Judges whether a focused field is large enough to count as a document, and gathers the text of
 * an element tree into one string with a line for each new text. extractAllText measures what the
 * string already holds, then extract walks the tree depth first and passes each text through
 * append, which cleans it and drops repeats. The string, the set of seen texts and the running
 * size are shared by the whole walk, so a text found in one branch is not added again from
 * another.
 */
#include <cmath>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/ReaderSupport.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

namespace {
constexpr int maxDumpDepth = 49;
// The limit is tested between elements, never inside a text, so a dump can end above it: at 99,999
// characters the next element still adds its value, title and description in full.
constexpr std::size_t maxDumpCharacters = 100'000;
constexpr double documentMinHeight = 2'000;
// The comparison is strict: in a window 1,000 high a field of 801 counts as a document and one of
// 800 does not.
constexpr double documentWindowShare = 0.8;

// The dump's size in characters, counted as it grows rather than rescanned.
struct DumpSize {
    std::size_t characters = 0;
};
}  // namespace

// An element with one of these roles is left out together with everything below it, because
// extract returns before it reaches the children.
const RoleSet& skippedRoles() {
    static const RoleSet roles{"AXScrollBar", "AXRadioButton", "AXPopUpButton", "AXMenuItem", "AXMenuBar",  "AXMenuBarItem",
                               "AXToolbar",   "AXTabGroup",    "AXPopover",     "AXSheet",    "AXDialog",   "AXMenu",
                               "AXCheckBox",  "AXSlider",      "AXTable",       "AXOutline",  "AXList",     "AXBrowser"};
    return roles;
}

const RoleSet& columnSkippedRoles() {
    static const RoleSet roles = [] {
        RoleSet out = skippedRoles();
        // These four hold rows of content, so column walks must enter them; the other skipped
        // roles stay skipped.
        for (auto container : {"AXTable", "AXOutline", "AXList", "AXBrowser"}) out.erase(container);
        return out;
    }();
    return roles;
}

bool isDocumentStyle(const veilo::AXSourceElementPtr& focused, const veilo::AXSourceElementPtr& window) {
    if (!focused) return false;
    const auto frame = focused->frame();
    // A frame with a non-finite number is no frame.
    if (!frame || !std::isfinite(frame->size.height)) return false;
    if (frame->size.height > documentMinHeight) return true;
    std::optional<platform::Size> windowSize;
    // The caller's window comes first; the field's own window is asked only when that one is
    // missing or gives no size.
    if (window) windowSize = window->size();
    if (!windowSize) {
        if (auto own = focused->window()) windowSize = own->size();
    }
    if (!windowSize) return false;
    // The height test comes first, so a window of zero height gives false instead of a division by
    // zero.
    return windowSize->height > 0 && frame->size.height / windowSize->height > documentWindowShare;
}

std::string stripControlChars(std::string_view text) {
    using platform::Text::CharacterSet;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        const char32_t scalar = platform::Text::scalarAt(text, at, &length);
        // A reported length of zero would keep the loop on the same byte for ever, so it advances
        // by at least one byte.
        if (length == 0) length = 1;
        // Tabs and line feeds are control characters too; the second test keeps them, so "a", a
        // bell, a tab and "b" come out as "a", the tab and "b".
        if (!platform::Text::isMember(CharacterSet::controlCharacters, scalar) ||
            platform::Text::isMember(CharacterSet::whitespacesAndNewlines, scalar))
            out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

namespace {

// Must apply the same test as stripControlChars: append strips only when this returns true, so a
// character known to just one of them would slip through.
bool hasStrippableControl(std::string_view text) {
    using platform::Text::CharacterSet;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        const char32_t scalar = platform::Text::scalarAt(text, at, &length);
        if (length == 0) length = 1;
        if (platform::Text::isMember(CharacterSet::controlCharacters, scalar) &&
            !platform::Text::isMember(CharacterSet::whitespacesAndNewlines, scalar))
            return true;
        at += length;
    }
    return false;
}

std::size_t dumpCharacters(const std::string& dump) { return platform::Text::graphemeCount(dump); }

void appendCounted(std::string_view text, std::string& into, std::set<std::string>& seen, DumpSize& size) {
    const std::size_t before = into.size();
    append(text, into, seen);
    // Only the added tail is counted, line feed included: "Hello" adds 6, and a repeat adds
    // nothing because the string did not grow.
    if (into.size() != before) size.characters += platform::Text::graphemeCount(std::string_view(into).substr(before));
}

void extract(const veilo::AXSourceElementPtr& element, std::string& into, std::set<std::string>& seen, const RoleSet& skip, int depth,
             DumpSize& size) {
    if (!element || depth > maxDumpDepth || size.characters >= maxDumpCharacters) return;
    const std::string role = element->role().value_or("unknown");
    if (skip.contains(role)) return;
    if (auto v = element->stringValue(); v && !v->empty()) appendCounted(*v, into, seen, size);
    if (auto t = element->title(); t && !t->empty()) appendCounted(*t, into, seen, size);
    if (auto d = element->axDescription(); d && !d->empty()) appendCounted(*d, into, seen, size);
    for (const auto& child : element->children()) {
        if (size.characters > maxDumpCharacters - 1) break;
        extract(child, into, seen, skip, depth + 1, size);
    }
}

}  // namespace

void append(std::string_view text, std::string& into, std::set<std::string>& seen) {
    std::string cleaned = hasStrippableControl(text) ? stripControlChars(text) : std::string(text);
    // This is a view into cleaned, which must stay alive and unchanged until the text has been
    // copied below.
    const std::string_view trimmed = platform::Text::trimmed(cleaned);
    if (trimmed.empty() || trimmed == "\xEF\xBF\xBC") return;
    // Seen texts are kept in one normal form, so a text composed differently is still a repeat.
    if (!seen.insert(platform::Text::nfc(trimmed)).second) return;
    into += trimmed;
    if (!into.ends_with('\n')) into += '\n';
}

void extractAllText(const veilo::AXSourceElementPtr& element, std::string& into, std::set<std::string>& seen, const RoleSet& skip,
                    int depth) {
    // A dump that already holds text is measured once; after that its growth is counted.
    DumpSize size{into.empty() ? 0 : dumpCharacters(into)};
    extract(element, into, seen, skip, depth, size);
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
