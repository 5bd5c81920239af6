/*
 * Converts, measures, cuts, folds, searches, classifies and parses UTF-8 text held in string
 * views, with ICU supplying the Unicode data. Offsets are bytes or UTF-16 units, and a conversion
 * between them that lands inside a scalar is snapped down or up. Many functions answer ASCII text
 * directly and go to ICU for the rest. Grapheme work runs through one break iterator per thread,
 * and searches compare folded text, then map the match back to byte ranges of the original.
 * Functions that return views point into the caller's text, so that text must outlive them.
 */
#include "platform/foundation/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace platform::Text {

namespace {

// Stands in for ill-formed input. It lies below U+10000, so it counts as one UTF-16 unit and takes
// three bytes in UTF-8.
constexpr char32_t replacementCharacter = 0xFFFD;

const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Decodes the scalar at `i` and advances `i` past it; ill-formed sequences give U+FFFD and advance
// by their maximal subpart, as ICU does everywhere.
char32_t next(std::string_view s, std::size_t& i) {
    const auto n = static_cast<int32_t>(s.size());
    auto j = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(bytes(s), j, n, c);
    i = static_cast<std::size_t>(j);
    return c < 0 ? replacementCharacter : static_cast<char32_t>(c);
}

// The scalar that ends at `i` (i > 0); moves `i` to its start.
char32_t previous(std::string_view s, std::size_t& i) {
    auto j = static_cast<int32_t>(i);
    UChar32 c;
    U8_PREV(bytes(s), 0, j, c);
    i = static_cast<std::size_t>(j);
    return c < 0 ? replacementCharacter : static_cast<char32_t>(c);
}

// Scalars above U+FFFF need a surrogate pair in UTF-16, hence two units. U+00E9 gives 1 and
// U+1F600 gives 2.
std::size_t unitsOf(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// The start of the scalar that contains byte `i` (i < size).
std::size_t scalarStart(std::string_view s, std::size_t i) {
    auto j = static_cast<int32_t>(i);
    U8_SET_CP_START(bytes(s), 0, j);
    return static_cast<std::size_t>(j);
}

// Moves a byte offset off the middle of a scalar. In a text holding just U+00E9, two bytes long,
// offset 1 becomes 0 with Snap::down and 2 otherwise. Offsets at or past the end become the text's
// size in both cases.
std::size_t snapByte(std::string_view s, std::size_t i, Snap snap) {
    if (i >= s.size()) return s.size();
    std::size_t start = scalarStart(s, i);
    if (start == i || snap == Snap::down) return start;
    next(s, start);
    return start;
}

bool isASCIIText(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Clamps the sum to the largest size_t instead of wrapping. A byte range with a huge length then
// means "to the end of the text"; a wrapped sum would put the end before the start.
std::size_t saturatingAdd(std::size_t a, std::size_t b) {
    return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max() : a + b;
}

// The UTF-16 bounds a range covers within [0, ∞): negative values count as 0 and the end never
// falls before the start, so a hostile range selects less, never something else.
struct Bounds16 {
    std::size_t start;
    std::size_t end;
};
Bounds16 bounds16(Range range) {
    const std::size_t start = range.location < 0 ? 0 : static_cast<std::size_t>(range.location);
    const std::int64_t e = range.end();
    const std::size_t end = e < 0 ? 0 : static_cast<std::size_t>(e);
    return {start, end < start ? start : end};
}

// Needs end >= start: the subtraction is unsigned and would wrap otherwise. The slice16 functions
// raise `to` to `from` before they call this.
Range range16(std::size_t start, std::size_t end) {
    return Range{static_cast<std::int64_t>(start), static_cast<std::int64_t>(end - start)};
}

// ICU puts U+FFFD in place of ill-formed bytes here, so whatever passes through an ICU string and
// back comes out as well-formed UTF-8.
icu::UnicodeString toICU(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string fromICU(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// One character break iterator per thread: creating one is costly, using one is not thread-safe.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A failure leaves null, and since the thread_local is set up once, the thread keeps that
        // null from then on. withCharacters reports it as false, which its callers answer with
        // scalar boundaries or their preset result.
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return it.get();
}

// Runs `f` with the character break iterator set on `text`; returns false when ICU is unusable.
// A call made from inside `f` (a grapheme visitor that counts graphemes itself) gets its own copy
// of the iterator instead of resetting the one in use.
thread_local bool characterIteratorBusy = false;

template <class F>
bool withCharacters(std::string_view text, F&& f) {
    // The text must stay alive and unchanged while `f` runs, because ICU reads it in place. All
    // offsets that the iterator gives are byte offsets into it.
    bool& busy = characterIteratorBusy;  // one flag for every instantiation
    icu::BreakIterator* it = characterIterator();
    if (!it) return false;
    std::unique_ptr<icu::BreakIterator> own;
    if (busy) {
        own.reset(it->clone());
        if (!own) return false;
        it = own.get();
    }
    // Puts back the earlier value rather than false: when a nested call ends, the outer call is
    // still using the shared iterator, so the flag must stay true. Being a destructor, it also
    // covers the early return below and an exception thrown by `f`.
    struct Restore {
        bool& flag;
        bool previous;
        ~Restore() { flag = previous; }
    } restore{busy, busy};
    busy = true;
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return false;
    it->setText(&ut, status);
    if (U_SUCCESS(status)) f(*it);
    // The iterator keeps a shallow clone that still points at the text; it is only used again after
    // the next setText.
    utext_close(&ut);
    return U_SUCCESS(status);
}

// In ASCII text every byte is a grapheme except that CR LF is one.
std::size_t asciiGraphemeLength(std::string_view s, std::size_t i) {
    // Needs i < s.size(). The check of i + 1 keeps a CR at the very end from reading past the
    // text; such a CR has length 1.
    return s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
}


}  // namespace

// ---------------------------------------------------------------------------------------------
// UTF-8 and UTF-16

bool isValidUTF8(std::string_view text) {
    const auto* s = bytes(text);
    int32_t i = 0;
    const auto n = static_cast<int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string repairedUTF8(std::string_view text) {
    if (isValidUTF8(text)) return std::string(text);
    std::string out;
    // Repair can lengthen the text: a lone byte 0xFF becomes the three bytes of U+FFFD. The extra
    // room spares a reallocation when there are just a few such bytes; more of them simply make
    // the string grow.
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) out += toUTF8(next(text, i));
    return out;
}

std::u16string toUTF16(std::string_view utf8) {
    std::u16string out;
    // The byte count is an upper bound on the units: one to three bytes give one unit, four bytes
    // give two, and an ill-formed piece of at least one byte gives one.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        char32_t c = next(utf8, i);
        if (c > 0xFFFF) {
            out.push_back(static_cast<char16_t>(U16_LEAD(c)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string toUTF8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    const auto n = static_cast<int32_t>(utf16.size());
    int32_t i = 0;
    while (i < n) {
        UChar32 c;
        U16_NEXT(utf16.data(), i, n, c);
        // U16_NEXT joins a proper pair into one scalar and returns an unpaired surrogate as it is.
        // UTF-8 has no form for surrogates, so these become U+FFFD.
        if (U_IS_SURROGATE(c)) c = replacementCharacter;
        out += toUTF8(static_cast<char32_t>(c));
    }
    return out;
}

std::string toUTF8(char32_t c) {
    // Replacing surrogates and values past U+10FFFF first means the append below cannot fail, so
    // its error flag needs no check and `len` ends between 1 and 4.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = replacementCharacter;
    char buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, static_cast<UChar32>(c), error);
    (void)error;
    return std::string(buf, static_cast<std::size_t>(len));
}

// Ill-formed pieces count as one unit each, the same as toUTF16 writes for them, so the result
// equals toUTF16(text).size() without building that string.
std::size_t utf16Length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            ++n;
        } else {
            n += unitsOf(next(text, i));
        }
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// UTF16Index

UTF16Index::UTF16Index(std::string text) : text_(std::move(text)) {
    // Records one mark per non-ASCII scalar; ASCII runs between marks need none, as there a byte
    // equals a unit. For "a", U+1F600, "b" the single mark has byte 1, utf16 1, bytes 4 and units
    // 2, and utf16Length_ becomes 4 for 6 bytes of text. Marks come out sorted by both byte and
    // unit, which the binary searches below depend on.
    std::size_t units = 0;
    for (std::size_t i = 0; i < text_.size();) {
        if (static_cast<unsigned char>(text_[i]) < 0x80) {
            ++i;
            ++units;
            continue;
        }
        std::size_t start = i;
        char32_t c = next(text_, i);
        auto u = unitsOf(c);
        marks_.push_back(Mark{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(units),
                              static_cast<std::uint8_t>(i - start), static_cast<std::uint8_t>(u)});
        units += u;
    }
    utf16Length_ = units;
}

std::size_t UTF16Index::byteOffset(std::size_t utf16Offset, Snap snap) const {
    if (utf16Offset >= utf16Length_) return text_.size();
    // Finds the first mark beyond the offset, so the one before it is the last scalar that starts
    // at or before the offset. The cost is logarithmic in the number of non-ASCII scalars, where
    // the free byteOffset walks the text from its start on each call.
    auto it = std::upper_bound(marks_.begin(), marks_.end(), utf16Offset,
                               [](std::size_t v, const Mark& m) { return v < m.utf16; });
    if (it == marks_.begin()) return utf16Offset;  // all ASCII before it
    const Mark& m = *(it - 1);
    if (utf16Offset == m.utf16) return m.byte;
    // The offset falls between the two halves of a surrogate pair. In "a", U+1F600, "b", unit 2
    // gives byte 1 with Snap::down and byte 5 otherwise.
    if (utf16Offset < m.utf16 + m.units) return snap == Snap::down ? m.byte : m.byte + m.bytes;
    // Past the marked scalar only ASCII follows up to the offset, so the remaining units are added
    // as bytes. In the same text unit 3 gives 1 + 4 + (3 - 1 - 2) = 5, the byte of "b".
    return m.byte + m.bytes + (utf16Offset - m.utf16 - m.units);
}

std::size_t UTF16Index::utf16Offset(std::size_t byteOffset, Snap snap) const {
    if (byteOffset >= text_.size()) return utf16Length_;
    // The mirror of byteOffset, searching the same marks by byte. With the mark at byte 1 and unit
    // 1, byte 3 lies inside the four-byte scalar and gives unit 1 or 3 depending on the snap,
    // while byte 5 gives 1 + 2 + 0 = 3.
    auto it = std::upper_bound(marks_.begin(), marks_.end(), byteOffset,
                               [](std::size_t v, const Mark& m) { return v < m.byte; });
    if (it == marks_.begin()) return byteOffset;
    const Mark& m = *(it - 1);
    if (byteOffset == m.byte) return m.utf16;
    if (byteOffset < m.byte + m.bytes) return snap == Snap::down ? m.utf16 : m.utf16 + m.units;
    return m.utf16 + m.units + (byteOffset - m.byte - m.bytes);
}

bool UTF16Index::isScalarBoundary16(std::size_t utf16Offset) const {
    if (utf16Offset > utf16Length_) return false;
    // Both snaps agree except inside a surrogate pair, where they give the two ends of the scalar.
    // The offset just past the last unit counts as a boundary, since both then return the text's
    // size.
    return byteOffset(utf16Offset, Snap::down) == byteOffset(utf16Offset, Snap::up);
}

ByteRange UTF16Index::byteRange(Range range) const {
    const Bounds16 b = bounds16(range);
    // The start snaps down and the end snaps up, so a range that cuts a surrogate pair grows to
    // take in the whole scalar. The resulting slice therefore does not split a character's bytes.
    std::size_t start = byteOffset(b.start, Snap::down);
    std::size_t end = byteOffset(b.end, Snap::up);
    return ByteRange{start, end - start};
}

Range UTF16Index::utf16Range(ByteRange range) const {
    std::size_t start = utf16Offset(range.location, Snap::down);
    // The end is snapped up and the start down, so end >= start holds as range16 requires, even
    // when the length runs past the end of the text.
    std::size_t end = utf16Offset(saturatingAdd(range.location, range.length), Snap::up);
    return range16(start, end);
}

std::string_view UTF16Index::slice(Range range) const { return byteRange(range).of(text_); }

std::string_view UTF16Index::slice16(std::size_t from, std::size_t to) const {
    // A `to` before `from` gives an empty range at `from` instead of a negative length.
    return slice(range16(from, to > from ? to : from));
}

// ---------------------------------------------------------------------------------------------
// One-off conversions

std::size_t utf16Offset(std::string_view text, std::size_t byteOffset, Snap snap) {
    // Snapping first matters because the loop steps by whole scalars: it then stops exactly at the
    // offset instead of running over it and counting a scalar that Snap::down should leave out.
    byteOffset = snapByte(text, byteOffset, snap);
    std::size_t units = 0;
    for (std::size_t i = 0; i < byteOffset;) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            ++units;
        } else {
            units += unitsOf(next(text, i));
        }
    }
    return units;
}

std::size_t byteOffset(std::string_view text, std::size_t utf16Offset, Snap snap) {
    std::size_t units = 0;
    std::size_t i = 0;
    // Walks until enough units are counted. An offset past the end stops at the text's size.
    while (i < text.size() && units < utf16Offset) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            ++units;
            continue;
        }
        std::size_t start = i;
        // Only a two-unit scalar can overshoot here, since the loop runs while units <
        // utf16Offset. Before U+1F600 with units 0 and a wanted offset of 1, 0 + 2 > 1, so the
        // scalar's start or end is returned.
        auto u = unitsOf(next(text, i));
        if (units + u > utf16Offset) return snap == Snap::down ? start : i;  // inside a surrogate pair
        units += u;
    }
    return i;
}

