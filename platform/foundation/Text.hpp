#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Range.hpp"

// The one text module: UTF-8 strings in, with the platform's notions of characters (grapheme
// clusters), UTF-16 offsets, character sets, normalisation, case mapping and folding.
//
// Conventions:
// - Text is UTF-8. Byte offsets index the UTF-8 text; UTF-16 offsets count UTF-16 code units, as the
//   platform does for ranges handed between components (accessibility, carets, issues, regex).
// - Ill-formed UTF-8 is never rejected: each maximal ill-formed subsequence counts as one U+FFFD
//   (one UTF-16 unit) everywhere, so offsets stay consistent across the module.
// - "Characters" are grapheme clusters (extended, "\r\n" is one).
// - Functions returning std::string_view return views into their argument.
namespace platform::Text {

// ---------------------------------------------------------------------------------------------
// UTF-8 and UTF-16

bool isValidUTF8(std::string_view text);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string repairedUTF8(std::string_view text);

std::u16string toUTF16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string toUTF8(std::u16string_view utf16);
std::string toUTF8(char32_t scalar);

// Number of UTF-16 code units the text takes.
std::size_t utf16Length(std::string_view text);

// A range of bytes in a UTF-8 text.
struct ByteRange {
    std::size_t location = 0;
    std::size_t length = 0;
    constexpr std::size_t end() const { return location + length; }
    // The bytes of `text` this range covers (clamped to the text).
    std::string_view of(std::string_view text) const {
        if (location >= text.size()) return text.substr(text.size());
        return text.substr(location, length);
    }
    bool operator==(const ByteRange&) const = default;
};

// How an offset that falls inside a scalar (inside a multi-byte sequence, or between the two
// halves of a surrogate pair) is moved onto a scalar boundary.
enum class Snap { down, up };

// Offsets between UTF-8 bytes and UTF-16 units of one text, built once (O(n)) and answered in
// O(log n). Offsets past the end clamp to the end; offsets inside a scalar snap (down by default),
// so a surrogate pair or a UTF-8 sequence is never split. The index keeps its own copy of the text.
class UTF16Index {
public:
    UTF16Index() = default;
    explicit UTF16Index(std::string text);
    explicit UTF16Index(std::string_view text) : UTF16Index(std::string(text)) {}
    explicit UTF16Index(const char* text) : UTF16Index(std::string(text)) {}

    const std::string& text() const { return text_; }
    std::size_t byteLength() const { return text_.size(); }
    std::size_t utf16Length() const { return utf16Length_; }
    bool isASCII() const { return marks_.empty(); }

    std::size_t byteOffset(std::size_t utf16Offset, Snap snap = Snap::down) const;
    std::size_t utf16Offset(std::size_t byteOffset, Snap snap = Snap::down) const;
    // True when the UTF-16 offset is within the text and not between the halves of a pair.
    bool isScalarBoundary16(std::size_t utf16Offset) const;

    // Ranges convert outwards: the start snaps down and the end snaps up, so the result covers
    // every scalar the argument touches. Both are clamped to the text.
    ByteRange byteRange(Range range) const;
    Range utf16Range(ByteRange range) const;

