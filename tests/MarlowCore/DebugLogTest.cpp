/*
 * Sets ENV, makes DebugLog calls and reads back what the capture sink recorded. The message
 * helpers take a callable, so the tests can tell whether the text was built at all. The chunked
 * helper takes finished text and splits it by character count.
 */
#include <gtest/gtest.h>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/Env.hpp"
#include "tests/support/TestSupport.hpp"

namespace debug_log_test {
using namespace marlow;

using testsupport::ScopedEnv;
using testsupport::ScopedLogCapture;

TEST(DebugLog, ProductionWritesNothingAndNeverBuildsTheMessage) {
    // An empty name counts as production too, so logging stays off unless ENV names a development
    // environment.
    for (const char* env : {"prod", "", "production"}) {
        ScopedEnv e("ENV", env);
        ScopedLogCapture capture;
        // Stays false only if no helper runs the callable; an empty sink alone would not show that
        // the text was never built.
        bool built = false;
        auto message = [&] {
            built = true;
            return std::string("draft text");
        };
        DebugLog::context(message);
        DebugLog::popup(message);
        DebugLog::suggestions(message);
        DebugLog::privacy(message);
        DebugLog::chunked(DebugLog::Group::pipeline, "label", "text", 10);
        EXPECT_FALSE(built) << env;
        EXPECT_TRUE(capture.sink().records().empty()) << env;
    }
}

TEST(DebugLog, DevelopmentEnvironmentsWriteWithTheGroupPrefixAndCategory) {
    // Upper case on purpose: the name has to match whatever its case.
    ScopedEnv e("ENV", "DEV");
    ScopedLogCapture capture;
    DebugLog::context([] { return std::string("completion context summary: rawLen=3"); });
    DebugLog::popup([] { return std::string("popup shown: committed=1"); });
    DebugLog::suggestions([] { return std::string("completion triggered: draftLen=4"); });
    DebugLog::privacy([] { return std::string("privacy policy: restored 1"); });
    auto records = capture.sink().records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].category, "debug.context");
    EXPECT_EQ(records[0].message, "[context] completion context summary: rawLen=3");
    EXPECT_EQ(records[1].category, "debug.popup");
    EXPECT_EQ(records[1].message, "[popup] popup shown: committed=1");
    EXPECT_EQ(records[2].category, "debug.suggestions");
    // This group adds no prefix to the message, unlike context and popup; only the category tells
    // it apart.
    EXPECT_EQ(records[2].message, "completion triggered: draftLen=4");
    EXPECT_EQ(records[3].category, "debug.privacy");
    EXPECT_EQ(records[3].level, platform::Log::Level::notice);
}

TEST(DebugLog, ChunkedCountsCharactersAndNeverSplitsOne) {
    ScopedEnv e("ENV", "test");
    ScopedLogCapture capture;
    DebugLog::chunked(DebugLog::Group::context, "final LLM context [t1]", "", 800);
    EXPECT_EQ(capture.sink().messages(), std::vector<std::string>{"[context] final LLM context [t1]: <empty>"});

    capture.sink().clear();
    std::string text(800, 'a');
    // The text is 801 characters but 818 bytes, as the emoji takes 18. With a limit of 800, the
    // first chunk holds every "a" and the second the whole emoji.
    text += "👩‍👩‍👧";  // one character of several scalars
    DebugLog::chunked(DebugLog::Group::gating, "label", text, 800);
    auto messages = capture.sink().messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "label [1] (801 total):\n" + std::string(800, 'a'));
    EXPECT_EQ(messages[1], "label [2] (801 total):\n👩‍👩‍👧");
    EXPECT_EQ(capture.sink().records()[0].category, "debug.gating");

    capture.sink().clear();
    // A limit of zero writes nothing, even for non-empty text, since chunks of no characters would
    // never use it up.
    DebugLog::chunked(DebugLog::Group::context, "label", "abc", 0);
    EXPECT_TRUE(capture.sink().records().empty());
}

}  // namespace debug_log_test