ByteRange byteRange(std::string_view text, Range range) {
    const Bounds16 b = bounds16(range);
    std::size_t start = byteOffset(text, b.start, Snap::down);
    std::size_t end = byteOffset(text, b.end, Snap::up);
    return ByteRange{start, end - start};
}

Range utf16Range(std::string_view text, ByteRange range) {
    std::size_t start = utf16Offset(text, range.location, Snap::down);
    std::size_t end = utf16Offset(text, saturatingAdd(range.location, range.length), Snap::up);
    return range16(start, end);
}

std::string_view slice16(std::string_view text, Range range) { return byteRange(text, range).of(text); }

std::string_view slice16(std::string_view text, std::size_t from, std::size_t to) {
    return slice16(text, range16(from, to > from ? to : from));
}

// ---------------------------------------------------------------------------------------------
// Scalars

char32_t scalarAt(std::string_view text, std::size_t offset, std::size_t* length) {
    // Past the end the length is 0, which tells this case from an ill-formed byte, where U+FFFD
    // comes with a length of at least 1. A loop that advances by the length must therefore test
    // for the end itself.
    if (offset >= text.size()) {
        if (length) *length = 0;
        return replacementCharacter;
    }
    std::size_t i = offset;
    char32_t c = next(text, i);
    if (length) *length = i - offset;
    return c;
}

