/*
 * Checks the byte format of web custom data in both directions. The Slack side writes a payload
 * size, an entry count, then type and data strings as counted UTF-16 units padded to four bytes;
 * the Signal side reads them back through readU32 and readString16. Damaged blobs are made by
 * editing or cutting a good one, and the reader must return the entries that were complete before
 * the damage.
 */
#include <gtest/gtest.h>

#include "MarlowCore/richtext/SignalRichText.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"

using marlow::richtext::SlackRichText::Bytes;
using marlow::richtext::SlackRichText::WebCustomDataEntries;
namespace Slack = marlow::richtext::SlackRichText;
namespace Signal = marlow::richtext::SignalRichText;

namespace {

// Little-endian: the cast keeps the low byte of each shifted value, so 0x14 becomes 14 00 00 00.
Bytes u32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(WebCustomDataWriter, WritesTheExactByteLayout) {
    EXPECT_EQ(Slack::webCustomData({}), (Bytes{0x04, 0, 0, 0, 0, 0, 0, 0}));
    // The size 0x14 is 20 and leaves out its own four bytes: 4 for the entry count, 8 for "a" with
    // its length and padding, and 8 for "bc" with its length.
    EXPECT_EQ(Slack::webCustomData({{"a", "bc"}}),
              (Bytes{0x14, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x61, 0, 0, 0, 0x02, 0, 0, 0, 0x62, 0, 0x63, 0}));
    // One character outside the Basic Multilingual Plane: two units, no padding.
    Bytes string16;
    ASSERT_TRUE(Slack::appendString16("\U0001F600", string16));
    EXPECT_EQ(string16, (Bytes{0x02, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE}));
    Bytes empty;
    ASSERT_TRUE(Slack::appendString16("", empty));
    EXPECT_EQ(empty, (Bytes{0, 0, 0, 0}));
}

TEST(WebCustomDataWriter, EveryCountStartsOnAFourByteBoundary) {
    const auto blob = *Slack::webCustomData({{"t", "odd"}, {"ab", "\U0001F600x"}, {"", "e\u0301"}});
    EXPECT_EQ(blob.size() % 4, 0u);
    // Walking starts behind the size and the entry count. Three entries make six strings.
    std::size_t p = 8;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(p % 4, 0u);
        std::size_t q = p;
        const auto n = Signal::readU32(blob, q);
        ASSERT_TRUE(n);
        // readU32 has moved q past the count. An odd number of units needs two more bytes: "odd"
        // takes 6 plus 2, so the next count is aligned again.
        p = q + 2 * *n + (*n % 2 ? 2 : 0);
    }
    EXPECT_EQ(p, blob.size());
}

TEST(WebCustomDataReader, ReadsBackWhatTheWriterWrote) {
    const WebCustomDataEntries entries = {{"public.utf8-plain-text", "hi \U0001F44B"},
                                          {"slack/texty", "{\"ops\":[]}"},
                                          {"public.utf8-plain-text", "duplicate"},
                                          {"", ""},
                                          {"text/x", "caf\u00E9 \u4E2D\u6587 <b>&amp;</b> \"q\""}};
    // Entries form an ordered list rather than a map, so the repeated type and the empty pair must
    // both survive.
    EXPECT_EQ(Signal::webCustomDataEntries(*Slack::webCustomData(entries)), entries);
}

