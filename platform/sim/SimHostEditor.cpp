/*
 * Edits the text of a simulated host field and renders copied text in rich pasteboard flavours.
 * Each move or deletion splits the current text into grapheme clusters, finds a target offset in
 * UTF-16 units, and then sets the anchor and head. Deletions and insertions both end in
 * replaceSelection, the one place that rewrites the text. Two pieces of state outlive a move: the
 * column that vertical moves aim for, and whether a caret on a wrap point belongs to the line
 * before it. The flavour functions keep no state and depend on their arguments alone.
 */
#include "platform/sim/SimHostEditor.hpp"

#include <algorithm>
#include <vector>

#include "platform/foundation/Text.hpp"

namespace platform::sim {

namespace {

// The grapheme clusters of a text with their UTF-16 starts; starts.back() is the length.
struct Clusters {
    // Holds one entry more than `clusters`, so the end of the text has an index too. A letter, an
    // emoji of two units and a letter give starts 0, 1, 3, 4 and three clusters.
    std::vector<std::int64_t> starts;
    // These are views into the text passed in, so a Clusters must not be used once that text
    // changes.
    std::vector<std::string_view> clusters;

    explicit Clusters(std::string_view text) {
        Text::UTF16Index index(text);
        const auto bounds = Text::graphemeBoundaries(text);
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            starts.push_back(static_cast<std::int64_t>(index.utf16Offset(bounds[i])));
            if (i + 1 < bounds.size()) clusters.push_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
        }
        // Keeps starts.back() and starts[0] valid when the text yields no boundaries.
        if (starts.empty()) starts.push_back(0);
    }
    std::int64_t length() const { return starts.back(); }
    std::size_t count() const { return clusters.size(); }
    // The cluster index at or before an offset.
    std::size_t indexAt(std::int64_t offset) const {
        // Finds the first start beyond the offset and steps back one. With starts 0, 1, 3, 4,
        // offset 2 lies inside the second cluster and gives index 1. An offset at or past the end
        // gives count(), which is no cluster, so callers must check before reading one.
        auto it = std::upper_bound(starts.begin(), starts.end(), offset);
        if (it == starts.begin()) return 0;
        return static_cast<std::size_t>(std::distance(starts.begin(), it)) - 1;
    }
    // The bounds check lets scans ask about the end position, which counts as neither a newline
    // nor a word.
    bool isNewline(std::size_t i) const { return i < clusters.size() && Text::isNewline(Text::firstScalar(clusters[i])); }
    bool isWord(std::size_t i) const {
        if (i >= clusters.size()) return false;
        const char32_t c = Text::firstScalar(clusters[i]);
        return Text::isLetter(c) || Text::isNumber(c) || c == U'_';
    }
    // Looking up offset - 1 steps back from a cluster's start, but only to that start from inside
    // it: with starts 0, 1, 3, 4, offsets 3 and 2 both give 1. At 0 it stays at 0.
    std::int64_t previous(std::int64_t offset) const { return starts[offset <= 0 ? 0 : indexAt(offset - 1)]; }
    std::int64_t next(std::int64_t offset) const {
        const std::size_t i = indexAt(offset);
        return i >= count() ? length() : starts[i + 1];
    }
    std::int64_t paragraphStart(std::int64_t offset) const {
        // A newline belongs to the paragraph it ends. In "ab" newline "cd", offset 2 has paragraph
        // start 0 and offset 3 has paragraph start 3.
        std::size_t i = indexAt(offset);
        while (i > 0 && !isNewline(i - 1)) --i;
        return starts[i];
    }
    std::int64_t paragraphEnd(std::int64_t offset) const {
        // Stops before the newline, so in "ab" newline "cd" the first paragraph ends at 2, not 3.
        std::size_t i = indexAt(offset);
        while (i < count() && !isNewline(i)) ++i;
        return starts[i];
    }
    std::int64_t wordLeft(std::int64_t offset) const {
        // Skips separators first, then the word before them: in "foo, bar", offset 5 goes to 0.
        // Newlines are separators as well, so the move can cross paragraphs.
        std::size_t i = indexAt(offset);
        while (i > 0 && !isWord(i - 1)) --i;
        while (i > 0 && isWord(i - 1)) --i;
        return starts[i];
    }
    std::int64_t wordRight(std::int64_t offset) const {
        // Mirrors wordLeft and stops after the word: in "foo, bar", offset 3 goes to 8.
        std::size_t i = indexAt(offset);
        while (i < count() && !isWord(i)) ++i;
        while (i < count() && isWord(i)) ++i;
        return starts[i];
    }
    // Columns count clusters from the start of the paragraph.
    std::int64_t column(std::int64_t offset) const {
        return static_cast<std::int64_t>(indexAt(offset) - indexAt(paragraphStart(offset)));
    }
    std::int64_t atColumn(std::int64_t lineStart, std::int64_t column) const {
        std::size_t i = indexAt(lineStart);
        // Stops at the newline or the end of the text, so a column past a short line lands on that
        // line's end instead of running into the next one.
        for (std::int64_t c = 0; c < column && i < count() && !isNewline(i); ++c) ++i;
        return starts[i];
    }
    // Wrapped visual lines of `wrap` characters within a paragraph. A caret on a wrap point
    // belongs to the next line unless it stands at the end of the previous one (upstream).
    std::int64_t visualLine(std::int64_t offset, std::int64_t wrap, bool upstream) const {
        const std::int64_t col = column(offset);
        std::int64_t line = col / wrap;
        if (upstream && line > 0 && col % wrap == 0) --line;
        return line;
    }
    std::int64_t visualLineStart(std::int64_t offset, std::int64_t wrap, bool upstream) const {
        return atColumn(paragraphStart(offset), visualLine(offset, wrap, upstream) * wrap);
    }
    // On the last visual line atColumn cuts the target short: in a paragraph of 15 characters
    // wrapped at 10, column 13 asks for column 20 and gets 15.
    std::int64_t visualLineEnd(std::int64_t offset, std::int64_t wrap, bool upstream) const {
        return atColumn(paragraphStart(offset), (visualLine(offset, wrap, upstream) + 1) * wrap);
    }
};

std::int64_t clampOffset(std::int64_t offset, std::int64_t length) { return std::clamp<std::int64_t>(offset, 0, length); }

}  // namespace