// Returns 0 for empty text, which a text beginning with U+0000 gives too. The tests on character
// strings further down check for emptiness first for this reason.
char32_t firstScalar(std::string_view text) { return text.empty() ? 0 : scalarAt(text, 0); }

std::u32string scalars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) out.push_back(next(text, i));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Graphemes

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    // The result starts with 0 and ends with the text's size, so neighbouring entries delimit one
    // grapheme each. "a\r\nb" gives 0, 1, 3, 4, and empty text gives the single entry 0.
    std::vector<std::size_t> out{0};
    if (text.empty()) return out;
    if (isASCIIText(text)) {
        for (std::size_t i = 0; i < text.size();) out.push_back(i += asciiGraphemeLength(text, i));
        return out;
    }
    bool done = withCharacters(text, [&](icu::BreakIterator& it) {
        for (int32_t b = it.next(); b != icu::BreakIterator::DONE; b = it.next()) out.push_back(static_cast<std::size_t>(b));
    });
    // With ICU unusable each scalar counts as a grapheme. The list is reset to its leading 0
    // before it is filled anew.
    if (!done) {
        out.assign(1, 0);
        for (std::size_t i = 0; i < text.size();) {
            next(text, i);
            out.push_back(i);
        }
    }
    if (out.back() != text.size()) out.push_back(text.size());
    return out;
}

// The visitor gets each grapheme with its byte offset and returns false to end the walk. It may
// call other grapheme functions itself, as withCharacters then hands the inner call a copy of the
// iterator.
void forEachGrapheme(std::string_view text, const std::function<bool(std::string_view, std::size_t)>& visit) {
    if (text.empty()) return;
    if (isASCIIText(text)) {
        for (std::size_t i = 0; i < text.size();) {
            std::size_t len = asciiGraphemeLength(text, i);
            if (!visit(text.substr(i, len), i)) return;
            i += len;
        }
        return;
    }
    std::size_t start = 0;
    bool stopped = false;
    bool done = withCharacters(text, [&](icu::BreakIterator& it) {
        it.first();
        for (int32_t b = it.next(); b != icu::BreakIterator::DONE; b = it.next()) {
            auto end = static_cast<std::size_t>(b);
            if (!visit(text.substr(start, end - start), start)) {
                stopped = true;
                return;
            }
            start = end;
        }
    });
    if (stopped) return;
    if (!done) {
        // Without ICU, scalar by scalar from where it stopped.
        for (std::size_t i = start; i < text.size();) {
            std::size_t at = i;
            next(text, i);
            if (!visit(text.substr(at, i - at), at)) return;
        }
    }
}

std::size_t graphemeCount(std::string_view text) {
    if (isASCIIText(text)) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < text.size(); ++count) i += asciiGraphemeLength(text, i);
        return count;
    }
    // There is one boundary more than there are graphemes. Empty text does not get this far,
    // because it counts as ASCII above and gives 0.
    return graphemeBoundaries(text).size() - 1;
}

std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> out;
    forEachGrapheme(text, [&](std::string_view g, std::size_t) {
        out.push_back(g);
        return true;
    });
    return out;
}

namespace {

// The byte offset after `count` graphemes from the start (text.size() if there are fewer).
std::size_t offsetAfterGraphemes(std::string_view text, std::size_t count) {
    if (count == 0 || text.empty()) return 0;
    std::size_t result = text.size();
    withCharacters(text, [&](icu::BreakIterator& it) {
        it.first();
        for (std::size_t n = 0; n < count; ++n) {
            int32_t b = it.next();
            // Running out of boundaries keeps the last one found, which is the end of the text, so
            // a count that is too large selects everything.
            if (b == icu::BreakIterator::DONE) return;
            result = static_cast<std::size_t>(b);
        }
    });
    return result;
}

// The byte offset before the last `count` graphemes (0 if there are fewer).
std::size_t offsetBeforeLastGraphemes(std::string_view text, std::size_t count) {
    if (count == 0 || text.empty()) return text.size();
    std::size_t result = 0;
    withCharacters(text, [&](icu::BreakIterator& it) {
        // Starts at the end of the text and steps back, so the cost depends on `count` and not on
        // the text's length.
        it.last();
        for (std::size_t n = 0; n < count; ++n) {
            int32_t b = it.previous();
            if (b == icu::BreakIterator::DONE) {
                result = 0;
                return;
            }
            result = static_cast<std::size_t>(b);
        }
    });
    return result;
}

}  // namespace

// Shares its cut with dropFirstGraphemes, so for the same count the two results put together give
// the text again. For "e", U+0301, "x" and a count of 1 the cut is at byte 3: the mark stays with
// its letter and "x" is left over.
std::string_view prefixGraphemes(std::string_view text, std::size_t count) {
    return text.substr(0, offsetAfterGraphemes(text, count));
}

std::string_view suffixGraphemes(std::string_view text, std::size_t count) {
    return text.substr(offsetBeforeLastGraphemes(text, count));
}

std::string_view dropFirstGraphemes(std::string_view text, std::size_t count) {
    return text.substr(offsetAfterGraphemes(text, count));
}