TEST(WebCustomDataReader, TruncatedAndLyingBlobsGiveWhatIsComplete) {
    const auto one = *Slack::webCustomData({{"a", "bc"}});
    // Below eight bytes the size and entry count are not complete, so there is nothing to read.
    for (std::size_t n = 0; n < 8; ++n)
        EXPECT_TRUE(Signal::webCustomDataEntries(Bytes(one.begin(), one.begin() + n)).empty()) << n;
    // A count of 0 reads nothing, whatever follows.
    Bytes zero = one;
    // Byte 4 is the low byte of the entry count.
    zero[4] = 0;
    EXPECT_TRUE(Signal::webCustomDataEntries(zero).empty());
    // The count says 2 but the blob ends after the first entry.
    Bytes two = one;
    two[4] = 2;
    EXPECT_EQ(Signal::webCustomDataEntries(two), (WebCustomDataEntries{{"a", "bc"}}));
    // The blob ends inside the second entry's data.
    const auto pair = *Slack::webCustomData({{"a", "bc"}, {"type", "data"}});
    // "data" has an even count and no padding, so cutting two bytes removes its last character and
    // the whole entry is dropped.
    EXPECT_EQ(Signal::webCustomDataEntries(Bytes(pair.begin(), pair.end() - 2)), (WebCustomDataEntries{{"a", "bc"}}));
    // The last string has an odd count and no padding.
    const auto odd = *Slack::webCustomData({{"a", "b"}});
    EXPECT_EQ(Signal::webCustomDataEntries(Bytes(odd.begin(), odd.end() - 2)), (WebCustomDataEntries{{"a", "b"}}));
    // The payload size is never compared with the blob.
    for (std::uint32_t size : {0u, 1000u, 0xFFFFFFFFu}) {
        Bytes lying = one;
        auto s = u32(size);
        std::copy(s.begin(), s.end(), lying.begin());
        EXPECT_EQ(Signal::webCustomDataEntries(lying), (WebCustomDataEntries{{"a", "bc"}}));
    }
    // Non-zero padding is skipped unread.
    Bytes padded = one;
    // Bytes 14 and 15 pad the one-unit type "a": 8 to 11 hold its count, 12 and 13 its unit.
    padded[14] = 0xAB;
    padded[15] = 0xCD;
    EXPECT_EQ(Signal::webCustomDataEntries(padded), (WebCustomDataEntries{{"a", "bc"}}));
}

TEST(WebCustomDataReader, HugeCountsNeitherWrapNorReserve) {
    // An entry count of 0xFFFFFFFF over one entry, and a unit count of 0xFFFFFFFF.
    const auto blob = concat({u32(0), u32(0xFFFFFFFF), u32(1), Bytes{0x61, 0, 0, 0}, u32(0xFFFFFFFF), Bytes{0x62, 0}});
    EXPECT_TRUE(Signal::webCustomDataEntries(blob).empty());
    // Offset 16 is the data string's count, behind the two header fields and the eight bytes of
    // the type.
    std::size_t p = 16;
    EXPECT_FALSE(Signal::readString16(blob, p));
    EXPECT_EQ(p, 20u);  // past the count, as read
    // The second entry has a count of 1 but no unit behind it, so reading stops there with the
    // first entry kept, whose data is empty.
    const auto manyEntries = concat({u32(0), u32(0xFFFFFFFF), u32(1), Bytes{0x61, 0, 0, 0}, u32(0), u32(1)});
    EXPECT_EQ(Signal::webCustomDataEntries(manyEntries), (WebCustomDataEntries{{"a", ""}}));
}

TEST(WebCustomDataReader, PrimitiveReadsLeaveThePositionAsDocumented) {
    const Bytes bytes = {1, 0, 0, 0, 9, 9};
    std::size_t p = 0;
    EXPECT_EQ(Signal::readU32(bytes, p), 1u);
    EXPECT_EQ(p, 4u);
    // Two bytes remain where four are needed; a failed read leaves the position alone, even when
    // it already lies beyond the end.
    EXPECT_FALSE(Signal::readU32(bytes, p));
    EXPECT_EQ(p, 4u);
    std::size_t past = 100;
    EXPECT_FALSE(Signal::readU32(bytes, past));
    EXPECT_EQ(past, 100u);
    std::size_t q = 3;
    EXPECT_FALSE(Signal::readString16(bytes, q));
    EXPECT_EQ(q, 3u);
}

TEST(WebCustomDataReader, UnpairedSurrogatesDecodeAsReplacementCharacters) {
    // The units are a high surrogate, "A" and a low surrogate. The "A" splits the pair, so each
    // half is replaced separately and the letter survives.
    const auto blob = concat({u32(0), u32(1), u32(1), Bytes{0x61, 0, 0, 0}, u32(3), Bytes{0x3D, 0xD8, 0x41, 0, 0x00, 0xDE, 0, 0}});
    EXPECT_EQ(Signal::webCustomDataEntries(blob), (WebCustomDataEntries{{"a", "\uFFFDA\uFFFD"}}));
}
