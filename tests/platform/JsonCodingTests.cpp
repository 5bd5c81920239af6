/*
 * Pins down how JSON text becomes typed values and how those are written back. Two sample records,
 * Rule and Profile, have decoders built on an ObjectReader and encoders built on put and
 * putIfPresent. A decoder reads its members in a row without checking each one; the reader keeps
 * the failure, and finish turns it into the returned error. The tests start with single scalars,
 * dates and UUIDs, move on to whole records and their round trips, and end with lenient containers
 * and malformed text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/Dates.hpp"
#include "platform/foundation/JsonCoding.hpp"

namespace Json = platform::Json;
using Json::DecodeError;
using nlohmann::json;

namespace {

// The defaulted comparison lets tests compare whole lists of rules in one expectation.
struct Rule {
    std::string pattern;
    bool enabled = false;
    bool operator==(const Rule&) const = default;
};

struct Profile {
    std::string name;
    // Optional, so that an absent limit stays distinct from a limit of 0.
    std::optional<int> limit;
    platform::WallTime created;
    std::optional<std::string> owner;
    std::vector<Rule> rules;
    std::map<std::string, double> weights;
    bool operator==(const Profile&) const = default;
};

// A failed read does not return early; finish yields either the rule or the error recorded on the
// way.
std::expected<Rule, DecodeError> decodeRule(const json& j) {
    Json::ObjectReader r(j);
    Rule rule;
    rule.pattern = r.required<std::string>("pattern");
    rule.enabled = r.required<bool>("enabled");
    return r.finish(std::move(rule));
}

json encodeRule(const Rule& rule) {
    // Starts as an object because a default-constructed json is null.
    json j = json::object();
    Json::put(j, "pattern", rule.pattern);
    Json::put(j, "enabled", rule.enabled);
    return j;
}

std::expected<Profile, DecodeError> decodeProfile(const json& j) {
    Json::ObjectReader r(j);
    Profile p;
    p.name = r.required<std::string>("name");
    p.limit = r.optional<int>("limit");
    p.created = r.required("created", Json::asDate);
    // The converter also normalises, so owner holds the upper-case form whatever case the text
    // used.
    p.owner = r.optional("owner", Json::asUUID);
    // An absent list becomes an empty one. A malformed list also falls back to empty here, but the
    // reader has noted the failure, so finish still returns an error.
    p.rules = r.optional<std::vector<Rule>>("rules", decodeRule).value_or(std::vector<Rule>{});
    p.weights = r.optional<std::map<std::string, double>>("weights").value_or(std::map<std::string, double>{});
    return r.finish(std::move(p));
}

json encodeProfile(const Profile& p) {
    json j = json::object();
    Json::put(j, "name", p.name);
    // Leaves the key out when there is no value, instead of writing null.
    Json::putIfPresent(j, "limit", p.limit);
    Json::put(j, "created", Json::encodeDate(p.created));
    Json::putIfPresent(j, "owner", p.owner);
    // Created as an array so that a profile without rules is written as [] and not as null.
    json rules = json::array();
    for (const auto& rule : p.rules) rules.push_back(encodeRule(rule));
    Json::put(j, "rules", rules);
    Json::put(j, "weights", p.weights);
    return j;
}

}  // namespace

TEST(JsonScalars, ReadsAreStrict) {
    // An empty optional means that the read must be refused, so each row states the outcome for
    // all four readers.
    struct Case {
        const char* value;
        std::optional<std::int64_t> int64;
        std::optional<std::uint64_t> uint64;
        std::optional<double> number;
        std::optional<bool> boolean;
    };
    // The rows probe the edges. 1e300 has no fraction but fits neither integer type.
    // 9223372036854775807 is the largest int64, and 18446744073709551615 the largest uint64, so
    // only the unsigned read accepts the latter. Booleans are not numbers, and the text "1" is
    // neither.
    const Case cases[] = {
        {"1", 1, 1u, 1.0, std::nullopt},
        {"-1", -1, std::nullopt, -1.0, std::nullopt},
        {"1.0", 1, 1u, 1.0, std::nullopt},  // a number without fraction still reads as an integer
        {"1.5", std::nullopt, std::nullopt, 1.5, std::nullopt},
        {"1e300", std::nullopt, std::nullopt, 1e300, std::nullopt},
        {"9223372036854775807", INT64_MAX, 9223372036854775807u, 9223372036854775807.0, std::nullopt},
        {"18446744073709551615", std::nullopt, UINT64_MAX, 18446744073709551615.0, std::nullopt},
        {"true", std::nullopt, std::nullopt, std::nullopt, true},
        {"false", std::nullopt, std::nullopt, std::nullopt, false},
        {"\"1\"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        json j = *Json::parse(c.value);
        EXPECT_EQ(Json::asInt64(j), c.int64) << c.value;
        EXPECT_EQ(Json::asUInt64(j), c.uint64) << c.value;
        EXPECT_EQ(Json::asDouble(j), c.number) << c.value;
        EXPECT_EQ(Json::asBool(j), c.boolean) << c.value;
    }
    EXPECT_EQ(Json::asString(json("x")), "x");
    EXPECT_FALSE(Json::asString(json(1)));
    // Integers must fit the type asked for.
    EXPECT_FALSE(Json::decode<int>(json(2147483648LL)));
    // 2147483648 is 2^31, one more than a 32-bit int can hold, so the same number is refused above
    // and accepted here.
    EXPECT_EQ(Json::decode<std::int64_t>(json(2147483648LL)), 2147483648LL);
    // One past the largest 8-bit value, 255; a plain cast would wrap it to 0.
    EXPECT_FALSE(Json::decode<std::uint8_t>(json(256)));
    // A negative number is refused and not wrapped into a large positive one.
    EXPECT_FALSE(Json::decode<unsigned>(json(-1)));
    EXPECT_EQ(Json::decode<int>(json(-7)), -7);
}

TEST(JsonDates, SecondsSince2001) {
    using platform::Dates::fromUnixSeconds;
    // 978307200 is the Unix time of 2001-01-01 00:00:00 UTC, the zero point of the written form.
    // Unix time 0 therefore comes out as -978307200.
    EXPECT_EQ(Json::encodeDate(fromUnixSeconds(978307200.0)).get<double>(), 0.0);
    EXPECT_EQ(Json::encodeDate(fromUnixSeconds(0)).get<double>(), -978307200.0);
    auto d = Json::asDate(json(12.5));
    ASSERT_TRUE(d);
    // 12.5 seconds past the zero point is 978307200 + 12.5 = 978307212.5 in Unix time.
    EXPECT_DOUBLE_EQ(platform::Dates::toUnixSeconds(*d), 978307212.5);
    EXPECT_FALSE(Json::asDate(json("2001-01-01T00:00:00Z")));
    EXPECT_FALSE(Json::asDate(json(true)));
    EXPECT_FALSE(Json::asDate(json(1e300)));  // beyond what the clock can hold
}

TEST(JsonUUIDs, ReadInAnyCaseWrittenUpperCase) {
    EXPECT_EQ(Json::asUUID(json("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(Json::canonicalUUID("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // In turn: empty, without hyphens, a letter that is not hexadecimal, one character too many,
    // and a plus sign where a hyphen belongs.
    const char* broken[] = {"", "e621e1f8c36c495a93fc0c247a3e6e5f", "g621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                            "e621e1f8-c36c-495a-93fc-0c247a3e6e5f0", "e621e1f8-c36c+495a-93fc-0c247a3e6e5f"};
    for (const char* b : broken) EXPECT_FALSE(Json::canonicalUUID(b)) << b;
    EXPECT_FALSE(Json::asUUID(json(1)));
}

TEST(JsonRecords, DecodeByTheCodingRules) {
    // The text has an extra "unknown" member with nested content, which must be ignored and not
    // fail the record.
    const char* full = R"({"name":"n","limit":3,"created":10,"owner":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
        "rules":[{"pattern":"a","enabled":true}],"weights":{"x":0.5},"unknown":{"deep":[1,2]}})";
    auto p = Json::decodeText(full, decodeProfile);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "n");
    EXPECT_EQ(p->limit, 3);
    EXPECT_EQ(p->owner, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(p->rules, (std::vector<Rule>{{"a", true}}));
    EXPECT_EQ(p->weights.at("x"), 0.5);

    // Absent or null optionals read as absent.
    auto minimal = Json::decodeText(R"({"name":"n","created":0,"limit":null,"owner":null})", decodeProfile);
    ASSERT_TRUE(minimal);
    EXPECT_FALSE(minimal->limit);
    EXPECT_FALSE(minimal->owner);
    EXPECT_TRUE(minimal->rules.empty());

    struct Failure {
        const char* text;
        DecodeError error;
        const char* key;
    };
    // A required member that is null counts as missing, not as wrongly typed. 4294967296 is 2^32
    // and does not fit an int. The rule with "enabled":1 fails inside the list, yet the key
    // reported is the outer "rules".
    const Failure failures[] = {
        {R"({"created":0})", DecodeError::missingKey, "name"},
        {R"({"name":null,"created":0})", DecodeError::missingKey, "name"},
        {R"({"name":"n","created":0,"limit":2.5})", DecodeError::wrongType, "limit"},
        {R"({"name":"n","created":0,"limit":"2"})", DecodeError::wrongType, "limit"},
        {R"({"name":"n","created":0,"limit":4294967296})", DecodeError::wrongType, "limit"},
        {R"({"name":"n","created":true})", DecodeError::wrongType, "created"},
        {R"({"name":1,"created":0})", DecodeError::wrongType, "name"},
        {R"({"name":"n","created":0,"rules":[{"pattern":"a","enabled":1}]})", DecodeError::wrongType, "rules"},
        {R"({"name":"n","created":0,"rules":{}})", DecodeError::notAnArray, "rules"},
        {R"({"name":"n","created":0,"weights":{"x":"heavy"}})", DecodeError::wrongType, "weights"},
        {R"({"name":"n","created":0,"owner":"not-a-uuid"})", DecodeError::wrongType, "owner"},
    };
    for (const auto& f : failures) {
        auto j = *Json::parse(f.text);
        auto result = decodeProfile(j);
        ASSERT_FALSE(result) << f.text;
        EXPECT_EQ(result.error(), f.error) << f.text;
        // The reader names the member that failed.
        Json::ObjectReader probe(j);
        (void)probe.required<std::string>("name");
        (void)probe.optional<int>("limit");
        (void)probe.required("created", Json::asDate);
        (void)probe.optional("owner", Json::asUUID);
        (void)probe.optional<std::vector<Rule>>("rules", decodeRule);
        (void)probe.optional<std::map<std::string, double>>("weights");
        // The successful reads that follow a failure must not replace the key noted for it.
        EXPECT_EQ(probe.failedKey(), f.key) << f.text;
    }
    // Text that parses but is not an object gets a different error from text that does not parse
    // at all.
    auto notObject = Json::decodeText("[1]", decodeProfile);
    ASSERT_FALSE(notObject);
    EXPECT_EQ(notObject.error(), DecodeError::notAnObject);
    auto malformed = Json::decodeText("{\"name\":", decodeProfile);
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error(), DecodeError::malformed);
}

TEST(JsonRecords, WriteOmitsAbsentOptionalsAndRoundTrips) {
    // The name holds a non-ASCII letter, to check that it survives the trip through text. 42.25
    // and 1.5 are exact as doubles, so the comparisons are not disturbed by rounding.
    Profile p{"n\u00E9", std::nullopt, platform::Dates::fromReferenceSeconds(42.25), std::nullopt,
              {{"a", true}, {"b", false}}, {{"w", 1.5}}};
    json j = encodeProfile(p);
    EXPECT_FALSE(j.contains("limit"));
    EXPECT_FALSE(j.contains("owner"));
    EXPECT_EQ(j["created"].get<double>(), 42.25);
    auto back = Json::decodeText(Json::dump(j), decodeProfile);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);

    // Zero is a present value, so it has to be written and must not be treated like an absent
    // limit.
    p.limit = 0;
    // Given in upper case because decoding returns that form; a lower-case owner would not compare
    // equal after the round trip.
    p.owner = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    back = decodeProfile(*Json::parse(Json::dump(encodeProfile(p), 2)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
}

TEST(JsonLenient, BrokenEntriesAreDroppedAndCounted) {
    // The second entry lacks "enabled" and the third is not an object, so two of the four are
    // dropped and the other two keep their order.
    json j = *Json::parse(R"([{"pattern":"a","enabled":true},{"pattern":"b"},7,{"pattern":"c","enabled":false}])");
    auto lenient = Json::decodeLenientArray(j, decodeRule);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->values, (std::vector<Rule>{{"a", true}, {"c", false}}));
    EXPECT_EQ(lenient->dropped, 2u);
    // The strict form fails on the first broken entry.
    EXPECT_FALSE(Json::decodeArray(j, decodeRule));
    // Leniency covers the entries only; a container of the wrong type still fails as a whole.
    EXPECT_FALSE(Json::decodeLenientArray(json::object(), decodeRule));

    // "y" is text and 2.5 has a fraction, so neither reads as an integer and only "x" is kept. The
    // dropped keys are listed by name.
    auto map = Json::decodeLenientMap(*Json::parse(R"({"x":1,"y":"no","z":2.5})"), Json::asInt64);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->values, (std::map<std::string, std::int64_t>{{"x", 1}}));
    EXPECT_EQ(map->dropped, 2u);
    EXPECT_EQ(map->droppedKeys, (std::vector<std::string>{"y", "z"}));

    // As a member: absent reads as absent, a non-array fails the record.
    json doc = *Json::parse(R"({"rules":[{"pattern":"a","enabled":true},1],"bad":{}})");
    Json::ObjectReader r(doc);
    // The empty result stands for absence and leaves no failure behind, which the ok check further
    // down confirms.
    EXPECT_FALSE(r.lenientArray("missing", decodeRule));
    auto rules = r.lenientArray("rules", decodeRule);
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->values.size(), 1u);
    EXPECT_EQ(rules->dropped, 1u);
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.lenientArray("bad", decodeRule));
    // The lenient read reports wrongType for a member that is not an array, whereas the strict
    // list read in the records test gives notAnArray.
    EXPECT_EQ(r.error(), DecodeError::wrongType);
    EXPECT_EQ(r.failedKey(), "bad");
}

TEST(JsonText, ParseAndDumpNeverThrow) {
    EXPECT_EQ(Json::parse("{").error(), DecodeError::malformed);
    // Empty text is an error, not null or an empty object.
    EXPECT_EQ(Json::parse("").error(), DecodeError::malformed);
    // The byte 0xFF cannot occur in UTF-8, so the text is refused although its quotes are
    // balanced.
    EXPECT_EQ(Json::parse("\"\xFF\"").error(), DecodeError::malformed);
    // Writing replaces the invalid byte with U+FFFD, which is EF BF BD in UTF-8, instead of
    // failing.
    EXPECT_EQ(Json::dump(json(std::string("a\xFF"))), "\"a\xEF\xBF\xBD\"");
    EXPECT_EQ(Json::dump(json{{"k", 1}}), R"({"k":1})");
    // The string_view marks the argument as text to be parsed; the earlier calls pass a json value
    // that is decoded directly.
    EXPECT_EQ(Json::decode<std::vector<std::string>>(std::string_view(R"(["a","b"])")),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(Json::decode<std::vector<std::string>>(std::string_view(R"(["a",1])")));
}