// Cuts where suffixGraphemes begins for the same count. A count of 0 keeps the whole text, and one
// beyond the number of graphemes leaves nothing.
std::string_view dropLastGraphemes(std::string_view text, std::size_t count) {
    return text.substr(0, offsetBeforeLastGraphemes(text, count));
}

bool isGraphemeBoundary(std::string_view text, std::size_t byteOffset) {
    if (byteOffset == 0 || byteOffset == text.size()) return true;
    if (byteOffset > text.size()) return false;
    bool result = false;
    bool done = withCharacters(text, [&](icu::BreakIterator& it) {
        result = it.isBoundary(static_cast<int32_t>(byteOffset));
    });
    // Without ICU a scalar's start is taken as the boundary, in line with the scalar-by-scalar
    // fallback of graphemeBoundaries.
    return done ? result : scalarStart(text, byteOffset) == byteOffset;
}

std::size_t graphemeBoundaryAtOrBefore(std::string_view text, std::size_t byteOffset) {
    if (byteOffset >= text.size()) return text.size();
    // First moves to the start of the scalar, then, if that is still inside a grapheme, back to
    // the grapheme's start. In "e", U+0301, "x" offset 2 lies inside the mark, so it goes to 1 and
    // then to 0. If ICU is unusable the scalar's start is the answer.
    std::size_t start = scalarStart(text, byteOffset);
    std::size_t result = start;
    withCharacters(text, [&](icu::BreakIterator& it) {
        if (it.isBoundary(static_cast<int32_t>(start))) return;
        int32_t b = it.preceding(static_cast<int32_t>(start));
        result = b == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(b);
    });
    return result;
}

std::size_t graphemeBoundaryAtOrAfter(std::string_view text, std::size_t byteOffset) {
    if (byteOffset >= text.size()) return text.size();
    // Goes to the next scalar boundary first, then on to the grapheme's end. In "e", U+0301, "x"
    // offset 1 is a scalar's start but no grapheme boundary, and following() gives 3.
    std::size_t start = snapByte(text, byteOffset, Snap::up);
    if (start >= text.size()) return text.size();
    std::size_t result = start;
    withCharacters(text, [&](icu::BreakIterator& it) {
        if (it.isBoundary(static_cast<int32_t>(start))) return;
        int32_t b = it.following(static_cast<int32_t>(start));
        result = b == icu::BreakIterator::DONE ? text.size() : static_cast<std::size_t>(b);
    });
    return result;
}

// The cut moves backwards, so the result stays within maxBytes and can be much shorter. A
// thumbs-up with a skin tone is one grapheme of 8 bytes, so a limit of 7 gives an empty view.
std::string_view prefixFittingBytes(std::string_view text, std::size_t maxBytes) {
    if (maxBytes >= text.size()) return text;
    return text.substr(0, graphemeBoundaryAtOrBefore(text, maxBytes));
}

std::string_view prefixFittingUTF16(std::string_view text, std::size_t maxUnits) {
    // Snapping down keeps a surrogate pair that would cross the limit out of the prefix. For "a",
    // U+1F600 and a limit of 2 units, the pair would end at unit 3, so the offset is byte 1 and
    // the result "a".
    std::size_t b = byteOffset(text, maxUnits, Snap::down);
    if (b >= text.size()) return text;
    return text.substr(0, graphemeBoundaryAtOrBefore(text, b));
}

std::string_view suffixFittingBytes(std::string_view text, std::size_t maxBytes) {
    if (maxBytes >= text.size()) return text;
    // The check above keeps the subtraction from wrapping. Moving the cut forwards shortens the
    // suffix, so it stays within the limit, and a limit of 0 gives an empty view at the end.
    return text.substr(graphemeBoundaryAtOrAfter(text, text.size() - maxBytes));
}

std::string_view suffixFittingUTF16(std::string_view text, std::size_t maxUnits) {
    std::size_t total = utf16Length(text);
    if (maxUnits >= total) return text;
    // Snaps up because a suffix shrinks as its start moves forwards. For U+1F600, "b" there are 3
    // units; a limit of 2 asks for unit 1, inside the pair, which becomes byte 4 and leaves "b".
    std::size_t b = byteOffset(text, total - maxUnits, Snap::up);
    return text.substr(graphemeBoundaryAtOrAfter(text, b));
}

Range graphemeRange16(std::string_view text, Range range) {
    // The index holds its own copy of the text, but just offsets pass between it and `text`, and
    // these are the same in both. In "e", U+0301 the range at 1 of length 1 covers bytes 1 to 3,
    // widens to 0 to 3, and comes back as location 0, length 2.
    UTF16Index index(text);
    ByteRange bytesRange = index.byteRange(range);
    std::size_t start = graphemeBoundaryAtOrBefore(text, bytesRange.location);
    std::size_t end = graphemeBoundaryAtOrAfter(text, bytesRange.end());
    if (range.length <= 0 && bytesRange.location == start) end = start;  // an empty range on a boundary stays empty
    return index.utf16Range(ByteRange{start, end - start});
}

// ---------------------------------------------------------------------------------------------
// Normalisation

namespace {

// The instances are ICU's own shared ones and must not be deleted. Null means that the data for
// the form could not be loaded.
const icu::Normalizer2* normalizer(NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = nullptr;
    switch (form) {
        case NormalizationForm::nfc: n = icu::Normalizer2::getNFCInstance(status); break;
        case NormalizationForm::nfd: n = icu::Normalizer2::getNFDInstance(status); break;
        case NormalizationForm::nfkc: n = icu::Normalizer2::getNFKCInstance(status); break;
        case NormalizationForm::nfkd: n = icu::Normalizer2::getNFKDInstance(status); break;
    }
    return U_SUCCESS(status) ? n : nullptr;
}

// Falls back to the input unchanged when ICU fails, so callers get text in every case, though then
// not normalized.
icu::UnicodeString normalizedICU(const icu::UnicodeString& u, NormalizationForm form) {
    const icu::Normalizer2* n = normalizer(form);
    if (!n) return u;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = n->normalize(u, status);
    return U_SUCCESS(status) ? out : u;
}

}  // namespace

std::string normalized(std::string_view text, NormalizationForm form) {
    // ASCII text is already in all four forms, so it is copied without a trip through UTF-16.
    if (isASCIIText(text)) return std::string(text);
    return fromICU(normalizedICU(toICU(text), form));
}

bool isNormalized(std::string_view text, NormalizationForm form) {
    if (isASCIIText(text)) return true;
    // Must come before the conversion: toICU would turn the bad bytes into U+FFFD, and the check
    // would then judge a different text.
    if (!isValidUTF8(text)) return false;
    const icu::Normalizer2* n = normalizer(form);
    if (!n) return true;
    UErrorCode status = U_ZERO_ERROR;
    bool result = n->isNormalized(toICU(text), status);
    return U_SUCCESS(status) && result;
}