// The head may stand before the anchor, so the ends are put in order: anchor 5 and head 2 give
// location 2, length 3.
Range HostEditorDocument::selection() const {
    const std::int64_t from = std::min(anchor, head);
    return Range{from, std::max(anchor, head) - from};
}

// Limits both ends to the text and treats a negative length as zero: location 8, length 5 in a
// text of 10 units selects 8 to 10. The head goes to the far end, so a later extending move shifts
// that end.
void HostEditorDocument::select(Range range) {
    const std::int64_t total = length();
    anchor = clampOffset(range.location, total);
    head = clampOffset(range.location + std::max<std::int64_t>(range.length, 0), total);
    goalColumn_.reset();
    upstream_ = false;
}

std::string HostEditorDocument::selectedText() const {
    const Range r = selection();
    return std::string(Text::slice16(text, static_cast<std::size_t>(r.location), static_cast<std::size_t>(r.end())));
}

std::int64_t HostEditorDocument::length() const { return static_cast<std::int64_t>(Text::utf16Length(text)); }

// Leaves the caret after the insertion: replacing units 1 to 3 of "abcd" with "XY" gives "aXYd"
// and caret 3. `inserted` must not point into `text`, because it is measured again after `text`
// has been replaced.
void HostEditorDocument::replaceSelection(std::string_view inserted) {
    const Range r = selection();
    const std::int64_t total = length();
    std::string next(Text::slice16(text, 0, static_cast<std::size_t>(r.location)));
    next += inserted;
    next += Text::slice16(text, static_cast<std::size_t>(r.end()), static_cast<std::size_t>(total));
    text = std::move(next);
    anchor = head = r.location + static_cast<std::int64_t>(Text::utf16Length(inserted));
    goalColumn_.reset();
    upstream_ = false;
}

void HostEditorDocument::moveLeft(Unit unit, bool extend) {
    const Clusters c(text);
    const Range r = selection();
    // Collapsing to the selection's left edge is the whole move here; going on to previous() would
    // take the caret one character too far.
    if (!extend && r.length > 0 && unit == Unit::character) {
        anchor = head = r.location;
        goalColumn_.reset();
        return;
    }
    std::int64_t from = extend ? head : r.location;
    switch (unit) {
        case Unit::character: from = c.previous(from); break;
        case Unit::word: from = c.wordLeft(from); break;
        case Unit::line:
            // upstream_ describes the head, so it is ignored when the move starts from the other
            // end of a selection.
            from = wrapColumns > 0 ? c.visualLineStart(from, wrapColumns, upstream_ && from == head) : c.paragraphStart(from);
            break;
        case Unit::paragraph: from = c.paragraphStart(from); break;
        case Unit::document: from = 0; break;
    }
    head = from;
    if (!extend) anchor = head;
    goalColumn_.reset();
    upstream_ = false;
}

