#include <gtest/gtest.h>

#include "platform/foundation/JsonCoding.hpp"
#include "platform/foundation/Regex.hpp"

namespace Json = platform::Json;

namespace {

struct Item {
    std::string name;
    std::optional<int> count;
    bool operator==(const Item&) const = default;
};

std::expected<Item, Json::DecodeError> decodeItem(const nlohmann::json& j) {
    Json::ObjectReader r(j);
    Item item;
    item.name = r.required<std::string>("name");
    item.count = r.optional<int>("count");
    return r.finish(std::move(item));
}

}  // namespace

TEST(JsonCoding, StrictRecordsAndLenientArrays) {
    auto ok = Json::decodeText(R"({"name":"a","count":2,"extra":true})", decodeItem);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (Item{"a", 2}));
    EXPECT_FALSE(Json::decodeText(R"({"name":"a","count":2.5})", decodeItem));
    auto list = Json::decodeLenientArray(*Json::parse(R"([{"name":"a"},{"name":1},{"name":"b","count":null}])"), decodeItem);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->values.size(), 2u);
    EXPECT_EQ(list->dropped, 1u);
}

TEST(Regex, SmokeMatchesInBothUnits) {
    auto re = platform::Regex::make("(\\w+)");
    ASSERT_TRUE(re);
    auto all = re->allMatches("\U0001F600 héllo");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].bytes().location, 5u);
    EXPECT_EQ(all[0].utf16().location, 3u);
    EXPECT_EQ(all[0].text(), "héllo");
    EXPECT_FALSE(platform::Regex::make("(unclosed"));
}