// ---------------------------------------------------------------------------------------------
// Case mapping

namespace {

icu::Locale localeFor(std::string_view id) {
    // The copy provides the terminating NUL that ICU's C string parameter needs and a string_view
    // does not promise.
    return icu::Locale::createFromName(std::string(id).c_str());
}

std::string asciiMapped(std::string_view text, bool upper) {
    std::string out(text);
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string lowercased(std::string_view text) {
    if (isASCIIText(text)) return asciiMapped(text, false);
    return lowercased(text, "");
}

std::string uppercased(std::string_view text) {
    if (isASCIIText(text)) return asciiMapped(text, true);
    return uppercased(text, "");
}

std::string capitalized(std::string_view text) { return capitalized(text, ""); }

// Has no ASCII shortcut, because a locale can change the mapping of ASCII letters: in Turkish "I"
// becomes a dotless i, U+0131, which is not ASCII. An empty identifier means the root locale,
// whose rules the one-argument version uses.
std::string lowercased(std::string_view text, std::string_view localeID) {
    icu::UnicodeString u = toICU(text);
    u.toLower(localeID.empty() ? icu::Locale::getRoot() : localeFor(localeID));
    return fromICU(u);
}

std::string uppercased(std::string_view text, std::string_view localeID) {
    icu::UnicodeString u = toICU(text);
    // The full mapping can change the length: a sharp s, U+00DF, becomes "SS". Offsets into the
    // original therefore do not carry over to the result.
    u.toUpper(localeID.empty() ? icu::Locale::getRoot() : localeFor(localeID));
    return fromICU(u);
}

std::string capitalized(std::string_view text, std::string_view localeID) {
    icu::UnicodeString u = toICU(text);
    // With a null iterator ICU finds the words itself, then capitalizes each word's start and
    // lower-cases the rest, so "hello WORLD" becomes "Hello World".
    u.toTitle(nullptr, localeID.empty() ? icu::Locale::getRoot() : localeFor(localeID));
    return fromICU(u);
}

// ---------------------------------------------------------------------------------------------
// Folding

namespace {

// Applies width, case and diacritic folding as chosen, then composes the result. The last step
// runs even with no option set, so U+00E9 and "e" followed by U+0301 fold to the same bytes.
icu::UnicodeString foldedICU(const icu::UnicodeString& input, CompareOptions options) {
    icu::UnicodeString u = input;
    if (has(options, CompareOptions::widthInsensitive)) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
        icu::UnicodeString out;
        for (int32_t i = 0; i < u.length();) {
            UChar32 c = u.char32At(i);
            i += U16_LENGTH(c);
            auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
            icu::UnicodeString decomposition;
            // Only wide and narrow forms are replaced. Full-width A, U+FF21, becomes "A", while
            // other compatibility characters, such as the fi ligature or a superscript two, are
            // kept apart from their plain forms.
            if (nfkd && (type == U_DT_WIDE || type == U_DT_NARROW) && nfkd->getDecomposition(c, decomposition)) {
                out.append(decomposition);
            } else {
                out.append(c);
            }
        }
        u = out;
    }
    // Full case folding can lengthen the text, as a sharp s becomes "ss". It can also add a
    // combining mark: U+0130 becomes "i" with U+0307, which the diacritic step below removes when
    // it is chosen.
    if (has(options, CompareOptions::caseInsensitive)) u.foldCase(U_FOLD_CASE_DEFAULT);
    if (has(options, CompareOptions::diacriticInsensitive)) {
        // Decomposing first splits a letter from its accents, so that U+00E9 becomes "e" and
        // U+0301, and the mark can be dropped on its own. Spacing and enclosing marks have other
        // categories and stay.
        icu::UnicodeString decomposed = normalizedICU(u, NormalizationForm::nfd);
        icu::UnicodeString out;
        for (int32_t i = 0; i < decomposed.length();) {
            UChar32 c = decomposed.char32At(i);
            i += U16_LENGTH(c);
            if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
        }
        u = out;
    }
    return normalizedICU(u, NormalizationForm::nfc);
}

// Only case folding changes ASCII text.
std::string foldedASCII(std::string_view text, CompareOptions options) {
    return has(options, CompareOptions::caseInsensitive) ? asciiMapped(text, false) : std::string(text);
}

// A text folded grapheme by grapheme, with the boundaries of both kept in step, so a match found in
// the folded text maps back to whole graphemes of the original.
struct FoldedText {
    std::string folded;
    std::vector<std::size_t> foldedBounds;    // grapheme boundaries in `folded`
    std::vector<std::size_t> originalBounds;  // the same boundaries in the original text
};

// Both lists start with 0 and gain one entry per grapheme, so the same index means the same
// boundary in each. A grapheme that folds to nothing, such as a lone accent when diacritics are
// ignored, repeats the previous value in foldedBounds, which stays sorted though not strictly.
FoldedText foldByGrapheme(std::string_view text, CompareOptions options) {
    FoldedText out;
    out.folded.reserve(text.size());
    out.foldedBounds.push_back(0);
    out.originalBounds.push_back(0);
    forEachGrapheme(text, [&](std::string_view g, std::size_t offset) {
        if (isASCIIText(g)) out.folded += foldedASCII(g, options);
        else out.folded += fromICU(foldedICU(toICU(g), options));
        out.foldedBounds.push_back(out.folded.size());
        out.originalBounds.push_back(offset + g.size());
        return true;
    });
    return out;
}

// The original text's range of a match of `length` folded bytes at `pos`, when it covers whole
// graphemes.
std::optional<ByteRange> wholeGraphemeMatch(const FoldedText& f, std::size_t pos, std::size_t length) {
    const auto& fb = f.foldedBounds;
    // Both ends must be grapheme boundaries of the folded text. Searching "\n" in "\r\n" finds
    // position 1, but the bounds are 0 and 2, so there is no match. With case ignored, "s" is not
    // found in a sharp s, while "ss" is, and gives its two original bytes. Among repeated bounds
    // lower_bound takes the first, so graphemes folded to nothing are included before a match and
    // left out after it.
    auto startIt = std::lower_bound(fb.begin(), fb.end(), pos);
    auto endIt = std::lower_bound(fb.begin(), fb.end(), pos + length);
    if (startIt == fb.end() || *startIt != pos || endIt == fb.end() || *endIt != pos + length) return std::nullopt;
    std::size_t s = f.originalBounds[static_cast<std::size_t>(startIt - fb.begin())];
    std::size_t e = f.originalBounds[static_cast<std::size_t>(endIt - fb.begin())];
    return ByteRange{s, e - s};
}

std::string foldedNeedle(std::string_view needle, CompareOptions options) {
    if (isASCIIText(needle)) return foldedASCII(needle, options);
    return fromICU(foldedICU(toICU(needle), options));
}

}  // namespace

std::string folded(std::string_view text, CompareOptions options) {
    if (isASCIIText(text)) return foldedASCII(text, options);
    return fromICU(foldedICU(toICU(text), options));
}

// ---------------------------------------------------------------------------------------------
// Comparisons

bool equals(std::string_view a, std::string_view b, CompareOptions options) {
    // Equal bytes are equal under any options, so this spares folding both texts.
    if (a == b) return true;
    return folded(a, options) == folded(b, options);
}

std::vector<ByteRange> findAll(std::string_view text, std::string_view needle, CompareOptions options) {
    std::vector<ByteRange> out;
    if (needle.empty() || text.empty()) return out;
    const std::string n = foldedNeedle(needle, options);
    // A needle can fold to nothing, for instance a lone accent when diacritics are ignored. An
    // empty needle would match at each position, and the loop below would not move forward.
    if (n.empty()) return out;
    const FoldedText f = foldByGrapheme(text, options);
    std::size_t from = 0;
    while (from <= f.folded.size()) {
        std::size_t pos = f.folded.find(n, from);
        if (pos == std::string::npos) break;
        if (const auto match = wholeGraphemeMatch(f, pos, n.size())) {
            out.push_back(*match);
            // Continues after the match, so matches do not overlap: "aa" in "aaa" is found once,
            // at 0.
            from = pos + n.size();
        } else {
            // A rejected hit may overlap a good one, so the search resumes just one byte later and
            // not after the whole needle.
            from = pos + 1;
        }
    }
    return out;
}

std::optional<ByteRange> find(std::string_view text, std::string_view needle, CompareOptions options) {
    if (needle.empty() || text.empty()) return std::nullopt;
    const std::string n = foldedNeedle(needle, options);
    if (n.empty()) return std::nullopt;
    const FoldedText f = foldByGrapheme(text, options);
    std::size_t from = 0;
    while (from <= f.folded.size()) {
        std::size_t pos = f.folded.find(n, from);
        if (pos == std::string::npos) return std::nullopt;
        // The range is in bytes of the original and can differ in length from the needle: "e" with
        // diacritics ignored matches U+00E9, a range of two bytes.
        if (const auto match = wholeGraphemeMatch(f, pos, n.size())) return match;
        from = pos + 1;
    }
    return std::nullopt;
}

std::optional<ByteRange> findLast(std::string_view text, std::string_view needle, CompareOptions options) {
    if (needle.empty() || text.empty()) return std::nullopt;
    const std::string n = foldedNeedle(needle, options);
    if (n.empty()) return std::nullopt;
    // One fold of the whole text, searched from the end: a search per match would fold the rest of
    // the text again each time.
    const FoldedText f = foldByGrapheme(text, options);
    // Keeps the subtraction below from wrapping when the needle is longer than the folded text.
    if (n.size() > f.folded.size()) return std::nullopt;
    std::size_t before = f.folded.size() - n.size();
    while (true) {
        const std::size_t pos = f.folded.rfind(n, before);
        if (pos == std::string::npos) return std::nullopt;
        if (const auto match = wholeGraphemeMatch(f, pos, n.size())) return match;
        // Stops before pos - 1 could wrap to the largest size_t, which would start the search
        // again from the end.
        if (pos == 0) return std::nullopt;
        before = pos - 1;
    }
}

bool contains(std::string_view text, std::string_view needle, CompareOptions options) {
    // An empty needle is contained in any text, whereas find reports no range for it, so this case
    // is settled first.
    if (needle.empty()) return true;
    return find(text, needle, options).has_value();
}

bool hasPrefix(std::string_view text, std::string_view prefix, CompareOptions options) {
    if (prefix.empty()) return true;
    if (text.empty()) return false;
    const std::string p = foldedNeedle(prefix, options);
    // Folds only as many leading graphemes of the text as the prefix can cover.
    std::string acc;
    bool result = false;
    forEachGrapheme(text, [&](std::string_view g, std::size_t) {
        acc += isASCIIText(g) ? foldedASCII(g, options) : fromICU(foldedICU(toICU(g), options));
        // The decision falls once the folded graphemes are at least as long as the prefix. Being
        // longer means that the prefix ends inside a grapheme: "s" against a sharp s with case
        // ignored compares "ss" with "s" and gives false.
        if (acc.size() >= p.size()) {
            result = acc.size() == p.size() && acc == p;
            return false;
        }
        // Goes on only while the text so far agrees with the prefix, so a mismatch in the first
        // grapheme ends the walk without folding the rest.
        return p.compare(0, acc.size(), acc) == 0;
    });
    return result;
}

bool hasSuffix(std::string_view text, std::string_view suffix, CompareOptions options) {
    if (suffix.empty()) return true;
    if (text.empty()) return false;
    const std::string s = foldedNeedle(suffix, options);
    // Walks back grapheme by grapheme from the end.
    std::string acc;
    bool result = false;
    std::size_t end = text.size();
    while (end > 0) {
        // Byte end - 1 belongs to the last grapheme not yet taken, so the boundary at or before it
        // is that grapheme's start. The result is below `end`, which makes the loop finish.
        std::size_t start = graphemeBoundaryAtOrBefore(text, end - 1);
        std::string_view g = text.substr(start, end - start);
        acc.insert(0, isASCIIText(g) ? foldedASCII(g, options) : fromICU(foldedICU(toICU(g), options)));
        if (acc.size() >= s.size()) {
            result = acc.size() == s.size() && acc == s;
            break;
        }
        // Compares with the same number of bytes at the tail of the suffix. For "lo", after
        // reading "o", this checks position 1, length 1.
        if (s.compare(s.size() - acc.size(), acc.size(), acc) != 0) break;
        end = start;
    }
    return result;
}

std::optional<ByteRange> matchPrefix(std::string_view text, std::string_view prefix, CompareOptions options) {
    if (prefix.empty()) return ByteRange{0, 0};
    if (text.empty()) return std::nullopt;
    const std::string p = foldedNeedle(prefix, options);
    // A prefix that folds to nothing matches as an empty range at the start, the same as an empty
    // prefix.
    if (p.empty()) return ByteRange{0, 0};
    // Folds the leading graphemes one at a time until the folded text covers the prefix.
    std::string acc;
    std::optional<ByteRange> result;
    forEachGrapheme(text, [&](std::string_view g, std::size_t offset) {
        acc += isASCIIText(g) ? foldedASCII(g, options) : fromICU(foldedICU(toICU(g), options));
        if (acc.size() >= p.size()) {
            // The range runs to the end of the current grapheme in the original text, so its
            // length is that of the text matched and not of `prefix`. A caller can drop exactly
            // these bytes.
            if (acc == p) result = ByteRange{0, offset + g.size()};
            return false;
        }
        return p.compare(0, acc.size(), acc) == 0;
    });
    return result;
}

std::optional<ByteRange> matchSuffix(std::string_view text, std::string_view suffix, CompareOptions options) {
    // The empty match sits at the end of the text, where a suffix begins, so cutting the text at
    // its location keeps all of it.
    if (suffix.empty()) return ByteRange{text.size(), 0};
    if (text.empty()) return std::nullopt;
    const std::string s = foldedNeedle(suffix, options);
    if (s.empty()) return ByteRange{text.size(), 0};
    std::string acc;
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = graphemeBoundaryAtOrBefore(text, end - 1);
        std::string_view g = text.substr(start, end - start);
        acc.insert(0, isASCIIText(g) ? foldedASCII(g, options) : fromICU(foldedICU(toICU(g), options)));
        if (acc.size() >= s.size()) {
            // Returns at the first length that fits, with `start` at the earliest grapheme needed.
            // From there the range reaches the end of the original text.
            if (acc == s) return ByteRange{start, text.size() - start};
            return std::nullopt;
        }
        if (s.compare(s.size() - acc.size(), acc.size(), acc) != 0) return std::nullopt;
        end = start;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Character sets and tests

namespace {

// The ASCII characters' classes, read from ICU once: the tests below answer a typed ASCII
// character from this small table instead of ICU's, which a key arriving after a pause finds cold
// (several microseconds of cache and page-table misses per test on a keystroke's path).
struct ASCIIClasses {
    // Each class is a separate bit, so the five answers for a character share one byte.
    enum Flag : std::uint8_t { alphabetic = 1, numeric = 2, whiteSpace = 4, uppercase = 8, lowercase = 16 };
    std::array<std::uint32_t, 128> category{};
    std::array<std::uint8_t, 128> flags{};
};

const ASCIIClasses& asciiClasses() {
    // Built on the first call. The initialization of a function-local static is thread-safe, so
    // threads may ask at the same time without a lock of their own, and the table is constant
    // afterwards.
    static const ASCIIClasses classes = [] {
        ASCIIClasses t;
        for (UChar32 c = 0; c < 128; ++c) {
            t.category[static_cast<std::size_t>(c)] = U_GET_GC_MASK(c);
            std::uint8_t f = 0;
            if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) f |= ASCIIClasses::alphabetic;
            if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) f |= ASCIIClasses::numeric;
            if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) f |= ASCIIClasses::whiteSpace;
            if (u_hasBinaryProperty(c, UCHAR_UPPERCASE)) f |= ASCIIClasses::uppercase;
            if (u_hasBinaryProperty(c, UCHAR_LOWERCASE)) f |= ASCIIClasses::lowercase;
            t.flags[static_cast<std::size_t>(c)] = f;
        }
        return t;
    }();
    return classes;
}

