/*
 * Fixes the behaviour of the UTF-8 text functions by comparing their results with values written
 * out by hand. Many tests hold a local table of inputs and expected results, walk it in a loop and
 * stream the input into the failure message, so a new case is usually one more row. Others check
 * one answer by two routes: a prepared index against the one-off conversions, grapheme snapping
 * against the full boundary list, or character tests against ICU's own data. The tests share
 * constant strings and one small conversion helper, and no changing state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Text.hpp"

#include <unicode/uchar.h>

namespace Text = platform::Text;
using Text::ByteRange;
using Text::CharacterSet;
using Text::CompareOptions;
using Text::EmptyPieces;
using Text::NormalizationForm;
using Text::Snap;
using platform::Range;

namespace {

// Frequently used non-ASCII pieces.
const std::string eAcute = "\u00E9";                                   // é, one scalar
// Two scalars and three bytes, against one scalar and two bytes for eAcute. The two are
// canonically equivalent, so they compare equal as text although their bytes differ.
const std::string eCombining = "e\u0301";                              // é, e + combining acute
// Three scalars of 4, 3 and 4 bytes, so 11 bytes in all. The byte offsets and budgets below count
// on this size.
const std::string womanTechnologist = "\U0001F469\u200D\U0001F4BB";  // 👩‍💻, ZWJ sequence, 5 UTF-16 units
// Two scalars outside the basic plane, so 8 bytes and 4 UTF-16 units, yet one grapheme.
const std::string thumbsUpMedium = "\U0001F44D\U0001F3FD";            // 👍🏽, emoji + skin tone
const std::string flagFR = "\U0001F1EB\U0001F1F7";                    // 🇫🇷, regional indicator pair
// Two bytes here and three in the next constant: whitespace that a test for ASCII spaces alone
// would miss.
const std::string nbsp = "\u00A0";
const std::string ideographicSpace = "\u3000";

// Copies the views into owned strings so that a result can be compared with a vector of strings.
// The text behind the views must still be alive when this is called.
std::vector<std::string> strings(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// UTF-8 and UTF-16

TEST(TextUTF16, RoundTripsAndLengths) {
    struct Case {
        // The text to convert, in UTF-8.
        std::string text;
        // UTF-16 code units expected: one for a scalar up to U+FFFF, two for a scalar above it.
        std::size_t units;
    };
    // The rows reach from empty text to U+10FFFF, the highest code point. The technologist shows
    // the sum: 2 units, 1 for the joiner and 2 more make 5.
    const Case cases[] = {
        {"", 0},
        {"plain", 5},
        {eAcute, 1},
        {eCombining, 2},
        {"\r\n", 2},
        {womanTechnologist, 5},
        {thumbsUpMedium, 4},
        {flagFR, 4},
        {"\u65E5\u672C\u8A9E", 3},  // 日本語
        {nbsp + ideographicSpace, 2},
        {"\U0010FFFF", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::utf16Length(c.text), c.units) << c.text;
        EXPECT_EQ(Text::toUTF16(c.text).size(), c.units) << c.text;
        // The comparison is by bytes, so the decomposed é has to come back as its three bytes:
        // conversion must not normalise.
        EXPECT_EQ(Text::toUTF8(Text::toUTF16(c.text)), c.text) << c.text;
        // The index has to reach the same length as the one-off function, since callers may use
        // either.
        EXPECT_EQ(Text::UTF16Index(c.text).utf16Length(), c.units) << c.text;
        EXPECT_TRUE(Text::isValidUTF8(c.text));
    }
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, are added to 0xD800 and its lower
    // ten bits, 0x200, to 0xDC00.
    EXPECT_EQ(Text::toUTF16("a\U0001F600"), (std::u16string{u'a', 0xD83D, 0xDE00}));
}

// One U+FFFD stands for each maximal subpart, the longest start of a sequence that could still
// have become valid. ED may only be followed by 80 to 9F, so in ED A0 80 the three bytes break one
// by one, while E2 82 is a good beginning and counts once.
TEST(TextUTF16, IllFormedInputCountsOneReplacementPerBrokenSequence) {
    struct Case {
        std::string text;
        std::string repaired;
    };
    // The first literal is split before the b because a hex escape takes in all hex digits that
    // follow it; unsplit, it would read as \xFFb.
    const Case cases[] = {
        {"a\xFF" "b", "a\uFFFDb"},
        {"\xC3", "\uFFFD"},                       // truncated two-byte sequence
        {"x\xE2\x82", "x\uFFFD"},                 // truncated three-byte sequence: one maximal subpart
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},   // encoded surrogate: three broken bytes
        {"\xC0\xAF", "\uFFFD\uFFFD"},             // overlong
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Text::isValidUTF8(c.text));
        // Repair is compared with a literal first, so that the comparisons below rest on a known
        // text and not only on functions that agree with each other.
        EXPECT_EQ(Text::repairedUTF8(c.text), c.repaired);
        // Every view of the broken text agrees with the view of the repaired one.
        EXPECT_EQ(Text::utf16Length(c.text), Text::utf16Length(c.repaired));
        EXPECT_EQ(Text::toUTF16(c.text), Text::toUTF16(c.repaired));
        // For x E2 82 both lengths are 2: one unit for x and one for the replacement.
        EXPECT_EQ(Text::UTF16Index(c.text).utf16Length(), Text::utf16Length(c.repaired));
    }
    // Unpaired surrogates coming from UTF-16 become U+FFFD.
    EXPECT_EQ(Text::toUTF8(std::u16string{u'a', 0xD800, u'b'}), "a\uFFFDb");
    // A low surrogate with nothing before it is as broken as a high one with no partner after it.
    EXPECT_EQ(Text::toUTF8(std::u16string{0xDC00}), "\uFFFD");
    // The explicit char32_t selects the form for a single scalar value, which repairs surrogate
    // values too.
    EXPECT_EQ(Text::toUTF8(char32_t{0xD800}), "\uFFFD");
}

// One text with every scalar width and a broken byte, described by hand: each scalar's byte
// offset and length, and UTF-16 offset and length.
TEST(TextUTF16, IndexAndOneOffConversionsFollowTheScalarTable) {
    // The bytes add up to 1 + 2 + 3 + 4 + 1 + 1 = 12 and the units to 1 + 1 + 1 + 2 + 1 + 1 = 7.
    // The broken byte FF counts as one unit, that of its replacement, but keeps its single byte in
    // the offsets.
    const std::string text = "a" + eAcute + "\u20AC" "\U0001F600" "\xFF" "b";
    struct Scalar {
        std::size_t byte, bytes, unit, units;
    };
    // Each row starts where the one before it ends, in bytes and in units. After {3, 3, 2, 1} the
    // next row therefore starts at byte 6 and unit 3.
    const std::vector<Scalar> table = {
        {0, 1, 0, 1}, {1, 2, 1, 1}, {3, 3, 2, 1}, {6, 4, 3, 2}, {10, 1, 5, 1}, {11, 1, 6, 1},
    };
    const std::size_t totalBytes = 12, totalUnits = 7;
    // Guards the hand-written table: if the text changes without it, the test stops here instead
    // of reporting many misleading offsets.
    ASSERT_EQ(text.size(), totalBytes);

    // Works out the answer from the table alone. Unit 4 lies inside the emoji at units 3 and 4, so
    // it gives byte 6 when snapping down and 6 + 4 = 10 when snapping up.
    auto expectedByte = [&](std::size_t unit, Snap snap) -> std::size_t {
        // The end and all positions past it map to the end of the text, whichever way the caller
        // snaps.
        if (unit >= totalUnits) return totalBytes;
        for (const auto& s : table) {
            if (unit == s.unit) return s.byte;
            if (unit > s.unit && unit < s.unit + s.units) return snap == Snap::down ? s.byte : s.byte + s.bytes;
        }
        // Reached only if the table has a gap; the return after it merely satisfies the compiler.
        ADD_FAILURE();
        return 0;
    };
    // The same lookup in the other direction. Byte 8 lies inside the emoji's bytes 6 to 9, so it
    // gives unit 3 when snapping down and 3 + 2 = 5 when snapping up.
    auto expectedUnit = [&](std::size_t byte, Snap snap) -> std::size_t {
        if (byte >= totalBytes) return totalUnits;
        for (const auto& s : table) {
            if (byte == s.byte) return s.unit;
            if (byte > s.byte && byte < s.byte + s.bytes) return snap == Snap::down ? s.unit : s.unit + s.units;
        }
        ADD_FAILURE();
        return 0;
    };

    const Text::UTF16Index index(text);
    EXPECT_EQ(index.utf16Length(), totalUnits);
    // A single scalar beyond ASCII is enough to rule out the one-to-one mapping between bytes and
    // units.
    EXPECT_FALSE(index.isASCII());
    for (Snap snap : {Snap::down, Snap::up}) {
        // Runs two positions past the end, so that clamping is covered as well as each valid
        // offset.
        for (std::size_t unit = 0; unit <= totalUnits + 2; ++unit) {
            EXPECT_EQ(index.byteOffset(unit, snap), expectedByte(unit, snap)) << unit;
            // The one-off function works from the text and the index from what it has prepared;
            // both must give the table's answer.
            EXPECT_EQ(Text::byteOffset(text, unit, snap), expectedByte(unit, snap)) << unit;
        }
        for (std::size_t byte = 0; byte <= totalBytes + 2; ++byte) {
            EXPECT_EQ(index.utf16Offset(byte, snap), expectedUnit(byte, snap)) << byte;
            EXPECT_EQ(Text::utf16Offset(text, byte, snap), expectedUnit(byte, snap)) << byte;
        }
    }
    EXPECT_TRUE(index.isScalarBoundary16(3));
    EXPECT_FALSE(index.isScalarBoundary16(4));  // between the halves of 😀
    // The end of the text, unit 7, counts as a boundary, while unit 8 lies outside and does not,
    // although the conversions above clamp it to the end.
    EXPECT_TRUE(index.isScalarBoundary16(7));
    EXPECT_FALSE(index.isScalarBoundary16(8));
}

// A range is a location and a length. Its start snaps down and its end snaps up, so the result
// covers at least what was asked for and does not cut a surrogate pair in two.
TEST(TextUTF16, RangesWidenOutwardsAndNeverSplitAPair) {
    const std::string text = "a\U0001F600b";  // units: a=0, 😀=1..2, b=3
    // For the first check below, Range{2, 1} starts inside the pair and ends at unit 3. The start
    // moves back to byte 1, the end is byte 5, and the length is 4.
    const Text::UTF16Index index(text);
    // A range that starts or ends inside the pair takes the whole pair.
    EXPECT_EQ(index.byteRange(Range{2, 1}), (ByteRange{1, 4}));
    // The end is unit 4 here, so the b comes along as well.
    EXPECT_EQ(index.slice(Range{2, 2}), "\U0001F600b");
    EXPECT_EQ(index.slice(Range{1, 1}), "\U0001F600");
    // This form takes a start and an end, not a length: units 1 up to but not including 2. The end
    // falls inside the pair and moves up past it.
    EXPECT_EQ(index.slice16(1, 2), "\U0001F600");
    EXPECT_EQ(Text::slice16(text, Range{0, 2}), "a\U0001F600");
    // Start 3 and end 4 select the single unit of the b; read as a length, the 4 would run past
    // the text.
    EXPECT_EQ(Text::slice16(text, 3, 4), "b");
    // Clamped at the end, also for a length that would overflow.
    EXPECT_EQ(index.slice(Range{3, std::numeric_limits<std::int64_t>::max()}), "b");
    // A location past the end gives an empty result, not an error.
    EXPECT_EQ(Text::slice16(text, Range{9, 2}), "");
    // An end before the start selects nothing; the two are not swapped.
    EXPECT_EQ(Text::slice16(text, 3, 1), "");
    // Ranges from other applications can be hostile: negative parts select less, never more, and
    // a huge length neither overflows nor wraps around.
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t small = std::numeric_limits<std::int64_t>::min();
    // One range and the text it must select. The slice is a view, either of a literal or of the
    // text above, and both outlive the loop.
    struct Hostile {
        Range range;
        std::string_view slice;
    };
    // The end is worked out before the start is clamped to 0. {-1, 2} ends at 1 and keeps only the
    // a, while {-5, 3} ends at -2 and keeps nothing. A negative length is empty as well.
    const Hostile hostile[] = {
        {{-1, 2}, "a"},       {{-5, 3}, ""},     {{1, -1}, ""},      {{-1, -1}, ""},
        {{big, big}, ""},     {{small, big}, ""}, {{0, big}, text},   {{small, small}, ""},
    };
    // The index and the one-off function have to treat these ranges alike.
    for (const auto& h : hostile) {
        EXPECT_EQ(index.slice(h.range), h.slice) << h.range.location << "," << h.range.length;
        EXPECT_EQ(Text::slice16(text, h.range), h.slice) << h.range.location << "," << h.range.length;
    }
    // The end stops at the largest or smallest value instead of wrapping; signed overflow would be
    // undefined behaviour.
    EXPECT_EQ((Range{big, 1}.end()), big);
    EXPECT_EQ((Range{small, -1}.end()), small);
    // An end that wrapped round to a negative number could make this test go wrong, so it is
    // checked apart from end().
    EXPECT_FALSE((Range{big, 1}.contains(0)));
    // Byte ranges convert the same way.
    EXPECT_EQ(index.utf16Range(ByteRange{2, 1}), (Range{1, 2}));
    // Bytes 1 to 6 hold the emoji and the b, which are 2 + 1 units from unit 1 on.
    EXPECT_EQ(Text::utf16Range(text, ByteRange{1, 5}), (Range{1, 3}));
    EXPECT_EQ(Text::byteRange(text, Range{1, 2}), (ByteRange{1, 4}));
    // An all-ASCII index needs no table and maps 1:1.
    const Text::UTF16Index ascii("hello");
    EXPECT_TRUE(ascii.isASCII());
    EXPECT_EQ(ascii.byteOffset(3), 3u);
    // Start and end again: units 1, 2 and 3.
    EXPECT_EQ(ascii.slice16(1, 4), "ell");
}

// Offsets are in bytes, and the length handed back is the number of bytes the scalar takes up in
// the text.
TEST(TextUTF16, ScalarAccess) {
    std::size_t len = 0;
    // Byte 1 is where the emoji starts, right after the a.
    EXPECT_EQ(Text::scalarAt("a\U0001F600", 1, &len), U'\U0001F600');
    EXPECT_EQ(len, 4u);
    // Past the end the answer is U+FFFD with length 0. The length is what tells this from a scalar
    // in the text, and a loop that advances by it would stand still.
    EXPECT_EQ(Text::scalarAt("a", 5, &len), U'\uFFFD');
    EXPECT_EQ(len, 0u);
    // Only the base letter is returned: this is the first scalar, not the first grapheme.
    EXPECT_EQ(Text::firstScalar(eCombining), U'e');
    // Empty text gives U+0000, the same value as a text that starts with a NUL, so a caller who
    // cares must test for empty first.
    EXPECT_EQ(Text::firstScalar(""), U'\0');
    // The result holds scalars as they stand: the accent stays separate, and the broken byte turns
    // into U+FFFD.
    EXPECT_EQ(Text::scalars("e\u0301\xFF"), (std::u32string{U'e', 0x301, 0xFFFD}));
    EXPECT_EQ(Text::toUTF8(U'\u20AC'), "\u20AC");
}

// ---------------------------------------------------------------------------------------------
// Graphemes

TEST(TextGraphemes, ClustersOfCombiningMarksEmojiAndLineBreaks) {
    // A text and the pieces it must fall into; joined together, the pieces give the text again.
    struct Case {
        std::string text;
        std::vector<std::string> graphemes;
    };
    // Regional indicators pair up from the left, so four of them make two flags and not one long
    // cluster. CR LF holds together only in that order; LF CR is two graphemes.
    const Case cases[] = {
        {"", {}},
        {"ab", {"a", "b"}},
        {eCombining + "x", {eCombining, "x"}},
        {"a\u0308\u0301", {"a\u0308\u0301"}},  // two combining marks on one base
        {"\r\n", {"\r\n"}},
        {"\n\r", {"\n", "\r"}},
        {"a\r\nb", {"a", "\r\n", "b"}},
        {womanTechnologist + "!", {womanTechnologist, "!"}},
        {thumbsUpMedium, {thumbsUpMedium}},
        {flagFR + "\U0001F1E9\U0001F1EA", {flagFR, "\U0001F1E9\U0001F1EA"}},  // 🇫🇷🇩🇪
        {"\u1100\u1161\u11A8", {"\u1100\u1161\u11A8"}},                      // Hangul jamo syllable
        {"a\u200Db", {"a\u200D", "b"}},                                      // ZWJ outside emoji joins nothing
        {nbsp + ideographicSpace, {nbsp, ideographicSpace}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strings(Text::graphemes(c.text)), c.graphemes) << c.text;
        EXPECT_EQ(Text::graphemeCount(c.text), c.graphemes.size()) << c.text;
        auto bounds = Text::graphemeBoundaries(c.text);
        // The list holds both ends of the text, so n graphemes have n + 1 boundaries, and empty
        // text has the single boundary 0. This must be an ASSERT, as front() and back() need a
        // list that is not empty.
        ASSERT_EQ(bounds.size(), c.graphemes.size() + 1);
        EXPECT_EQ(bounds.front(), 0u);
        EXPECT_EQ(bounds.back(), c.text.size());
    }
    // The visitor gets each grapheme with its byte offset and returns whether to go on.
    std::vector<std::size_t> offsets;
    Text::forEachGrapheme("a" + womanTechnologist + "b", [&](std::string_view, std::size_t offset) {
        offsets.push_back(offset);
        return offsets.size() < 2;  // stops after the second
    });
    // The technologist starts at byte 1. The b at byte 12 is not visited, because the second call
    // returned false.
    EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 1}));

    // A visitor may use the module itself without disturbing the walk.
    std::vector<std::string> seen;
    // The inner call counts the grapheme followed by an a with an accent, hence 2 each time. If
    // both walks shared one position, the outer one would lose its place after the first call.
    Text::forEachGrapheme(eCombining + womanTechnologist + "z", [&](std::string_view g, std::size_t) {
        seen.push_back(std::string(g) + ":" + std::to_string(Text::graphemeCount(std::string(g) + "a\u0301")));
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{eCombining + ":2", womanTechnologist + ":2", "z:2"}));
}

// Counts are in graphemes, and a count larger than the text holds is no error: prefix and suffix
// then give the whole text, and the drop functions give nothing.
TEST(TextGraphemes, PrefixSuffixAndDropCountWholeGraphemes) {
    const std::string text = eCombining + womanTechnologist + "\r\n" + "z";  // 4 graphemes
    EXPECT_EQ(Text::prefixGraphemes(text, 0), "");
    // These two graphemes are five scalars and 14 bytes, so counting in any smaller unit would cut
    // too early.
    EXPECT_EQ(Text::prefixGraphemes(text, 2), eCombining + womanTechnologist);
    EXPECT_EQ(Text::prefixGraphemes(text, 9), text);
    EXPECT_EQ(Text::suffixGraphemes(text, 0), "");
    // CR LF is one grapheme, so the last two are the line break and the z.
    EXPECT_EQ(Text::suffixGraphemes(text, 2), "\r\nz");
    EXPECT_EQ(Text::suffixGraphemes(text, 3), womanTechnologist + "\r\nz");
    EXPECT_EQ(Text::suffixGraphemes(text, 9), text);
    EXPECT_EQ(Text::dropFirstGraphemes(text, 1), womanTechnologist + "\r\nz");
    EXPECT_EQ(Text::dropFirstGraphemes(text, 9), "");
    EXPECT_EQ(Text::dropLastGraphemes(text, 1), eCombining + womanTechnologist + "\r\n");
    // Dropping exactly as many as there are leaves empty text.
    EXPECT_EQ(Text::dropLastGraphemes(text, 4), "");
    // Empty text stays empty whatever the count.
    EXPECT_EQ(Text::prefixGraphemes("", 3), "");
    EXPECT_EQ(Text::suffixGraphemes("", 3), "");
}

// Tries each byte offset, those inside a scalar included, and finds the expected answer by a plain
// search in the boundary list.
TEST(TextGraphemes, SnappingToBoundariesAgreesWithTheBoundaryList) {
    // The graphemes take 1, 3, 11, 2, 8 and 1 bytes, so the boundaries are 0, 1, 4, 15, 17, 25 and
    // 26.
    const std::string text = "x" + eCombining + womanTechnologist + "\r\n" + thumbsUpMedium + "y";
    const auto bounds = Text::graphemeBoundaries(text);
    for (std::size_t b = 0; b <= text.size() + 1; ++b) {
        // These starting values are the answers for the case that no boundary lies on that side.
        std::size_t before = 0, after = text.size();
        // The list ascends, so the last boundary that passes is the nearest one at or before b.
        // For b = 2 that is 1.
        for (auto x : bounds) {
            if (x <= b) before = x;
        }
        // Walking backwards leaves the smallest boundary at or after b, which is 4 for b = 2.
        for (auto it = bounds.rbegin(); it != bounds.rend(); ++it) {
            if (*it >= b) after = *it;
        }
        // Offsets at or past the end snap to the end in both directions.
        if (b >= text.size()) before = after = text.size();
        EXPECT_EQ(Text::graphemeBoundaryAtOrBefore(text, b), before) << b;
        EXPECT_EQ(Text::graphemeBoundaryAtOrAfter(text, b), after) << b;
        // Looked up without clamping: offset 27 snaps to 26 but is not a boundary itself.
        bool isBound = std::find(bounds.begin(), bounds.end(), b) != bounds.end();
        EXPECT_EQ(Text::isGraphemeBoundary(text, b), isBound) << b;
    }
}

// A budget is an upper limit. The cut falls at the last grapheme boundary within it, so the result
// may be shorter than allowed.
TEST(TextGraphemes, CuttingToABudgetKeepsWholeGraphemes) {
    const std::string text = "ab" + womanTechnologist + eCombining;  // units: 2 + 5 + 2; bytes: 2 + 11 + 3
    EXPECT_EQ(Text::prefixFittingUTF16(text, 3), "ab");
    // The technologist would bring the total to 2 + 5 = 7 units, one too many.
    EXPECT_EQ(Text::prefixFittingUTF16(text, 6), "ab");
    // A total that meets the budget exactly still fits.
    EXPECT_EQ(Text::prefixFittingUTF16(text, 7), "ab" + womanTechnologist);
    EXPECT_EQ(Text::prefixFittingUTF16(text, 8), "ab" + womanTechnologist);  // not "e" without its accent
    EXPECT_EQ(Text::prefixFittingUTF16(text, 99), text);
    EXPECT_EQ(Text::prefixFittingBytes(text, 5), "ab");
    // The first two letters and the technologist take 13 bytes. The é would make it 16, so one
    // byte of the budget stays unused.
    EXPECT_EQ(Text::prefixFittingBytes(text, 14), "ab" + womanTechnologist);
    // The last grapheme needs two units, so nothing fits and the result is empty rather than a
    // lone accent.
    EXPECT_EQ(Text::suffixFittingUTF16(text, 1), "");
    EXPECT_EQ(Text::suffixFittingUTF16(text, 2), eCombining);
    EXPECT_EQ(Text::suffixFittingUTF16(text, 6), eCombining);
    EXPECT_EQ(Text::suffixFittingUTF16(text, 7), womanTechnologist + eCombining);
    // The same text as above measured in bytes: the é takes 3 of the 4.
    EXPECT_EQ(Text::suffixFittingBytes(text, 4), eCombining);
    EXPECT_EQ(Text::suffixFittingBytes(text, 99), text);
}

// Takes and returns UTF-16 ranges, and widens both ends to grapheme boundaries where the
// conversions above stop at scalar boundaries.
TEST(TextGraphemes, RangesWidenToWholeGraphemes) {
    const std::string text = "a" + eCombining + womanTechnologist + "b";  // units: a=0, é=1..2, 👩‍💻=3..7, b=8
    EXPECT_EQ(Text::graphemeRange16(text, Range{1, 1}), (Range{1, 2}));
    // An empty range inside a grapheme grows to the whole grapheme; compare the last check, where
    // an empty range on a boundary stays empty.
    EXPECT_EQ(Text::graphemeRange16(text, Range{2, 0}), (Range{1, 2}));
    // Unit 4 is the second half of the first emoji, and the whole joined sequence of five units
    // comes with it.
    EXPECT_EQ(Text::graphemeRange16(text, Range{4, 1}), (Range{3, 5}));
    EXPECT_EQ(Text::graphemeRange16(text, Range{0, 1}), (Range{0, 1}));
    EXPECT_EQ(Text::graphemeRange16(text, Range{8, 0}), (Range{8, 0}));
}

// ---------------------------------------------------------------------------------------------
// Normalisation

TEST(TextNormalization, TheFourForms) {
    // The text, the form to bring it into and the exact scalars that must result.
    struct Case {
        std::string text;
        NormalizationForm form;
        std::string expected;
    };
    // The two dots show the order of marks: decomposed, the dot below (U+0323) comes before the
    // dot above (U+0307). The compatibility forms also turn the long s into a plain s, which then
    // composes with both dots into U+1E69.
    const Case cases[] = {
        {eCombining, NormalizationForm::nfc, eAcute},
        {eAcute, NormalizationForm::nfd, eCombining},
        {"\u212B", NormalizationForm::nfc, "\u00C5"},                   // Angstrom sign -> Å
        {"\u1E9B\u0323", NormalizationForm::nfc, "\u1E9B\u0323"},       // long s with dots (Unicode's example)
        {"\u1E9B\u0323", NormalizationForm::nfd, "\u017F\u0323\u0307"},
        {"\u1E9B\u0323", NormalizationForm::nfkc, "\u1E69"},
        {"\u1E9B\u0323", NormalizationForm::nfkd, "s\u0323\u0307"},
        {"\uFB01", NormalizationForm::nfkc, "fi"},                     // ligature
        {"\uFB01", NormalizationForm::nfc, "\uFB01"},
        {"\u2460", NormalizationForm::nfkd, "1"},                      // circled one
        {"\uFF76\uFF9E", NormalizationForm::nfkc, "\u30AC"},           // half-width ｶﾞ -> ガ
        {"\u1100\u1161", NormalizationForm::nfc, "\uAC00"},            // jamo -> 가
        {"plain", NormalizationForm::nfkd, "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::normalized(c.text, c.form), c.expected) << c.text;
        // The result must count as normalised in its own form, so normalising twice changes
        // nothing.
        EXPECT_TRUE(Text::isNormalized(c.expected, c.form)) << c.expected;
    }
    // The counterpart: a check that simply returned true would pass the loop but fails here.
    EXPECT_FALSE(Text::isNormalized(eCombining, NormalizationForm::nfc));
    EXPECT_FALSE(Text::isNormalized(eAcute, NormalizationForm::nfd));
    EXPECT_EQ(Text::nfc(eCombining), eAcute);
    // Full-width A has only a compatibility mapping, so this needs the K forms.
    EXPECT_EQ(Text::nfkd("\uFF21"), "A");
}

// ---------------------------------------------------------------------------------------------
// Case mapping and folding

TEST(TextCase, RootLocaleMapping) {
    // Without a locale name the mapping is the language-neutral one; the Turkish rules are tested
    // separately below.
    EXPECT_EQ(Text::lowercased("HeLLo"), "hello");
    EXPECT_EQ(Text::uppercased("HeLLo"), "HELLO");
    EXPECT_EQ(Text::lowercased("\u00C0\u00C9\u00CE"), "\u00E0\u00E9\u00EE");  // ÀÉÎ
    // One letter becomes two, so results cannot be matched with their source position by position.
    EXPECT_EQ(Text::uppercased("stra\u00DFe"), "STRASSE");                      // ß grows
    // The mapping looks at context: a capital sigma at the end of a word becomes U+03C2, not the
    // usual U+03C3.
    EXPECT_EQ(Text::lowercased("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");  // final sigma
    // The dot is kept as a combining mark, so one scalar turns into two.
    EXPECT_EQ(Text::lowercased("\u0130"), "i\u0307");                          // İ outside Turkish
    EXPECT_EQ(Text::uppercased("i"), "I");
    // The rest of each word is lowered too: wORLD becomes World, not WORLD.
    EXPECT_EQ(Text::capitalized("hello wORLD \u00E9lan"), "Hello World \u00C9lan");
    EXPECT_EQ(Text::uppercased(womanTechnologist), womanTechnologist);
}

TEST(TextCase, NamedLocale) {
    EXPECT_EQ(Text::uppercased("i", "tr"), "\u0130");
    EXPECT_EQ(Text::lowercased("I", "tr"), "\u0131");
    EXPECT_EQ(Text::lowercased("\u0130", "tr"), "i");
    EXPECT_EQ(Text::uppercased("i", "en_US"), "I");
}

TEST(TextFolding, CaseDiacriticsAndWidth) {
    struct Case {
        std::string text;
        CompareOptions options;
        std::string expected;
    };
    // The options work independently and can be combined. The half-width kana row joins two
    // scalars into one, so composition has to follow the width mapping.
    const Case cases[] = {
        {"Stra\u00DFe", CompareOptions::caseInsensitive, "strasse"},
        {"Cr\u00E8me Br\u00FBl\u00E9e", CompareOptions::diacriticInsensitive, "Creme Brulee"},
        {"Cre\u0300me", CompareOptions::diacriticInsensitive, "Creme"},
        {"\uFF21\uFF22\uFF23\uFF11", CompareOptions::widthInsensitive, "ABC1"},  // ＡＢＣ１
        {"\uFF76\uFF9E", CompareOptions::widthInsensitive, "\u30AC"},             // ｶﾞ -> ガ
        {"\uFB01", CompareOptions::widthInsensitive, "\uFB01"},                   // a ligature is not a width form
        {"\u00C9\uFF21", CompareOptions::caseInsensitive | CompareOptions::diacriticInsensitive |
                             CompareOptions::widthInsensitive, "ea"},
        {eCombining, CompareOptions::none, eAcute},                               // always NFC
        {"ABC", CompareOptions::diacriticInsensitive, "ABC"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::folded(c.text, c.options), c.expected) << c.text;
    // All three sigmas fold to one, whatever their place in the word. Lowercasing keeps the final
    // form apart, which makes it unfit for comparing.
    EXPECT_EQ(Text::caseFolded("\u03A3\u03C3\u03C2"), "\u03C3\u03C3\u03C3");
}

// ---------------------------------------------------------------------------------------------
// Comparisons

TEST(TextCompare, EqualityByCanonicalEquivalence) {
    struct Case {
        std::string a, b;
        CompareOptions options;
        bool equal;
    };
    // Ignoring case alone does not make a full-width A equal to a plain a, because its own lower
    // case is a full-width letter; the width option is needed as well.
    const Case cases[] = {
        {eAcute, eCombining, CompareOptions::none, true},
        {eAcute, "e", CompareOptions::none, false},
        {"\u212B", "\u00C5", CompareOptions::none, true},
        {"A", "a", CompareOptions::none, false},
        {"\u00C9COLE", "e\u0301cole", CompareOptions::caseInsensitive, true},
        {"\u00C9cole", "ecole", CompareOptions::caseInsensitive, false},
        {"\u00C9cole", "ecole", CompareOptions::caseInsensitive | CompareOptions::diacriticInsensitive, true},
        {"STRASSE", "stra\u00DFe", CompareOptions::caseInsensitive, true},
        {"\uFF21", "a", CompareOptions::caseInsensitive, false},
        {"\uFF21", "a", CompareOptions::caseInsensitive | CompareOptions::widthInsensitive, true},
        {"", "", CompareOptions::none, true},
    };
    for (const auto& c : cases) {
        // Checked in both orders, since equality must not depend on which side is folded first.
        EXPECT_EQ(Text::equals(c.a, c.b, c.options), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(Text::equals(c.b, c.a, c.options), c.equal) << c.b << " / " << c.a;
    }
    EXPECT_TRUE(Text::equalsIgnoringCase("Hello", "hELLO"));
}

// A match has to begin and end on grapheme boundaries of the text, even where the folded
// characters would agree.
TEST(TextCompare, PrefixSuffixAndContainsMatchWholeGraphemes) {
    // The last three fields are the answers expected from hasPrefix, hasSuffix and contains for
    // the same pair.
    struct Case {
        std::string text, part;
        CompareOptions options;
        bool prefix, suffix, contains;
    };
    // The ß folds to ss. STRASS ends after both letters and matches, while STRAS ends between them
    // and does not. The empty part is found at the start, at the end and inside.
    const Case cases[] = {
        {"e\u0301clair", eAcute, CompareOptions::none, true, false, true},
        {eAcute + "clair", "e", CompareOptions::none, false, false, false},  // "é" does not start with "e"
        {"caf" + eCombining, eAcute, CompareOptions::none, false, true, true},
        {"caf" + eCombining, "caf", CompareOptions::none, true, false, true},
        {"cafe\u0301", "cafe", CompareOptions::none, false, false, false},  // would cut the accent off
        {"a\r\nb", "a\r", CompareOptions::none, false, false, false},       // "\r\n" is one character
        {"a\r\nb", "\r\n", CompareOptions::none, false, false, true},
        {womanTechnologist + "x", "\U0001F469", CompareOptions::none, false, false, false},
        {"x" + womanTechnologist, womanTechnologist, CompareOptions::none, false, true, true},
        {"Hello WORLD", "world", CompareOptions::caseInsensitive, false, true, true},
        {"Hello WORLD", "HELLO", CompareOptions::caseInsensitive, true, false, true},
        {"Stra\u00DFe", "STRAS", CompareOptions::caseInsensitive, false, false, false},  // half of "ß"
        {"Stra\u00DFe", "STRASS", CompareOptions::caseInsensitive, true, false, true},
        {"Stra\u00DFe", "STRASSE", CompareOptions::caseInsensitive, true, true, true},
        {"R\u00E9sum\u00E9", "resume", CompareOptions::caseInsensitive | CompareOptions::diacriticInsensitive, true,
         true, true},
        {"abc", "", CompareOptions::none, true, true, true},
        {"", "a", CompareOptions::none, false, false, false},
        {"ab", "abc", CompareOptions::none, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::hasPrefix(c.text, c.part, c.options), c.prefix) << c.text << " / " << c.part;
        EXPECT_EQ(Text::hasSuffix(c.text, c.part, c.options), c.suffix) << c.text << " / " << c.part;
        EXPECT_EQ(Text::contains(c.text, c.part, c.options), c.contains) << c.text << " / " << c.part;
    }
    // The shorthand forms must treat ß and accents just as the option does.
    EXPECT_TRUE(Text::containsIgnoringCase("Grüße", "GRÜSSE"));
    // The accent still counts here: only the case of the first letter differs.
    EXPECT_TRUE(Text::hasPrefixIgnoringCase("\u00C9t\u00E9", "\u00E9"));
    EXPECT_TRUE(Text::hasSuffixIgnoringCase("\u00C9t\u00C9", "\u00E9"));
}

TEST(TextCompare, FindReportsRangesOfTheOriginalText) {
    // "STRASSE" is 7 bytes and folds from a text where the match is "straße" (7 bytes) and "Straße" with a
    // decomposed neighbour; ranges are those of the original bytes.
    const std::string text = "x STRASSE, stra\u00DFe " + eCombining + "t\u00C9";
    // Matching runs on folded text, yet the ranges handed back count bytes of the text passed in,
    // so they can be used to cut it directly.
    auto all = Text::findAll(text, "strasse", CompareOptions::caseInsensitive);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].of(text), "STRASSE");
    EXPECT_EQ(all[1].of(text), "stra\u00DFe");
    // The needle has 5 bytes and the match 6, because the text spells its first é with a combining
    // accent. The match length must not be taken from the needle.
    auto found = Text::find(text, "\u00C9T\u00C9", CompareOptions::caseInsensitive);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->of(text), eCombining + "t\u00C9");
    // An empty needle has no place to report, so nothing is found, although contains answers true
    // for it.
    EXPECT_FALSE(Text::find(text, "", CompareOptions::none));
    EXPECT_FALSE(Text::find(text, "zzz", CompareOptions::none));
    // The search goes on behind each match: 0 and 2 are found, not 1.
    EXPECT_TRUE(Text::findAll("aaaa", "aa").size() == 2);  // non-overlapping
}

// Differs from taking the last entry of findAll, whose matches do not overlap: in aaa that would
// be the match at 0, here it is the one at 1.
TEST(TextCompare, FindLastTakesTheMatchThatStartsLast) {
    struct Case {
        std::string text;
        std::string needle;
        CompareOptions options;
        // No value means that no match is expected.
        std::optional<std::pair<std::size_t, std::size_t>> range;  // location, length
    };
    // In "x by by y" the needle starts at 1 and at 4, and both matches claim the space at 4. A
    // search that went on behind the first match would miss the second.
    const Case cases[] = {
        {"aaa", "aa", CompareOptions::none, std::pair<std::size_t, std::size_t>{1, 2}},  // overlapping
        {"Hi by Ann by Bo", " by ", CompareOptions::none, std::pair<std::size_t, std::size_t>{9, 4}},
        {"x by by y", " by ", CompareOptions::none, std::pair<std::size_t, std::size_t>{4, 4}},  // shares a space
        {"STRASSE and stra\u00DFe!", "strasse", CompareOptions::caseInsensitive,
         std::pair<std::size_t, std::size_t>{12, 7}},
        // The last "e" is the base of "e" + combining acute, a different grapheme: not a match.
        {"e and " + eCombining, "e", CompareOptions::none, std::pair<std::size_t, std::size_t>{0, 1}},
        {"abc", "", CompareOptions::none, std::nullopt},
        {"", "a", CompareOptions::none, std::nullopt},
        {"ab", "abc", CompareOptions::none, std::nullopt},
        {"abc", "x", CompareOptions::none, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = Text::findLast(c.text, c.needle, c.options);
        // Stops the test if only one side has a value, so that both can be read inside the if.
        ASSERT_EQ(found.has_value(), c.range.has_value()) << c.text << " / " << c.needle;
        if (found) {
            EXPECT_EQ(found->location, c.range->first) << c.text << " / " << c.needle;
            EXPECT_EQ(found->length, c.range->second) << c.text << " / " << c.needle;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Character sets and tests

TEST(TextCharacterSets, PlatformDefinitions) {
    // One scalar and whether it belongs to the set.
    struct Case {
        CharacterSet set;
        char32_t scalar;
        bool member;
    };
    // The sets differ from the character tests of the same module. The letters set includes
    // combining marks, and the control set includes format characters such as U+200B, which
    // isControl turns down below. ½ counts as alphanumeric but not as a decimal digit.
    const Case cases[] = {
        {CharacterSet::whitespaces, U' ', true},
        {CharacterSet::whitespaces, U'\t', true},
        {CharacterSet::whitespaces, 0x00A0, true},  // NBSP
        {CharacterSet::whitespaces, 0x3000, true},  // ideographic space
        {CharacterSet::whitespaces, 0x202F, true},
        {CharacterSet::whitespaces, U'\n', false},
        {CharacterSet::whitespaces, 0x2028, false},
        {CharacterSet::whitespaces, 0x200B, false},  // zero-width space is a format character
        {CharacterSet::newlines, U'\n', true},
        {CharacterSet::newlines, U'\r', true},
        {CharacterSet::newlines, 0x0B, true},
        {CharacterSet::newlines, 0x0C, true},
        {CharacterSet::newlines, 0x85, true},
        {CharacterSet::newlines, 0x2028, true},
        {CharacterSet::newlines, 0x2029, true},
        {CharacterSet::newlines, U' ', false},
        {CharacterSet::newlines, U'\t', false},
        {CharacterSet::whitespacesAndNewlines, U'\t', true},
        {CharacterSet::whitespacesAndNewlines, 0x85, true},
        {CharacterSet::whitespacesAndNewlines, 0x2029, true},
        {CharacterSet::whitespacesAndNewlines, 0x3000, true},
        {CharacterSet::whitespacesAndNewlines, U'x', false},
        {CharacterSet::controlCharacters, 0x00, true},
        {CharacterSet::controlCharacters, 0x7F, true},
        {CharacterSet::controlCharacters, 0x200B, true},
        {CharacterSet::controlCharacters, 0xFEFF, true},
        {CharacterSet::controlCharacters, U'a', false},
        {CharacterSet::letters, U'a', true},
        {CharacterSet::letters, 0x00E9, true},
        {CharacterSet::letters, 0x0301, true},  // combining marks count as letters
        {CharacterSet::letters, 0x65E5, true},
        {CharacterSet::letters, U'1', false},
        {CharacterSet::decimalDigits, U'7', true},
        {CharacterSet::decimalDigits, 0x0663, true},  // Arabic-Indic three
        {CharacterSet::decimalDigits, 0x00BD, false}, // ½
        {CharacterSet::punctuation, U'!', true},
        {CharacterSet::punctuation, 0x00AB, true},  // «
        {CharacterSet::punctuation, 0x2014, true},  // —
        {CharacterSet::punctuation, U'$', false},
        {CharacterSet::symbols, U'$', true},
        {CharacterSet::symbols, U'+', true},
        {CharacterSet::symbols, 0x1F600, true},
        {CharacterSet::symbols, U'!', false},
        {CharacterSet::alphanumerics, 0x00BD, true},
        {CharacterSet::alphanumerics, 0x0301, true},
        {CharacterSet::alphanumerics, U'Z', true},
        {CharacterSet::alphanumerics, U'_', false},
    };
    for (const auto& c : cases) {
        // The set is printed as a number, since a scoped enum has no stream output of its own.
        EXPECT_EQ(Text::isMember(c.set, c.scalar), c.member)
            << static_cast<int>(c.set) << " U+" << std::hex << static_cast<unsigned>(c.scalar);
    }
}

// Asks about a whole character given as text, and mostly only its first scalar decides, so an
// accent or a joined emoji behind it changes nothing.
TEST(TextCharacterSets, CharacterTestsLookAtTheFirstScalar) {
    EXPECT_TRUE(Text::isWhitespace("\n"));  // White_Space includes line breaks
    EXPECT_TRUE(Text::isWhitespace(nbsp));
    EXPECT_TRUE(Text::isWhitespace(ideographicSpace));
    EXPECT_FALSE(Text::isWhitespace("\u200B"));
    // Empty text belongs to no class.
    EXPECT_FALSE(Text::isWhitespace(""));
    // CR LF passes as one line break character.
    EXPECT_TRUE(Text::isNewline("\r\n"));
    EXPECT_TRUE(Text::isNewline("\u2029"));
    EXPECT_FALSE(Text::isNewline(" "));
    EXPECT_TRUE(Text::isLetter(eCombining));
    EXPECT_TRUE(Text::isLetter("\u65E5"));
    EXPECT_FALSE(Text::isLetter("1"));
    // ½ is a number but not a whole number; the check for whole numbers below turns it down.
    EXPECT_TRUE(Text::isNumber("\u00BD"));
    EXPECT_TRUE(Text::isNumber("\u0663"));
    EXPECT_FALSE(Text::isNumber("x"));
    EXPECT_TRUE(Text::isWholeNumber("7"));
    EXPECT_FALSE(Text::isWholeNumber("\u00BD"));
    EXPECT_TRUE(Text::isUppercase("\u00C9"));
    // The E decides, and the combining accent has no say.
    EXPECT_TRUE(Text::isUppercase("E\u0301"));
    EXPECT_FALSE(Text::isUppercase("e\u0301"));
    EXPECT_TRUE(Text::isLowercase("e\u0301"));
    // A digit has no case, so it is neither upper nor lower.
    EXPECT_FALSE(Text::isUppercase("1"));
    EXPECT_FALSE(Text::isLowercase("1"));
    EXPECT_TRUE(Text::isPunctuation("\u00BF"));
    EXPECT_FALSE(Text::isPunctuation("$"));
    EXPECT_TRUE(Text::isSymbol("\u20AC"));
    // The first scalar, the woman emoji, is a symbol.
    EXPECT_TRUE(Text::isSymbol(womanTechnologist));
    EXPECT_TRUE(Text::isASCII("\r\n"));
    EXPECT_TRUE(Text::isASCII("a"));
    EXPECT_FALSE(Text::isASCII(eAcute));
    // The exception to the first-scalar rule: the e alone would pass, so the whole character has
    // to be looked at.
    EXPECT_FALSE(Text::isASCII("e\u0301"));  // one character, but not an ASCII one
    // The same tests also take a single scalar instead of a text.
    EXPECT_TRUE(Text::isWhitespace(U'\u3000'));
    EXPECT_TRUE(Text::isUppercase(U'A'));
}

// ASCII characters are answered from a table of their own: every one must answer every test as
// the Unicode character database does.
TEST(TextCharacterSets, ASCIICharactersAnswerAsTheCharacterDatabase) {
    // Runs over all 128 ASCII characters, so each entry of a table is checked and not just
    // samples.
    for (char32_t c = 0; c < 0x80; ++c) {
        const auto u = static_cast<UChar32>(c);
        // Built from a count and a character so that NUL gives a text of length one; built from a
        // pointer it would come out empty.
        const std::string character(1, static_cast<char>(c));
        // A mask with one bit set for the general category, so membership in a group of categories
        // is a single AND.
        const auto mask = U_GET_GC_MASK(u);
        SCOPED_TRACE(static_cast<unsigned>(c));
        // ICU returns its own boolean type; the cast makes both sides of the comparison bool.
        EXPECT_EQ(Text::isLetter(c), static_cast<bool>(u_hasBinaryProperty(u, UCHAR_ALPHABETIC)));
        EXPECT_EQ(Text::isNumber(c), u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
        EXPECT_EQ(Text::isWhitespace(c), static_cast<bool>(u_hasBinaryProperty(u, UCHAR_WHITE_SPACE)));
        EXPECT_EQ(Text::isUppercase(c), static_cast<bool>(u_hasBinaryProperty(u, UCHAR_UPPERCASE)));
        EXPECT_EQ(Text::isLowercase(c), static_cast<bool>(u_hasBinaryProperty(u, UCHAR_LOWERCASE)));
        EXPECT_EQ(Text::isControl(c), (mask & U_GC_CC_MASK) != 0);
        EXPECT_EQ(Text::isPunctuation(c), (mask & U_GC_P_MASK) != 0);
        // Asked through the text form, with the one-character string made above.
        EXPECT_EQ(Text::isSymbol(character), (mask & U_GC_S_MASK) != 0);
        EXPECT_EQ(Text::isMember(CharacterSet::alphanumerics, c), (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0);
        // Tab has to be named separately: its category is control, not space separator.
        EXPECT_EQ(Text::isMember(CharacterSet::whitespaces, c), c == U'\t' || (mask & U_GC_ZS_MASK) != 0);
        EXPECT_EQ(Text::isMember(CharacterSet::decimalDigits, c), (mask & U_GC_ND_MASK) != 0);
        // The text form and the scalar form must agree on the same character.
        EXPECT_EQ(Text::isLetter(character), Text::isLetter(c));
    }
    // A line break of CR LF is one character among ASCII text too.
    for (const std::string text : {"", "a", "\r\n", "\r\n\r\n", "\n\r", "a\rb\r", "one two\r\n"})
        EXPECT_EQ(Text::graphemeCount(text), Text::graphemeBoundaries(text).size() - 1) << text;
    // a, b, the line break and c: five bytes but four characters.
    EXPECT_EQ(Text::graphemeCount("ab\r\nc"), 4u);
}

// Neither property follows from looks or from the format category alone. U+3164 is a letter by
// category and yet ignorable, while U+0600 is a format character and yet not.
TEST(TextCharacterSets, DefaultIgnorablesAndControls) {
    // Invisible scalars that are format characters, variation selectors or fillers.
    for (char32_t c : {U'\u00AD', U'\u200B', U'\u200D', U'\u200E', U'\u2060', U'\uFE0F', U'\uFEFF', U'\U000E0001',
                       U'\u115F', U'\u3164'})
        EXPECT_TRUE(Text::isDefaultIgnorable(c)) << std::hex << static_cast<unsigned>(c);
    // Controls, spaces and visible format characters are not ignorable.
    for (char32_t c : {U'a', U' ', U'\t', U'\u0007', U'\u00A0', U'\u0600', U'\u3000'})
        EXPECT_FALSE(Text::isDefaultIgnorable(c)) << std::hex << static_cast<unsigned>(c);

    // Cc only: C0, DEL and C1; tab and newline are controls too, format characters are not.
    for (char32_t c : {U'\u0000', U'\t', U'\n', U'\u001F', U'\u007F', U'\u0085', U'\u009F'})
        EXPECT_TRUE(Text::isControl(c)) << std::hex << static_cast<unsigned>(c);
    // Soft hyphen, zero-width space and U+0600 are format characters and U+2028 is a line
    // separator; none of them has the category Cc.
    for (char32_t c : {U' ', U'a', U'\u00A0', U'\u00AD', U'\u200B', U'\u0600', U'\u2028'})
        EXPECT_FALSE(Text::isControl(c)) << std::hex << static_cast<unsigned>(c);
}

// Every code point answers as the character database's Noncharacter_Code_Point property.
TEST(TextCharacterSets, NoncharactersAreTheDatabasesSixtySix) {
    // Counts what the database reports, as a check on the expected side itself.
    std::size_t count = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const bool expected = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_NONCHARACTER_CODE_POINT);
        // An ASSERT, so a wrong rule stops at the first code point instead of printing up to a
        // million failures.
        ASSERT_EQ(Text::isNoncharacter(c), expected) << std::hex << static_cast<unsigned>(c);
        count += expected;
    }
    // 32 in the block U+FDD0 to U+FDEF, plus the last two code points of each of the 17 planes: 32
    // + 34 = 66.
    EXPECT_EQ(count, 66u);
    // 0x11FFFE ends in FFFE like a noncharacter but lies above U+10FFFF, so a test of the low bits
    // alone would wrongly accept it.
    EXPECT_FALSE(Text::isNoncharacter(0x110000 | 0xFFFE));
}

// ---------------------------------------------------------------------------------------------
// Trimming and splitting

TEST(TextTrim, ByNamedSet) {
    const std::string padded = ideographicSpace + nbsp + " text \t\n";
    // With no set named, both spaces and line breaks go, the non-ASCII ones included.
    EXPECT_EQ(Text::trimmed(padded), "text");
    // The line feed is not in this set, so trimming at the end stops at once and the space and tab
    // before it stay.
    EXPECT_EQ(Text::trimmed(padded, CharacterSet::whitespaces), "text \t\n");
    // The space ends the run of line breaks and is kept.
    EXPECT_EQ(Text::trimmed("\n\u2028 x", CharacterSet::newlines), " x");
    EXPECT_EQ(Text::trimmedStart(" \tx \t"), "x \t");
    EXPECT_EQ(Text::trimmedEnd(" \tx \t"), " \tx");
    // When everything is trimmed away, the result is empty.
    EXPECT_EQ(Text::trimmed(" \u3000 \n"), "");
    EXPECT_EQ(Text::trimmed(eCombining + " "), eCombining);
    // Only the ends are trimmed; the comma between the letters stays.
    EXPECT_EQ(Text::trimmed("..a,b!", CharacterSet::punctuation), "a,b");
    // The broken byte comes back as it was: trimming does not repair.
    EXPECT_EQ(Text::trimmed(" \xFF "), "\xFF");  // broken bytes are not whitespace
}

// CR LF is one break, and each other line break scalar counts on its own, so CR CR and LF CR leave
// an empty line between them.
TEST(TextSplit, PlatformLineBreaks) {
    struct Case {
        std::string text;
        std::vector<std::string> keep;
        // The same lines without the empty ones, so a text made up of breaks alone leaves nothing.
        std::vector<std::string> omit;
    };
    // Empty text is one empty line when empty pieces are kept and no line when they are omitted. A
    // final break likewise adds an empty last line only when keeping.
    const Case cases[] = {
        {"", {""}, {}},
        {"a", {"a"}, {"a"}},
        {"a\r\nb", {"a", "b"}, {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}, {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}, {"a", "b"}},
        {"a\nb\x0B" "c\x0C" "d\u0085e\u2028f\u2029g\rh",
         {"a", "b", "c", "d", "e", "f", "g", "h"},
         {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"a\n", {"a", ""}, {"a"}},
        {"\r\n\r\n", {"", "", ""}, {}},
        {"x" + womanTechnologist + "\n" + eCombining, {"x" + womanTechnologist, eCombining},
         {"x" + womanTechnologist, eCombining}},
        {"a\u200Bb", {"a\u200Bb"}, {"a\u200Bb"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strings(Text::splitLines(c.text, EmptyPieces::keep)), c.keep) << c.text;
        EXPECT_EQ(strings(Text::splitLines(c.text, EmptyPieces::omit)), c.omit) << c.text;
    }
}

TEST(TextSplit, ComponentsBySetOrSeparator) {
    using V = std::vector<std::string>;
    // Each separator ends a piece, so two in a row leave an empty one between them; it is kept
    // unless the caller asks otherwise.
    EXPECT_EQ(strings(Text::components("a b\u3000\u3000c", CharacterSet::whitespaces)), (V{"a", "b", "", "c"}));
    EXPECT_EQ(strings(Text::components("a b\u3000\u3000c", CharacterSet::whitespaces, EmptyPieces::omit)),
              (V{"a", "b", "c"}));
    // A set works scalar by scalar, so CR and LF separate twice here, where splitLines sees a
    // single break.
    EXPECT_EQ(strings(Text::components("a\r\nb", CharacterSet::newlines)), (V{"a", "", "b"}));
    EXPECT_EQ(strings(Text::components("k=v==w", "=")), (V{"k", "v", "", "w"}));
    // Omitting also drops the empty piece behind a separator at the end.
    EXPECT_EQ(strings(Text::components("a--b--", "--", EmptyPieces::omit)), (V{"a", "b"}));
    // An empty separator does not split; the text comes back as one piece.
    EXPECT_EQ(strings(Text::components("abc", "")), (V{"abc"}));
}

// ---------------------------------------------------------------------------------------------
// Anchored matches with their extent in the original text

TEST(TextAnchoredMatch, PrefixExtentIsMeasuredInTheText) {
    const auto CI = CompareOptions::caseInsensitive;
    const auto CDI = CompareOptions::caseInsensitive | CompareOptions::diacriticInsensitive;
    struct Case {
        std::string text, prefix;
        CompareOptions options;
        // No value means no match, which is different from the extent 0 of an empty prefix.
        std::optional<std::size_t> extent;  // bytes of the text the match covers
    };
    // The extent has to be counted in the original bytes. Matching cafe against the decomposed
    // word covers 3 letters, the e and its 2-byte accent, which makes 6, although the needle has
    // only 4.
    const Case cases[] = {
        {"Thanks for the update", "thanks FOR the", CI, 14},
        {"Thanks", "thanks", CompareOptions::none, std::nullopt},
        // Folded lengths differ: "ß" folds to "ss" (2 bytes in the text, 2 in the needle's fold).
        {"Stra\u00DFe weiter", "STRASSE", CI, 7},
        {"STRASSE weiter", "stra\u00DFe", CI, 7},
        // Part of a grapheme's fold is no match: "ß" is one character.
        {"Stra\u00DFe", "stras", CI, std::nullopt},
        // Decomposed input: the combining mark belongs to the extent.
        {"Cafe\u0301 au lait", "cafe", CDI, 6},
        {"Cafe\u0301 au lait", "caf\u00E9", CI, 6},
        {"caf\u00E9 au lait", "cafe\u0301", CompareOptions::none, 5},
        // Whole graphemes only: "e" is no prefix of "é" without diacritic folding.
        {"e\u0301t\u00E9", "e", CompareOptions::none, std::nullopt},
        {"abc", "", CompareOptions::none, 0},
        {"", "a", CI, std::nullopt},
        {"ab", "abc", CI, std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = Text::matchPrefix(c.text, c.prefix, c.options);
        // Tells a missing match from an empty one, and stops the test before an extent is read
        // that is not there.
        ASSERT_EQ(m.has_value(), c.extent.has_value()) << c.text << " / " << c.prefix;
        if (m) {
            EXPECT_EQ(m->location, 0u);
            EXPECT_EQ(m->length, *c.extent) << c.text << " / " << c.prefix;
            // A match with an extent and the plain yes-or-no question must not disagree.
            EXPECT_EQ(Text::hasPrefix(c.text, c.prefix, c.options), true);
        }
    }
}

// As with the prefix, but the location matters too, since it is where the rest of the text ends.
TEST(TextAnchoredMatch, SuffixExtentIsMeasuredInTheText) {
    const auto CI = CompareOptions::caseInsensitive;
    struct Case {
        std::string text, suffix;
        CompareOptions options;
        std::optional<ByteRange> extent;
    };
    // In the decomposed café the match starts at byte 4 and covers 6 bytes, although the needle
    // has 5. An empty suffix sits at the very end, as {3, 0}.
    const Case cases[] = {
        {"Hello world", "world", CompareOptions::none, ByteRange{6, 5}},
        {"Hello world", "WORLD", CompareOptions::none, std::nullopt},
        {"gro\u00DF", "GROSS", CI, ByteRange{0, 5}},
        {"the cafe\u0301", "caf\u00E9", CompareOptions::none, ByteRange{4, 6}},
        {"a " + womanTechnologist, womanTechnologist, CompareOptions::none, ByteRange{2, womanTechnologist.size()}},
        // The last scalar of a ZWJ sequence is no suffix of the character.
        {"a " + womanTechnologist, "\U0001F4BB", CompareOptions::none, std::nullopt},
        {"abc", "", CompareOptions::none, ByteRange{3, 0}},
    };
    for (const auto& c : cases) {
        auto m = Text::matchSuffix(c.text, c.suffix, c.options);
        // Compares the optionals as a whole, so a missing match equals only a missing match.
        EXPECT_EQ(m, c.extent) << c.text << " / " << c.suffix;
    }
}

TEST(TextSplit, ReplacingOccurrencesIsLiteralAndDoesNotRescan) {
    EXPECT_EQ(platform::Text::replacingOccurrences("a.b.c", ".", "::"), "a::b::c");
    EXPECT_EQ(platform::Text::replacingOccurrences("aaa", "a", "aa"), "aaaaaa");  // inserted text is not rescanned
    EXPECT_EQ(platform::Text::replacingOccurrences("x(y)", "(", ""), "xy)");      // no pattern syntax
    // An empty search text matches nowhere, so nothing is inserted between the letters.
    EXPECT_EQ(platform::Text::replacingOccurrences("abc", "", "-"), "abc");
}

// The whole text must be one optional sign followed by ASCII digits. Spaces, a second sign, a
// decimal point or a hex prefix make it no number, and a value out of range gives no result
// instead of a clamped one.
TEST(TextDecimal, StrictSignedDecimalWithinItsRange) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // The smallest value has no positive counterpart in 64 bits, so reading the digits first and
    // negating afterwards would overflow. The last row is an Arabic-Indic digit, which isNumber
    // accepts for its kind but this does not.
    const Case cases[] = {
        {"7", 7}, {"+7", 7}, {"-7", -7}, {"007", 7}, {"-0", 0},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"--7", std::nullopt}, {"+-7", std::nullopt},
        {" 7", std::nullopt}, {"7 ", std::nullopt}, {"7.0", std::nullopt}, {"0x7", std::nullopt}, {"7\r", std::nullopt},
        {"\xd9\xa7", std::nullopt},
    };
    // The brackets make leading and trailing spaces visible in the message.
    for (const auto& c : cases) EXPECT_EQ(platform::Text::decimalInt64(c.text), c.value) << "[" << c.text << "]";
    EXPECT_EQ(platform::Text::decimalInt32("2147483647"), INT32_MAX);
    EXPECT_EQ(platform::Text::decimalInt32("-2147483648"), INT32_MIN);
    // One above the largest 32-bit value is turned down, not wrapped to a negative number.
    EXPECT_EQ(platform::Text::decimalInt32("2147483648"), std::nullopt);
    // The two numbers are the smallest and largest value allowed; 5 is well formed but above 4.
    EXPECT_EQ(platform::Text::decimalInteger("5", 1, 4), std::nullopt);
}