    // The text of a UTF-16 range (converted as byteRange does); a view into this index's copy.
    std::string_view slice(Range range) const;
    std::string_view slice16(std::size_t from, std::size_t to) const;

private:
    struct Mark {
        std::uint32_t byte;   // start of a non-ASCII scalar
        std::uint32_t utf16;  // its UTF-16 offset
        std::uint8_t bytes;   // its length in bytes
        std::uint8_t units;   // its length in UTF-16 units
    };
    std::string text_;
    std::size_t utf16Length_ = 0;
    std::vector<Mark> marks_;  // one per non-ASCII scalar; ASCII runs between them map 1:1
};

// One-off conversions (each scans the text; build a UTF16Index for repeated work).
std::size_t utf16Offset(std::string_view text, std::size_t byteOffset, Snap snap = Snap::down);
std::size_t byteOffset(std::string_view text, std::size_t utf16Offset, Snap snap = Snap::down);
ByteRange byteRange(std::string_view text, Range range);
Range utf16Range(std::string_view text, ByteRange range);
// The text of a UTF-16 range, clamped; ends snap outwards so no surrogate pair is split.
std::string_view slice16(std::string_view text, Range range);
std::string_view slice16(std::string_view text, std::size_t from, std::size_t to);

// ---------------------------------------------------------------------------------------------
// Scalars

// The scalar starting at byte `offset` (U+FFFD for an ill-formed sequence); `length` receives its
// byte length. Returns U+FFFD with length 0 at or past the end.
char32_t scalarAt(std::string_view text, std::size_t offset, std::size_t* length = nullptr);
// The first scalar of the text (0 for an empty text).
char32_t firstScalar(std::string_view text);
// Unicode scalars of the text (ill-formed sequences as U+FFFD).
std::u32string scalars(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Characters (grapheme clusters)

// Byte offsets of every grapheme boundary, from 0 to text.size() inclusive.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
// User-perceived characters; "\r\n" is one.
std::size_t graphemeCount(std::string_view text);
// Each grapheme cluster as a view into the text.
std::vector<std::string_view> graphemes(std::string_view text);
// Calls `visit(grapheme, byteOffset)` for each grapheme in order until it returns false; finds the
// graphemes lazily, so stopping early costs only what was visited.
void forEachGrapheme(std::string_view text, const std::function<bool(std::string_view, std::size_t)>& visit);

// The first / last `count` graphemes (the whole text if it has fewer).
std::string_view prefixGraphemes(std::string_view text, std::size_t count);
std::string_view suffixGraphemes(std::string_view text, std::size_t count);
// The text without its first / last `count` graphemes.
std::string_view dropFirstGraphemes(std::string_view text, std::size_t count);
std::string_view dropLastGraphemes(std::string_view text, std::size_t count);

// The nearest grapheme boundary at or before / at or after a byte offset (clamped to the text).
std::size_t graphemeBoundaryAtOrBefore(std::string_view text, std::size_t byteOffset);
std::size_t graphemeBoundaryAtOrAfter(std::string_view text, std::size_t byteOffset);
bool isGraphemeBoundary(std::string_view text, std::size_t byteOffset);

// The longest prefix that ends on a grapheme boundary and fits the budget.
std::string_view prefixFittingBytes(std::string_view text, std::size_t maxBytes);
std::string_view prefixFittingUTF16(std::string_view text, std::size_t maxUnits);
// The longest suffix that starts on a grapheme boundary and fits the budget.
std::string_view suffixFittingBytes(std::string_view text, std::size_t maxBytes);
std::string_view suffixFittingUTF16(std::string_view text, std::size_t maxUnits);

// The UTF-16 range widened to whole graphemes (the platform's composed character sequences).
Range graphemeRange16(std::string_view text, Range range);

// ---------------------------------------------------------------------------------------------
// Normalisation

enum class NormalizationForm { nfc, nfd, nfkc, nfkd };
std::string normalized(std::string_view text, NormalizationForm form);
bool isNormalized(std::string_view text, NormalizationForm form);
inline std::string nfc(std::string_view text) { return normalized(text, NormalizationForm::nfc); }
inline std::string nfd(std::string_view text) { return normalized(text, NormalizationForm::nfd); }
inline std::string nfkc(std::string_view text) { return normalized(text, NormalizationForm::nfkc); }
inline std::string nfkd(std::string_view text) { return normalized(text, NormalizationForm::nfkd); }

// ---------------------------------------------------------------------------------------------
// Case mapping and folding

// Case mapping in the root locale (locale-independent), as the platform's lowercased()/
// uppercased()/capitalized do.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Every word starts upper-case, the rest of each word lower-case.
std::string capitalized(std::string_view text);
// The same in a named locale ("tr", "de_DE", ...).
std::string lowercased(std::string_view text, std::string_view localeID);
std::string uppercased(std::string_view text, std::string_view localeID);
std::string capitalized(std::string_view text, std::string_view localeID);

// Options of folding and of comparisons.
enum class CompareOptions : unsigned {
    none = 0,
    caseInsensitive = 1u << 0,       // full Unicode case folding ("Straße" ~ "STRASSE")
    diacriticInsensitive = 1u << 1,  // "é" ~ "e"
    widthInsensitive = 1u << 2,      // full-width and half-width forms ~ their usual forms
};
constexpr CompareOptions operator|(CompareOptions a, CompareOptions b) {
    return static_cast<CompareOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr CompareOptions operator&(CompareOptions a, CompareOptions b) {
    return static_cast<CompareOptions>(static_cast<unsigned>(a) & static_cast<unsigned>(b));
}
constexpr bool has(CompareOptions set, CompareOptions option) { return (set & option) != CompareOptions::none; }

// The text folded by the options, in NFC. With no options it is just the NFC form.
std::string folded(std::string_view text, CompareOptions options);
// Unicode case folding (for case-insensitive keys and comparisons; not for display).
inline std::string caseFolded(std::string_view text) { return folded(text, CompareOptions::caseInsensitive); }

// ---------------------------------------------------------------------------------------------
// Comparisons by canonical equivalence
//
// Both sides compare in NFC (after folding by the options); prefix, suffix and contains only match
// whole graphemes of the text, as the platform's String does ("é".hasPrefix("e") is false).

bool equals(std::string_view a, std::string_view b, CompareOptions options = CompareOptions::none);
bool hasPrefix(std::string_view text, std::string_view prefix, CompareOptions options = CompareOptions::none);
bool hasSuffix(std::string_view text, std::string_view suffix, CompareOptions options = CompareOptions::none);
// An empty prefix, suffix or needle is always there.
bool contains(std::string_view text, std::string_view needle, CompareOptions options = CompareOptions::none);
// The first / every non-overlapping match of `needle` in `text`, as byte ranges of `text`.
// An empty needle is never found.
std::optional<ByteRange> find(std::string_view text, std::string_view needle,
                              CompareOptions options = CompareOptions::none);
std::vector<ByteRange> findAll(std::string_view text, std::string_view needle,
                               CompareOptions options = CompareOptions::none);
// The match that starts last, overlapping or not ("aa" in "aaa" is the range 1..3).
std::optional<ByteRange> findLast(std::string_view text, std::string_view needle,
                                  CompareOptions options = CompareOptions::none);
// Anchored matches: the extent of `text` (whole graphemes) that `prefix` / `suffix` matches at the
// start / end of the text under the options, or nothing when it does not. The extent is measured in
// the text as given, so it may differ in length from the needle: folded forms can differ in length
// ("Straße" begins with "STRASS" + "E" over 7 bytes), and decomposed input keeps its marks inside
// the extent. An empty needle matches the empty extent at the start / end.
std::optional<ByteRange> matchPrefix(std::string_view text, std::string_view prefix,
                                     CompareOptions options = CompareOptions::none);
std::optional<ByteRange> matchSuffix(std::string_view text, std::string_view suffix,
                                     CompareOptions options = CompareOptions::none);

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return equals(a, b, CompareOptions::caseInsensitive);
}
inline bool containsIgnoringCase(std::string_view text, std::string_view needle) {
    return contains(text, needle, CompareOptions::caseInsensitive);
}
inline bool hasPrefixIgnoringCase(std::string_view text, std::string_view prefix) {
    return hasPrefix(text, prefix, CompareOptions::caseInsensitive);
}
inline bool hasSuffixIgnoringCase(std::string_view text, std::string_view suffix) {
    return hasSuffix(text, suffix, CompareOptions::caseInsensitive);
}

// ---------------------------------------------------------------------------------------------
// Character sets and character tests

// The platform's predefined character sets, with its definitions.
enum class CharacterSet {
    whitespaces,             // General Category Zs and U+0009
    newlines,                // U+000A-U+000D, U+0085, U+2028, U+2029
    whitespacesAndNewlines,  // the union of the two above (Z*, U+0009-U+000D, U+0085)
    controlCharacters,       // Cc and Cf
    letters,                 // L* and M*
    decimalDigits,           // Nd
    punctuation,             // P*
    symbols,                 // S*
    alphanumerics,           // L*, M* and N*
};
bool isMember(CharacterSet set, char32_t scalar);

// Character tests of a grapheme (any text: only its first grapheme matters), judged on its first
// scalar as the platform's Character properties are. False for an empty text.
bool isWhitespace(std::string_view character);  // Unicode White_Space (includes newlines)
bool isNewline(std::string_view character);     // U+000A-U+000D, U+0085, U+2028, U+2029
bool isLetter(std::string_view character);      // Alphabetic
bool isNumber(std::string_view character);      // any numeric type
bool isWholeNumber(std::string_view character); // decimal digits and other whole numerals
bool isUppercase(std::string_view character);
bool isLowercase(std::string_view character);
bool isPunctuation(std::string_view character);  // P*
bool isSymbol(std::string_view character);       // S*
bool isASCII(std::string_view character);

// Scalar forms of the same tests.
bool isWhitespace(char32_t scalar);
bool isNewline(char32_t scalar);
bool isLetter(char32_t scalar);
bool isNumber(char32_t scalar);
bool isUppercase(char32_t scalar);
bool isLowercase(char32_t scalar);
bool isPunctuation(char32_t scalar);
// Unicode Default_Ignorable_Code_Point: invisible scalars such as zero-width joiners, soft hyphens,
// variation selectors and bidirectional marks.
bool isDefaultIgnorable(char32_t scalar);
// General category Cc: the C0 and C1 controls and DEL (not the format characters, Cf).
bool isControl(char32_t scalar);
// The noncharacters U+FDD0-U+FDEF and the last two code points of every plane (U+FFFE, U+FFFF,
// U+1FFFE, ...): never part of interchanged text, kept for a program's own use.
bool isNoncharacter(char32_t scalar);
// Unicode emoji properties of a scalar (Emoji includes the ASCII digits, "#" and "*").
bool hasEmojiProperty(char32_t scalar);
bool hasEmojiPresentation(char32_t scalar);

// ---------------------------------------------------------------------------------------------
// Trimming and splitting

// Removes scalars of the set from both ends / the start / the end.
std::string_view trimmed(std::string_view text, CharacterSet set = CharacterSet::whitespacesAndNewlines);
std::string_view trimmedStart(std::string_view text, CharacterSet set = CharacterSet::whitespacesAndNewlines);
std::string_view trimmedEnd(std::string_view text, CharacterSet set = CharacterSet::whitespacesAndNewlines);

enum class EmptyPieces { keep, omit };
// Splits at the platform's line breaks: LF, VT, FF, CR, NEL, LS and PS; CR LF is one break.
// With `keep`, n breaks give n + 1 pieces ("" gives one empty piece, "a\n" gives "a" and "").
std::vector<std::string_view> splitLines(std::string_view text, EmptyPieces empty = EmptyPieces::keep);
// Splits at every scalar of the set (each one a separator: CR LF is two).
std::vector<std::string_view> components(std::string_view text, CharacterSet separators,
                                         EmptyPieces empty = EmptyPieces::keep);
// The pieces with `separator` between each two.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);
// Every occurrence of a literal `target` (byte-exact, not empty) replaced, left to right, without
// rescanning what was put in.
std::string replacingOccurrences(std::string_view text, std::string_view target, std::string_view replacement);
// Splits at every occurrence of a literal separator (byte-exact, not empty).
std::vector<std::string_view> components(std::string_view text, std::string_view separator,
                                         EmptyPieces empty = EmptyPieces::keep);

// ---------------------------------------------------------------------------------------------
// Numbers

// A strict decimal integer: an optional single "+" or "-", then one or more ASCII digits and
// nothing else (no spaces, no "0x", no fraction), within [low, high].
std::optional<std::int64_t> decimalInteger(std::string_view text, std::int64_t low, std::int64_t high);
// The same within the range of a signed 64-bit or 32-bit integer.
std::optional<std::int64_t> decimalInt64(std::string_view text);
std::optional<std::int32_t> decimalInt32(std::string_view text);

}  // namespace platform::Text