// Needs c < 0x80, as the table has 128 entries and the index is not checked. The callers test this
// first.
bool asciiHas(char32_t c, ASCIIClasses::Flag flag) { return (asciiClasses().flags[c] & flag) != 0; }

// Gives a mask with the one bit of the character's general category set, so isMember can test
// several categories at once with a single AND.
std::uint32_t categoryMask(char32_t c) {
    return c < 0x80 ? asciiClasses().category[c] : static_cast<std::uint32_t>(U_GET_GC_MASK(static_cast<UChar32>(c)));
}

}  // namespace

bool isMember(CharacterSet set, char32_t c) {
    const auto mask = categoryMask(c);
    switch (set) {
        // Tab is named on its own because its category is control, not space separator. The
        // no-break space U+00A0 is a space separator and belongs to the set.
        case CharacterSet::whitespaces: return c == U'\t' || (mask & U_GC_ZS_MASK) != 0;
        case CharacterSet::newlines: return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
        case CharacterSet::whitespacesAndNewlines:
            return (c >= 0x09 && c <= 0x0D) || c == 0x85 || (mask & U_GC_Z_MASK) != 0;
        case CharacterSet::controlCharacters: return (mask & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
        // Combining marks count as letters here, so an accent that follows its letter does not
        // break a word. isLetter goes by the Alphabetic property instead, which U+0301 lacks.
        case CharacterSet::letters: return (mask & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
        case CharacterSet::decimalDigits: return (mask & U_GC_ND_MASK) != 0;
        case CharacterSet::punctuation: return (mask & U_GC_P_MASK) != 0;
        case CharacterSet::symbols: return (mask & U_GC_S_MASK) != 0;
        // Takes in all number categories, so the fraction one half, U+00BD, is a member here
        // although it is no decimal digit.
        case CharacterSet::alphanumerics: return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    }
    return false;
}

bool isWhitespace(char32_t c) {
    return c < 0x80 ? asciiHas(c, ASCIIClasses::whiteSpace) : u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool isNewline(char32_t c) { return isMember(CharacterSet::newlines, c); }
bool isLetter(char32_t c) {
    return c < 0x80 ? asciiHas(c, ASCIIClasses::alphabetic) : u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool isNumber(char32_t c) {
    if (c < 0x80) return asciiHas(c, ASCIIClasses::numeric);
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isUppercase(char32_t c) {
    return c < 0x80 ? asciiHas(c, ASCIIClasses::uppercase) : u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}
bool isLowercase(char32_t c) {
    return c < 0x80 ? asciiHas(c, ASCIIClasses::lowercase) : u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}
bool isPunctuation(char32_t c) { return isMember(CharacterSet::punctuation, c); }
bool isDefaultIgnorable(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}
// Wider than it sounds: the digits, "#" and "*" have this property too, as they can start keycap
// sequences. hasEmojiPresentation is false for them, so it suits finding characters shown as emoji
// by default.
bool hasEmojiProperty(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI); }
bool hasEmojiPresentation(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION);
}
bool isControl(char32_t c) { return (categoryMask(c) & U_GC_CC_MASK) != 0; }
// The mask ignores the lowest bit and the plane, so it catches the last two code points of each
// plane, such as U+1FFFE and U+1FFFF, besides the block U+FDD0 to U+FDEF.
bool isNoncharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c <= 0x10FFFF && (c & 0xFFFE) == 0xFFFE); }

// These string versions judge a character by its first scalar, so "e" followed by U+0301 is a
// letter. An empty string fails every one of them.
bool isWhitespace(std::string_view character) { return !character.empty() && isWhitespace(firstScalar(character)); }
bool isNewline(std::string_view character) { return !character.empty() && isNewline(firstScalar(character)); }
bool isLetter(std::string_view character) { return !character.empty() && isLetter(firstScalar(character)); }
bool isNumber(std::string_view character) { return !character.empty() && isNumber(firstScalar(character)); }
bool isPunctuation(std::string_view character) {
    return !character.empty() && isPunctuation(firstScalar(character));
}
bool isSymbol(std::string_view character) {
    return !character.empty() && isMember(CharacterSet::symbols, firstScalar(character));
}

bool isWholeNumber(std::string_view character) {
    std::string_view g = prefixGraphemes(character, 1);
    std::size_t len = 0;
    char32_t c = scalarAt(g, 0, &len);
    // Needs a grapheme of exactly one scalar; a digit with a combining mark or a keycap sequence
    // is refused.
    if (g.empty() || len != g.size()) return false;
    double v = u_getNumericValue(static_cast<UChar32>(c));
    // The round trip through an integer drops a fraction: 5 stays 5 and passes, while one half
    // becomes 0 and fails. Characters without a numeric value give ICU's marker value, which is
    // ruled out first.
    return v != U_NO_NUMERIC_VALUE && v == static_cast<double>(static_cast<long long>(v));
}

bool isASCII(std::string_view character) {
    std::string_view g = prefixGraphemes(character, 1);
    // CR LF is the one ASCII grapheme of two bytes, so it is let through by name.
    return !g.empty() && isASCIIText(g) && (g.size() == 1 || g == "\r\n");
}

namespace {

// The platform's test for a multi-scalar character: it equals its own upper-case (lower-case) form
// and is changed by the other mapping.
bool singleScalar(std::string_view g) {
    std::size_t len = 0;
    scalarAt(g, 0, &len);
    return len == g.size();
}

}  // namespace

bool isUppercase(std::string_view character) {
    std::string_view g = prefixGraphemes(character, 1);
    if (g.empty()) return false;
    if (singleScalar(g)) return isUppercase(firstScalar(g));
    // The second half rules out text without case: an emoji sequence equals its own upper-case
    // form, but its lower-case form is the same as well.
    return uppercased(g) == g && lowercased(g) != g;
}

bool isLowercase(std::string_view character) {
    std::string_view g = prefixGraphemes(character, 1);
    if (g.empty()) return false;
    if (singleScalar(g)) return isLowercase(firstScalar(g));
    return lowercased(g) == g && uppercased(g) != g;
}

// ---------------------------------------------------------------------------------------------
// Trimming and splitting

std::string_view trimmedStart(std::string_view text, CharacterSet set) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        // Decodes with a copy of the position, so the first scalar outside the set is not consumed
        // and begins the result. Trimming goes by scalars, not by graphemes.
        if (!isMember(set, next(text, j))) break;
        i = j;
    }
    return text.substr(i);
}

