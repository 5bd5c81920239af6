// How a stored pause end that is not exactly one of its two cases is refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "MarlowCore/gating/GatingPolicy+JSON.hpp"

namespace pause_until_coding_tests {
using namespace marlow::gating;

TEST(PauseUntilCoding, BothOrNeitherCaseKeyIsATypeMismatchWithItsDescription) {
    for (const char* text : {R"({"until":{"_0":1},"indefinite":{}})", R"({})", R"({"other":{}})"}) {
        SCOPED_TRACE(text);
        auto read = GatingCoding::decodePauseUntil(nlohmann::json::parse(text));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().error, platform::Json::DecodeError::wrongType);
        EXPECT_EQ(read.error().describe(), "Invalid number of keys found, expected one.");
    }
    // Other faults keep the coding layer's own words.
    auto notObject = GatingCoding::decodePauseUntil(nlohmann::json::parse(R"("indefinite")"));
    ASSERT_FALSE(notObject);
    EXPECT_EQ(notObject.error().describe(), platform::Json::describe(platform::Json::DecodeError::notAnObject));
    auto noSeconds = GatingCoding::decodePauseUntil(nlohmann::json::parse(R"({"until":{}})"));
    ASSERT_FALSE(noSeconds);
    EXPECT_EQ(noSeconds.error().error, platform::Json::DecodeError::missingKey);
}

}  // namespace pause_until_coding_tests