void HostEditorDocument::moveRight(Unit unit, bool extend) {
    const Clusters c(text);
    const Range r = selection();
    if (!extend && r.length > 0 && unit == Unit::character) {
        anchor = head = r.end();
        goalColumn_.reset();
        return;
    }
    std::int64_t from = extend ? head : r.end();
    bool atWrapEnd = false;
    switch (unit) {
        case Unit::character: from = c.next(from); break;
        case Unit::word: from = c.wordRight(from); break;
        case Unit::line:
            if (wrapColumns > 0) {
                const std::int64_t end = c.visualLineEnd(from, wrapColumns, upstream_ && from == head);
                // Ending short of the paragraph's end means the caret stands on a wrap point. In a
                // paragraph of 25 characters wrapped at 10, a move from 3 ends at 10, and the flag
                // makes a repeated move stay at 10 instead of going on to 20.
                atWrapEnd = end != c.paragraphEnd(from);
                from = end;
            } else {
                from = c.paragraphEnd(from);
            }
            break;
        case Unit::paragraph: from = c.paragraphEnd(from); break;
        case Unit::document: from = c.length(); break;
    }
    head = from;
    if (!extend) anchor = head;
    goalColumn_.reset();
    // This is the one assignment that can turn the flag on; a selection, an edit or a move in
    // another direction clears it.
    upstream_ = atWrapEnd;
}

void HostEditorDocument::moveUp(Unit unit, bool extend) {
    const Clusters c(text);
    std::int64_t from = extend ? head : selection().location;
    // Stays unset for paragraph and document moves, so those forget the column kept by earlier
    // vertical moves.
    std::optional<std::int64_t> goal;
    switch (unit) {
        case Unit::character:
        case Unit::word:
        case Unit::line: {
            if (wrapColumns > 0) {
                // Up one visual line, keeping the column within the line.
                const std::int64_t line = c.visualLine(from, wrapColumns, upstream_ && from == head);
                const std::int64_t within = goalColumn_.value_or(c.column(from) - line * wrapColumns);
                const std::int64_t paragraph = c.paragraphStart(from);
                if (line > 0) {
                    from = c.atColumn(paragraph, (line - 1) * wrapColumns + within);
                } else if (paragraph == 0) {
                    from = 0;
                } else {
                    // Stepping back from a paragraph's start lands on the newline that ends the
                    // previous paragraph, so the column of that offset is the previous paragraph's
                    // length.
                    const std::int64_t previous = c.paragraphStart(c.previous(paragraph));
                    const std::int64_t previousLength = c.column(c.previous(paragraph));
                    const std::int64_t lastLine = previousLength > 0 ? (previousLength - 1) / wrapColumns : 0;
                    from = c.atColumn(previous, lastLine * wrapColumns + within);
                }
                goal = within;
                break;
            }
            const std::int64_t column = goalColumn_.value_or(c.column(from));
            const std::int64_t lineStart = c.paragraphStart(from);
            // On the first line, Up goes to the start of the text.
            from = lineStart == 0 ? 0 : c.atColumn(c.paragraphStart(c.previous(lineStart)), column);
            goal = column;
            break;
        }
        case Unit::paragraph: {
            // At a paragraph's start, Option+Up goes on to the previous paragraph's start.
            const std::int64_t start = c.paragraphStart(from);
            from = (start == from && from > 0) ? c.paragraphStart(c.previous(from)) : start;
            break;
        }
        case Unit::document: from = 0; break;
    }
    head = from;
    if (!extend) anchor = head;
    goalColumn_ = goal;
    upstream_ = false;
}

void HostEditorDocument::moveDown(Unit unit, bool extend) {
    const Clusters c(text);
    std::int64_t from = extend ? head : selection().end();
    std::optional<std::int64_t> goal;
    switch (unit) {
        case Unit::character:
        case Unit::word:
        case Unit::line: {
            // The remembered column wins over the current one. Without wrapping, going down from
            // column 5 through a line of two characters stops at column 2 there and returns to
            // column 5 on a longer line after it.
            const std::int64_t column = goalColumn_.value_or(c.column(from));
            const std::int64_t lineEnd = c.paragraphEnd(from);
            // On the last line, Down goes to the end of the text.
            from = lineEnd >= c.length() ? c.length() : c.atColumn(c.next(lineEnd), column);
            goal = column;
            break;
        }
        case Unit::paragraph: {
            // At a paragraph's end, Option+Down goes on to the next paragraph's end.
            const std::int64_t end = c.paragraphEnd(from);
            from = (end == from && from < c.length()) ? c.paragraphEnd(c.next(from)) : end;
            break;
        }
        case Unit::document: from = c.length(); break;
    }
    head = from;
    if (!extend) anchor = head;
    goalColumn_ = goal;
    upstream_ = false;
}