std::string_view trimmedEnd(std::string_view text, CharacterSet set) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t j = end;
        // Reads backwards from the end by whole scalars, so the cut does not fall inside a
        // multi-byte character.
        if (!isMember(set, previous(text, j))) break;
        end = j;
    }
    return text.substr(0, end);
}

std::string_view trimmed(std::string_view text, CharacterSet set) { return trimmedEnd(trimmedStart(text, set), set); }

namespace {

void addPiece(std::vector<std::string_view>& out, std::string_view piece, EmptyPieces empty) {
    if (!piece.empty() || empty == EmptyPieces::keep) out.push_back(piece);
}

}  // namespace

std::vector<std::string_view> splitLines(std::string_view text, EmptyPieces empty) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        char32_t c = next(text, i);
        if (!isNewline(c)) continue;
        // Takes CR LF as one line end. Without this step "a\r\nb" would give an empty line between
        // "a" and "b", which is what components gives for the newlines set when empty pieces are
        // kept.
        if (c == U'\r' && i < text.size() && text[i] == '\n') ++i;
        addPiece(out, text.substr(start, at - start), empty);
        start = i;
    }
    // What follows the last line end is a piece too: with empty pieces kept, "a\n" gives "a" and
    // "", and empty text gives one empty line.
    addPiece(out, text.substr(start), empty);
    return out;
}

