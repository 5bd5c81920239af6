/*
 * Cleans the text of a note rather than reading the window: extractContext yields nothing, and the
 * work happens in formatContext. That method removes invisible characters, rejoins bullet markers
 * with the text that was split from them, and then reduces spare white space. The steps depend on
 * this order, because each one leaves the text in the form the next one looks for. No state is
 * carried from one call to the next apart from the compiled expressions.
 */
#include "MarlowCore/context/ObsidianContextProvider.hpp"

#include <vector>

#include "platform/foundation/Log.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace {

namespace Text = platform::Text;

const platform::Log& obsidianLog() {
    static const platform::Log instance("obsidian-ctx");
    return instance;
}

bool isBulletMarker(std::string_view t) { return t == "-" || t == "*" || t == "+"; }

}  // namespace

const ObsidianContextProvider& ObsidianContextProvider::instance() {
    static const ObsidianContextProvider reader;
    return reader;
}

const StringSet& ObsidianContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"md.obsidian"};
    return ids;
}

// Obsidian's context is the document body, which the window-text reader hands to `formatContext`.
std::string ObsidianContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string ObsidianContextProvider::formatContext(std::string_view raw) const {
    // From the start of a run only, so a long run of blanks within a line is read once.
    static const auto lineEndSpaces = platform::Regex::make("(?<![ \\t])[ \\t]+\\n");
    static const auto blankRuns = platform::Regex::make("\\n{3,}");
    std::string text(raw);
    // Runs before the split into lines, so a line holding only such characters counts as blank and
    // a bullet followed by one is still recognised as a bare marker.
    for (std::string_view invisible : {"\u200B", "\u200C", "\u2060", "\uFEFF", "\uFFFC"})
        text = Text::replacingOccurrences(text, invisible, "");
    const auto lines = Text::components(text, std::string_view("\n"));
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (std::size_t u = 0; u < lines.size(); ++u) {
        const std::string_view marker = Text::trimmed(lines[u], Text::CharacterSet::whitespaces);
        // A marker alone on its line is joined with the next non-blank line: "-", "", "Buy milk"
        // becomes "- Buy milk". The blank lines between them and the indentation of both are
        // dropped.
        if (isBulletMarker(marker)) {
            std::size_t next = u + 1;
            while (next < lines.size() && Text::trimmed(lines[next], Text::CharacterSet::whitespaces).empty()) ++next;
            if (next < lines.size()) {
                const std::string_view item = Text::trimmed(lines[next], Text::CharacterSet::whitespaces);
                // With two bare markers in a row the first is kept as it stands, and the second
                // gets its own turn to find its text.
                if (!isBulletMarker(item)) {
                    out.push_back(std::string(marker) + " " + std::string(item));
                    // The loop's own increment then steps past the item just consumed, which would
                    // otherwise appear twice.
                    u = next;
                    continue;
                }
            }
        }
        out.emplace_back(lines[u]);
    }
    std::string joined = Text::joined(out, "\n");
    // Line-end blanks have to go before blank runs are shortened: "a\n \n\nb" first becomes
    // "a\n\n\nb" and only then matches as three line feeds, giving "a\n\nb". An expression that
    // failed to compile skips its step.
    if (lineEndSpaces) joined = lineEndSpaces->replacingAll(joined, std::string_view("\n"));
    if (blankRuns) joined = blankRuns->replacingAll(joined, std::string_view("\n\n"));
    std::string result(Text::trimmed(joined));
    obsidianLog().log("Obsidian cleaned document body (%ld → %ld chars)", static_cast<std::int64_t>(Text::graphemeCount(raw)),
              static_cast<std::int64_t>(Text::graphemeCount(result)));
    return result;
}

}  // namespace marlow::context
