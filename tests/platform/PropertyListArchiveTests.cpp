#include <gtest/gtest.h>

#include "platform/foundation/PropertyList.hpp"

using platform::PropertyValue;
namespace PropertyList = platform::PropertyList;

namespace {

PropertyValue uid(long long n) { return PropertyValue::Dictionary{{std::string(PropertyList::uidKey), PropertyValue(n)}}; }

void bigEndian(std::string& out, std::uint64_t value, int size) {
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A binary list whose object i is an array holding object `next(i)`; the last object is 0.
std::string chain(std::uint64_t count, std::uint64_t (*next)(std::uint64_t, std::uint64_t)) {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t i = 0; i + 1 < count; ++i) {
        offsets.push_back(out.size());
        out.push_back(static_cast<char>(0xA1));
        bigEndian(out, next(i, count), 4);
    }
    offsets.push_back(out.size());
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

}  // namespace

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
    auto toSelf = [](std::uint64_t i, std::uint64_t count) { return i == count / 2 ? i : i + 1; };
    EXPECT_FALSE(PropertyList::parse(chain(50, toSelf)));
    auto back = [](std::uint64_t i, std::uint64_t) { return i == 10 ? std::uint64_t{2} : i + 1; };
    EXPECT_FALSE(PropertyList::parse(chain(50, back)));
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100'000; ++i) xml += "<array>";
    EXPECT_FALSE(PropertyList::parse(xml));
    const std::string valid = chain(20, forward);
    for (std::size_t cut = 0; cut < valid.size(); ++cut) (void)PropertyList::parse(valid.substr(0, cut));
}
