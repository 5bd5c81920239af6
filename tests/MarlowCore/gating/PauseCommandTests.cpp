/*
 * Runs pause and resume commands, each wrapped in a std::any, against a GatingStore and reads the
 * outcome back from the store's policy. One test follows each duration from its title to the end
 * date stored for an app, then resumes so that the next case starts with nothing paused. The other
 * hands over payloads of the wrong type and expects false with the store left as it was.
 */
#include "MarlowCore/gating/PauseCommand.hpp"

#include <gtest/gtest.h>

#include "MarlowCore/gating/GatingPolicy.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace pause_command_tests {

using namespace marlow::gating;

class PauseCommandTest : public ::testing::Test {
protected:
    // Must stay above store: members are built in declaration order, and store's initializer calls
    // env.sharedRunner().
    platform::testkit::TestEnvironment env;
    GatingStore store{platform::UserDefaults::standard(), std::make_shared<DefaultGatingPolicyProvider>(), env.sharedRunner()};
    platform::Calendar calendar{"America/New_York", "en_US"};
};

TEST_F(PauseCommandTest, EachDurationEndsWhereItsTitleSays) {
    // One minute before midnight in New York separates the durations: an hour ends at 00:59 on
    // June 2, while today ends earlier, at 00:00.
    const platform::WallTime now = *calendar.date({2026, 6, 1, 23, 59, 0});
    struct Case {
        PauseDuration duration;
        const char* title;
        std::optional<platform::WallTime> end;
    };
    const Case cases[] = {
        {PauseDuration::oneHour, "For 1 hour", now + std::chrono::hours(1)},
        {PauseDuration::today, "For today", *calendar.date({2026, 6, 2, 0, 0, 0})},
        {PauseDuration::indefinite, "Until I turn it back on", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(PauseCommands::title(c.duration), c.title);
        const auto scope = GatingStore::Scope::app("com.apple.mail", "Mail");
        ASSERT_TRUE(PauseCommands::applyPause(std::any(PauseCommand{scope, c.duration}), store, now, calendar));
        const auto& pause = store.policy().pause.apps.at("com.apple.mail");
        EXPECT_EQ(pause.endDate(), c.end) << c.title;
        ASSERT_TRUE(PauseCommands::applyResume(std::any(ResumeCommand{scope}), store));
        // Resuming erases the app's entry instead of leaving one that has ended.
        EXPECT_TRUE(store.policy().pause.apps.empty());
    }
}

TEST_F(PauseCommandTest, OtherRepresentedObjectsAreIgnored) {
    const platform::WallTime now = *calendar.date({2026, 6, 1, 12, 0, 0});
    EXPECT_FALSE(PauseCommands::applyPause(std::any(), store, now, calendar));
    // Both command types hold a scope, but a payload counts only for the function that handles its
    // exact type.
    EXPECT_FALSE(PauseCommands::applyPause(std::any(ResumeCommand{GatingStore::Scope::global()}), store, now, calendar));
    EXPECT_FALSE(PauseCommands::applyResume(std::any(PauseCommand{GatingStore::Scope::global(), PauseDuration::today}), store));
    EXPECT_FALSE(PauseCommands::applyResume(std::any(42), store));
    EXPECT_TRUE(store.policy().pause.isEmpty());
}

}  // namespace pause_command_tests
