/*
 * Describes Coda to the rest of the program and cleans its document body. extractContext stays
 * empty, so the context comes through formatContext, which removes invisible characters, joins
 * each list marker standing on its own line to the item below it, and then tidies the blanks. The
 * order matters: markers are recognised only once the invisible characters are gone, and blank
 * runs are measured only after line ends are trimmed.
 */
#include "MarlowCore/context/CodaContextProvider.hpp"

#include <vector>

#include "platform/foundation/Log.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace {

namespace Text = platform::Text;

const platform::Log& codaLog() {
    static const platform::Log instance("coda-ctx");
    return instance;
}

bool isBullet(std::string_view t) {
    return t == "\u2022" || t == "\u25E6" || t == "\u25AA" || t == "\u2023" || t == "\u2043" || t == "-" || t == "*" || t == "+";
}

// Digits followed by "." or ")", nothing else.
bool isNumberMarker(std::string_view t) {
    // At least one digit must precede the closing sign: "12." and "3)" pass, a lone "." does not.
    if (t.size() < 2 || (t.back() != '.' && t.back() != ')')) return false;
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

}  // namespace

const CodaContextProvider& CodaContextProvider::instance() {
    static const CodaContextProvider reader;
    return reader;
}

const StringSet& CodaContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"com.superhuman.CodaApp.Desktop"};
    return ids;
}

const AppContextProvider::Overrides& CodaContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.caret.snapToWhitespaceTail = false;
        o.caret.appendSpaceAtNewlineEnd = false;
        o.caret.usesDiffTracker = true;
        o.caret.anchorsCaretByTextReadback = true;
        o.apply.richParagraphViaHTMLClipboard = true;
        o.rendering.correctionBarAnchorsAtCaret = true;
        return o;
    }();
    return overrides;
}

// Coda's context is the document body, which the window-text reader hands to `formatContext`.
std::string CodaContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string CodaContextProvider::formatContext(std::string_view raw) const {
    // From the start of a run only, so a long run of blanks within a line is read once.
    static const auto lineEndSpaces = platform::Regex::make("(?<![ \\t\\x{00A0}])[ \\t\\x{00A0}]+\\n");
    static const auto blankRuns = platform::Regex::make("\\n{3,}");
    std::string text(raw);
    // U+00A0 is kept here because it can stand for a real space between words.
    for (std::string_view invisible : {"\u200B", "\u200C", "\u2060", "\uFEFF", "\uFFFC"})
        text = Text::replacingOccurrences(text, invisible, "");
    const auto lines = Text::components(text, std::string_view("\n"));
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view trimmed = Text::trimmed(lines[i], Text::CharacterSet::whitespaces);
        std::string marker;
        if (isBullet(trimmed)) marker = "-";
        else if (isNumberMarker(trimmed)) marker = std::string(trimmed);
        else {
            out.emplace_back(lines[i]);
            continue;
        }
        // The item may stand several blank lines below its marker; those lines vanish when the two
        // are joined.
        std::size_t next = i + 1;
        while (next < lines.size() && Text::trimmed(lines[next], Text::CharacterSet::whitespaces).empty()) ++next;
        if (next >= lines.size()) {
            out.emplace_back(lines[i]);
            continue;
        }
        const std::string_view item = Text::trimmed(lines[next], Text::CharacterSet::whitespaces);
        // A marker followed by another marker has no item of its own. It stays as it is, and the
        // next round examines the second marker.
        if (isBullet(item) || isNumberMarker(item)) {
            out.emplace_back(lines[i]);
            continue;
        }
        // The lines "2.", "" and "Buy milk" become "2. Buy milk", and the loop continues after the
        // item.
        out.push_back(marker + " " + std::string(item));
        i = next;
    }
    std::string joined = Text::joined(out, "\n");
    // Lines holding only blanks become empty here, so the next step can count them as part of a
    // run of line breaks.
    if (lineEndSpaces) joined = lineEndSpaces->replacingAll(joined, std::string_view("\n"));
    if (blankRuns) joined = blankRuns->replacingAll(joined, std::string_view("\n\n"));
    std::string result(Text::trimmed(joined));
    codaLog().log("Coda cleaned document body (%ld → %ld chars)", static_cast<std::int64_t>(Text::graphemeCount(raw)),
              static_cast<std::int64_t>(Text::graphemeCount(result)));
    return result;
}

}  // namespace marlow::context
