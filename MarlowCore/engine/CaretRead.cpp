// The rules derived from one caret read.
#include "MarlowCore/accessibility/CaretRead.hpp"

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::accessibility {

namespace Text = platform::Text;

namespace {

// Looked up anew on each call, by both bundle identifier and host, so a page in a browser can have
// its own rules.
profiles::AppBehaviorProfile profileOf(const CaretRead& read) {
    return context::AppContextRegistry::profile(read.bundleID, read.host);
}

// The text up to, not including, its first line-break character.
std::string_view firstLine(std::string_view text) {
    // Starts at the full length, so text without a line break comes back whole.
    std::size_t end = text.size();
    Text::forEachGrapheme(text, [&](std::string_view c, std::size_t offset) {
        if (!Text::isNewline(c)) return true;
        end = offset;
        return false;
    });
    return text.substr(0, end);
}

// The offset of the first character that `stop` accepts, else the length.
std::size_t firstWhere(std::string_view text, bool (*stop)(std::string_view)) {
    std::size_t found = text.size();
    Text::forEachGrapheme(text, [&](std::string_view c, std::size_t offset) {
        if (!stop(c)) return true;
        found = offset;
        return false;
    });
    return found;
}

bool whitespace(std::string_view c) { return Text::isWhitespace(c); }
bool notWhitespace(std::string_view c) { return !Text::isWhitespace(c); }

bool endsWithWhitespace(std::string_view text) {
    return !text.empty() && Text::isWhitespace(Text::suffixGraphemes(text, 1));
}

// Makes invisible characters readable in the log line. No replacement produces a character that a
// later one looks for, so their order does not matter.
std::string escaped(std::string_view text) {
    std::string out = Text::replacingOccurrences(text, "\n", "\\n");
    out = Text::replacingOccurrences(out, "\t", "\\t");
    out = Text::replacingOccurrences(out, "\uFEFF", "[BOM]");
    return Text::replacingOccurrences(out, "\uFFFC", "[OBJ]");
}

}  // namespace

std::string CaretRead::currentLine() const {
    std::size_t start = 0;
    Text::forEachGrapheme(before, [&](std::string_view c, std::size_t offset) {
        // The line starts one byte past the last newline: for "ab\ncd" the offset is 2, start is 3
        // and the result is "cd".
        if (c == "\n") start = offset + 1;
        return true;
    });
    return before.substr(start);
}

bool CaretRead::hasAfterText() const { return !Text::trimmed(after).empty(); }

// Gives the text the user has in effect typed. Some applications report a caret that lags, leaving
// the newest characters in after; for profiles that tolerate this, a short tail is moved back to
// before.
std::string CaretRead::completionDraft() const {
    if (before.empty()) return before;
    const auto profile = profileOf(*this);
    if (!profile.caret.tolerateCaretLagTail) return before;
    if (after.empty()) return before;
    const std::string_view first = Text::prefixGraphemes(after, 1);
    if (Text::isWhitespace(first)) {
        // A boundary is already there, so adding the character from after would double the space.
        if (endsWithWhitespace(before)) return before;
        if (Text::isNewline(first)) return profile.caret.appendSpaceAtNewlineEnd ? before + " " : before;
        return before + std::string(first);
    }
    const std::string_view line = firstLine(after);
    const std::string_view rest = line.substr(firstWhere(line, whitespace));
    // The tail counts as lag when nothing but whitespace follows its first word on the line. With
    // before "hel" and after "lo" the draft is "hello"; with after "lo world" it stays "hel".
    if (Text::trimmed(rest).empty()) return before + std::string(line);
    return before;
}

bool CaretRead::isMidParagraphEdit() const {
    if (before.empty()) return false;
    std::string_view line = firstLine(after);
    // Skips the word that completionDraft may take as lag, so the two agree: after "lo" leaves
    // nothing and is no mid-paragraph edit, while "lo world" leaves "world" and is one. Without
    // the tolerance, "lo" alone is enough.
    if (profileOf(*this).caret.tolerateCaretLagTail) line = line.substr(firstWhere(line, whitespace));
    line = line.substr(firstWhere(line, notWhitespace));
    return !line.empty();
}

// Puts the raw and the effective boundary side by side, which shows when completionDraft has
// changed the end of the text.
std::string CaretRead::diagnosticSummary() const {
    const std::string draft = completionDraft();
    auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
    return "beforeLen=" + std::to_string(Text::graphemeCount(before)) +
           " afterLen=" + std::to_string(Text::graphemeCount(after)) +
           " draftLen=" + std::to_string(Text::graphemeCount(draft)) +
           " caretLag=" + flag(profileOf(*this).caret.tolerateCaretLagTail) + " midPara=" + flag(isMidParagraphEdit()) +
           " rawBoundary=" + flag(endsWithWhitespace(before)) + " effectiveBoundary=" + flag(endsWithWhitespace(draft)) +
           " beforeTail=\"" + escaped(Text::suffixGraphemes(before, 40)) + "\" afterHead=\"" +
           escaped(Text::prefixGraphemes(after, 40)) + "\" draftTail=\"" + escaped(Text::suffixGraphemes(draft, 40)) +
           "\"";
}

}  // namespace marlow::accessibility