void HostEditorDocument::deleteBackward(Unit unit) {
    // With nothing selected, the range to remove is first made the selection, so both cases end in
    // the same replacement. The Clusters goes out of scope before the text it views is rewritten.
    if (selection().length == 0) {
        const Clusters c(text);
        const std::int64_t caret = head;
        std::int64_t from = caret;
        switch (unit) {
            case Unit::character: from = c.previous(caret); break;
            case Unit::word: from = c.wordLeft(caret); break;
            case Unit::line:
            // At a paragraph's start there is nothing left to remove on the line, so the newline
            // before it goes: in "ab" newline "cd", caret 3 gives "abcd". At offset 0 the range is
            // empty and the text stays as it is.
            case Unit::paragraph: from = caret == c.paragraphStart(caret) ? c.previous(caret) : c.paragraphStart(caret); break;
            case Unit::document: from = 0; break;
        }
        anchor = from;
        head = caret;
    }
    replaceSelection("");
}

void HostEditorDocument::deleteForward(Unit unit) {
    if (selection().length == 0) {
        const Clusters c(text);
        const std::int64_t caret = head;
        std::int64_t to = caret;
        switch (unit) {
            case Unit::character: to = c.next(caret); break;
            case Unit::word: to = c.wordRight(caret); break;
            case Unit::line:
            // At a paragraph's end the newline itself is removed, which joins the next paragraph:
            // caret 2 in "ab" newline "cd" gives "abcd".
            case Unit::paragraph: to = caret == c.paragraphEnd(caret) ? c.next(caret) : c.paragraphEnd(caret); break;
            case Unit::document: to = c.length(); break;
        }
        anchor = caret;
        head = to;
    }
    replaceSelection("");
}

// ---------------------------------------------------------------------------------------------
// Flavours

namespace HostEditorFlavours {

// Works byte by byte, which keeps UTF-8 intact because the bytes of a multibyte character never
// equal an ASCII one.
std::string html(std::string_view text) {
    std::string out = "<meta charset=\"utf-8\">";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\r':
                // Skips the line feed of a CR LF pair, so the pair gives one break and not two.
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                out += "<br>";
                break;
            case '\n': out += "<br>"; break;
            default: out += ch;
        }
    }
    return out;
}

// Goes through UTF-16 units because characters outside ASCII are written as unit numbers. An emoji
// such as U+1F600 becomes two of them, -10179 and -8704.
std::string rtf(std::string_view text) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl\\f0\\fswiss Helvetica;}\\f0 ";
    const std::u16string units = Text::toUTF16(text);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // These three characters are RTF syntax and would open a control word or group if left
        // unescaped.
        if (u == u'\\' || u == u'{' || u == u'}') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u == u'\r') {
            if (i + 1 < units.size() && units[i + 1] == u'\n') ++i;
            out += "\\par\n";
        } else if (u == u'\n') {
            out += "\\par\n";
        } else if (u < 0x80) {
            out += static_cast<char>(u);
        } else {
            // RTF writes each UTF-16 unit as a signed 16-bit number, with "?" for readers without Unicode.
            out += "\\u" + std::to_string(static_cast<std::int16_t>(u)) + "?";
        }
    }
    out += "}";
    return out;
}

// Builds the payload first, since the result starts with its size. For type "text/plain" and text
// "abc" the payload is 4 + 24 + 12 = 40 bytes and the result 44.
std::string webCustomData(std::string_view entryType, std::string_view text) {
    std::string payload;
    auto put32 = [&](std::uint32_t v) {
        // Writes the lowest byte first by shifting, so the result does not depend on the machine's
        // byte order.
        for (int i = 0; i < 4; ++i) payload += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto putString16 = [&](std::string_view s) {
        const std::u16string units = Text::toUTF16(s);
        // The length counts UTF-16 units, not bytes, and leaves out the zero padding that follows.
        // "abc" takes 4 + 6 bytes and two of padding, so the next value starts on a multiple of
        // four.
        put32(static_cast<std::uint32_t>(units.size()));
        for (char16_t u : units) {
            payload += static_cast<char>(u & 0xFF);
            payload += static_cast<char>((u >> 8) & 0xFF);
        }
        while (payload.size() % 4 != 0) payload += '\0';
    };
    put32(1);
    putString16(entryType);
    putString16(text);
    std::string out;
    // Taken once the payload is complete; it does not count its own four bytes.
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
    return out + payload;
}

}  // namespace HostEditorFlavours

}  // namespace platform::sim