std::vector<std::string_view> components(std::string_view text, CharacterSet separators, EmptyPieces empty) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        if (!isMember(separators, next(text, i))) continue;
        addPiece(out, text.substr(start, at - start), empty);
        start = i;
    }
    addPiece(out, text.substr(start), empty);
    return out;
}

std::string replacingOccurrences(std::string_view text, std::string_view target, std::string_view replacement) {
    // An empty target would be found again at the same place each time, and the loop would not
    // end.
    if (target.empty()) return std::string(text);
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(target); at != std::string_view::npos; at = text.find(target, from)) {
        out.append(text.substr(from, at - from));
        out.append(replacement);
        // Resumes after the replaced part of the source, so inserted text is not searched again:
        // replacing "aa" by "a" in "aaa" gives "aa". The search is by exact bytes, so composed and
        // decomposed forms of a letter do not match each other.
        from = at + target.size();
    }
    out.append(text.substr(from));
    return out;
}

std::vector<std::string_view> components(std::string_view text, std::string_view separator, EmptyPieces empty) {
    std::vector<std::string_view> out;
    // An empty separator cannot divide anything, so the whole text is one piece. This also keeps
    // the loop below from standing still.
    if (separator.empty()) {
        addPiece(out, text, empty);
        return out;
    }
    std::size_t start = 0;
    for (std::size_t pos = text.find(separator); pos != std::string_view::npos; pos = text.find(separator, start)) {
        addPiece(out, text.substr(start, pos - start), empty);
        start = pos + separator.size();
    }
    addPiece(out, text.substr(start), empty);
    return out;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

// Accepts one optional sign and then ASCII digits up to the end of the text; spaces, grouping
// marks and a sign alone give no value. Both limits are inclusive.
std::optional<std::int64_t> decimalInteger(std::string_view text, std::int64_t low, std::int64_t high) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // The magnitude is gathered in unsigned arithmetic so that the 64-bit minimum reads too.
    constexpr std::uint64_t maxMagnitude = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
    std::uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = std::uint64_t(c - '0');
        // Tests before multiplying, so the unsigned value cannot pass 9223372036854775808. With
        // 922337203685477580 gathered, the digit 8 is accepted, as (maxMagnitude - 8) / 10 is the
        // same number, but for 9 the quotient is one less and the text is refused.
        if (magnitude > (maxMagnitude - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // This magnitude fits only with a minus sign, as the largest positive value is one less.
    if (!negative && magnitude == maxMagnitude) return std::nullopt;
    // The minimum is returned as a constant because its magnitude has no positive int64
    // counterpart to negate.
    const std::int64_t value = !negative              ? std::int64_t(magnitude)
                               : magnitude == maxMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                           : -std::int64_t(magnitude);
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<std::int64_t> decimalInt64(std::string_view text) {
    return decimalInteger(text, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

std::optional<std::int32_t> decimalInt32(std::string_view text) {
    auto v = decimalInteger(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    if (!v) return std::nullopt;
    // The limits passed above make this cast lossless: "2147483647" is returned, while
    // "2147483648" has already given no value.
    return std::int32_t(*v);
}

}  // namespace platform::Text
