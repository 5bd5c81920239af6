/*
 * Feeds PropertyList::parse with binary lists assembled byte by byte, with XML text and with what
 * toBinary and toXML produce. The builders append objects after the header and record where each
 * one starts, because the offset table and the 32-byte trailer that follow need those positions.
 * Well-formed input must come back as an equal value, while keys holding NUL, very deep nesting
 * and cycles must give an empty optional.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/foundation/PropertyList.hpp"

using platform::PropertyValue;
namespace PropertyList = platform::PropertyList;

namespace {

PropertyValue uid(long long n) { return PropertyValue::Dictionary{{std::string(PropertyList::uidKey), PropertyValue(n)}}; }

// Appends the low `size` bytes of the value, most significant first: 0x0102 with size 4 becomes 00
// 00 01 02. Higher bytes are dropped silently, so the size has to fit the value.
void bigEndian(std::string& out, std::uint64_t value, int size) {
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A binary list whose object i is an array holding object `next(i)`; the last object is 0.
std::string chain(std::uint64_t count, std::uint64_t (*next)(std::uint64_t, std::uint64_t)) {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t i = 0; i + 1 < count; ++i) {
        offsets.push_back(out.size());
        // 0xA1 marks an array of one element. Its reference takes 4 bytes, matching the reference
        // size put in the trailer, so each array is 5 bytes long.
        out.push_back(static_cast<char>(0xA1));
        bigEndian(out, next(i, count), 4);
    }
    offsets.push_back(out.size());
    // The integer 0 as marker and one byte. The explicit length keeps the zero byte, which would
    // otherwise end the literal.
    out += std::string("\x10\x00", 2);
    const std::uint64_t table = out.size();
    for (auto offset : offsets) bigEndian(out, offset, 4);
    out += std::string(6, '\0');
    out.push_back(4);
    out.push_back(4);
    bigEndian(out, count, 8);
    bigEndian(out, 0, 8);
    bigEndian(out, table, 8);
    return out;
}

// A binary list of one dictionary {key: 1}, the key given as its marker byte and content.
std::string oneKeyDictionary(unsigned char keyMarker, const std::string& keyContent) {
    std::string out = "bplist00";
    const std::uint64_t dict = out.size();
    out += std::string("\xD1\x01\x02", 3);
    const std::uint64_t key = out.size();
    out.push_back(static_cast<char>(keyMarker));
    out += keyContent;
    const std::uint64_t value = out.size();
    out += std::string("\x10\x01", 2);
    const std::uint64_t table = out.size();
    // One byte per offset is enough only while the objects start below position 256, so keys
    // passed in must stay short.
    for (auto offset : {dict, key, value}) bigEndian(out, offset, 1);
    out += std::string(6, '\0');
    out.push_back(1);
    out.push_back(1);
    bigEndian(out, 3, 8);
    bigEndian(out, 0, 8);
    bigEndian(out, table, 8);
    return out;
}

}  // namespace

TEST(PropertyListArchive, KeysHoldingNULAreRefusedBeforeTheLibrary) {
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<PropertyValue> expected;
    };
    const PropertyValue ab = PropertyValue::Dictionary{{"ab", PropertyValue(1LL)}};
    const std::string utf16NUL("\x00\x61\x00\x00\x00\x62", 6);  // "a", U+0000, "b"
    // The marker's low half is the length in characters: 0x63 announces 3 UTF-16 units, 6 bytes.
    // 0x6F says an integer object holds the length, here 0x7F, so the key claims 254 bytes where 6
    // follow.
    const Case cases[] = {
        // The fuzzer's reproducer: 55 bytes, a UTF-16 key holding U+0000 (libplist aborted on it).
        {"UTF-16 key with NUL", oneKeyDictionary(0x63, utf16NUL), std::nullopt},
        {"ASCII key with NUL", oneKeyDictionary(0x53, std::string("a\0b", 3)), std::nullopt},
        {"UTF-16 key", oneKeyDictionary(0x62, std::string("\x00\x61\x00\x62", 4)), ab},
        {"ASCII key", oneKeyDictionary(0x52, "ab"), ab},
        {"UTF-16 key past the objects", oneKeyDictionary(0x6F, std::string("\x10\x7F", 2) + utf16NUL), std::nullopt},
        {"XML key with a NUL reference",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a&#0;b</key><integer>1</integer></dict></plist>",
         std::nullopt},
    };
    // 8 header, 3 dictionary, 7 key, 2 value, 3 offset and 32 trailer bytes add up to 55.
    EXPECT_EQ(cases[0].bytes.size(), 55u);
    for (const auto& c : cases) EXPECT_EQ(PropertyList::parse(c.bytes), c.expected) << c.name;
}

TEST(PropertyListArchive, UIDsRoundTripAsCFUIDDictionaries) {
    const PropertyValue archive = PropertyValue::Dictionary{
        {"$top", PropertyValue::Dictionary{{"root", uid(1)}}},
        {"$objects", PropertyValue::Array{PropertyValue("$null"), PropertyValue::Dictionary{{"NSString", uid(2)}},
                                          PropertyValue("text")}}};
    for (const std::string& bytes : {PropertyList::toBinary(archive), PropertyList::toXML(archive)}) {
        auto back = PropertyList::parse(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, archive);
    }
    // A dictionary that only looks like a UID keeps being a dictionary.
    const PropertyValue notUID = PropertyValue::Dictionary{{"CF$UID", PropertyValue("x")}};
    EXPECT_EQ(PropertyList::parse(PropertyList::toBinary(notUID)), notUID);
}

TEST(PropertyListArchive, DeepOrCyclicListsAreRefusedBeforeTheLibrary) {
    auto forward = [](std::uint64_t i, std::uint64_t) { return i + 1; };
    EXPECT_TRUE(PropertyList::parse(chain(100, forward)));
    EXPECT_FALSE(PropertyList::parse(chain(100'000, forward)));
    // Object 25 of 50 refers to itself; in the next case object 10 points back to object 2.
    // Following either chain from the root would not end.
    auto toSelf = [](std::uint64_t i, std::uint64_t count) { return i == count / 2 ? i : i + 1; };
    EXPECT_FALSE(PropertyList::parse(chain(50, toSelf)));
    auto back = [](std::uint64_t i, std::uint64_t) { return i == 10 ? std::uint64_t{2} : i + 1; };
    EXPECT_FALSE(PropertyList::parse(chain(50, back)));
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100'000; ++i) xml += "<array>";
    EXPECT_FALSE(PropertyList::parse(xml));
    const std::string valid = chain(20, forward);
    // Tries each proper prefix, from empty to one byte short. The result is ignored, as the point
    // is only that parse returns.
    for (std::size_t cut = 0; cut < valid.size(); ++cut) (void)PropertyList::parse(valid.substr(0, cut));
}
