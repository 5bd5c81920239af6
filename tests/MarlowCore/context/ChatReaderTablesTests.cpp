// The chat readers' word tables: as many entries as Messages, Signal and Teams list (repeats kept),
// the entries that are easy to get wrong, and patterns that compile and match as they should.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "MarlowCore/context/MessagesContextProvider.hpp"
#include "MarlowCore/context/SignalContextProvider.hpp"
#include "MarlowCore/context/TeamsContextProvider.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"
#include "tests/MarlowCore/context/WordTableTestSupport.hpp"

namespace chat_reader_tables_tests {
using namespace marlow::context;

namespace chattablestest {

using wordtabletest::has;


TEST(ChatReaderTables, CountsAsListedAndDistinct) {
    const wordtabletest::TableRow rows[] = {
        {"byPatterns", TeamsContextProvider::byPatterns(), 25, 25},
        {"youSuffixes", TeamsContextProvider::youSuffixes(), 29, 29},
        {"chatPrefixes", TeamsContextProvider::chatPrefixes(), 16, 16},
        {"userPrefixes", MessagesContextProvider::userPrefixes(), 99, 93},
        {"messageTypeNames", MessagesContextProvider::messageTypeNames(), 39, 38},
        {"mediaPrefixWords", MessagesContextProvider::mediaPrefixWords(), 72, 72},
        {"messageTypeNoise", MessagesContextProvider::messageTypeNoise(), 38, 38},
        {"deliveryNoise", MessagesContextProvider::deliveryNoise(), 94, 89},
        {"noisePatterns", SignalContextProvider::noisePatterns(), 252, 252},
        {"userLabels", SignalContextProvider::userLabels(), 67, 67},
        {"dayLabels", SignalContextProvider::dayLabels(), 68, 67},
    };
    wordtabletest::expectCountsAndNormalized(rows);
    EXPECT_EQ(SignalContextProvider::incomingPatterns().size(), 66u);
    EXPECT_EQ(SignalContextProvider::bidiScalars().size(), 9u);
    EXPECT_EQ(MessagesContextProvider::bidiControls().size(), 7u);
    // The two sets differ: zero-width scalars are Signal's, the Arabic letter mark is Messages'.
    EXPECT_TRUE(SignalContextProvider::bidiScalars().contains(0x200B));
    EXPECT_FALSE(SignalContextProvider::bidiScalars().contains(0x061C));
    EXPECT_TRUE(MessagesContextProvider::bidiControls().contains(0x061C));
    EXPECT_FALSE(MessagesContextProvider::bidiControls().contains(0x200B));
}

TEST(ChatReaderTables, TellingEntries) {
    // Order decides among Teams' lists: " by " comes last, the longest words first.
    EXPECT_EQ(TeamsContextProvider::byPatterns().front(), " tarafından ");
    EXPECT_EQ(TeamsContextProvider::byPatterns().back(), " by ");
    EXPECT_EQ(TeamsContextProvider::youSuffixes().front(), " (You)");
    EXPECT_EQ(TeamsContextProvider::chatPrefixes().back(), "Trò chuyện ");
    // Inner spaces, combining marks and repeats are kept as listed.
    EXPECT_TRUE(has(TeamsContextProvider::byPatterns(), " על ידי "));
    EXPECT_TRUE(has(TeamsContextProvider::byPatterns(), " द्वारा "));
    EXPECT_EQ(MessagesContextProvider::messageTypeNames()[1], "iMessage");
    EXPECT_EQ(MessagesContextProvider::messageTypeNames()[3], "iMessage");
    EXPECT_TRUE(has(MessagesContextProvider::userPrefixes(), "Tin nhắn văn bản của bạn"));
    EXPECT_TRUE(has(MessagesContextProvider::mediaPrefixWords(), "फ़ोटो"));
    EXPECT_EQ(MessagesContextProvider::mediaPrefixWords().back(), "gif");
    EXPECT_EQ(MessagesContextProvider::deliveryNoise().back(), "Edited");
    EXPECT_TRUE(has(SignalContextProvider::noisePatterns(), "أضِف رمز تعبيري (إيموجي) أو مُلصَق أو صورة متحركة."));
    EXPECT_TRUE(has(SignalContextProvider::userLabels(), "由你傳送嘅訊息"));
    const auto& incoming = SignalContextProvider::incomingPatterns();
    EXPECT_EQ(incoming[9], (std::pair<std::string, std::string>{"Von ", " gesendete Nachricht"}));
    EXPECT_EQ(incoming.back(), (std::pair<std::string, std::string>{"由", "傳送的訊息"}));
    EXPECT_EQ(SignalContextProvider::dayLabels()[17], "Ieri");
    EXPECT_EQ(SignalContextProvider::dayLabels()[43], "Ieri");
}

TEST(ChatReaderTables, DayLabelsAlternateLongestFirstAndStable) {
    // Each label is escaped as literal text: without the escapes the alternation lists the labels.
    std::vector<std::string> pieces;
    for (auto piece : platform::Text::components(SignalContextProvider::dayLabelAlt(), std::string_view("|")))
        pieces.push_back(platform::Text::replacingOccurrences(piece, "\\", ""));
    ASSERT_EQ(pieces.size(), 68u);
    EXPECT_EQ(pieces.front(), "Aujourd'hui");
    for (std::size_t i = 1; i < pieces.size(); ++i)
        EXPECT_GE(platform::Text::graphemeCount(pieces[i - 1]), platform::Text::graphemeCount(pieces[i])) << pieces[i];
    // Labels of one length keep their list order; the repeated "Ieri" is there twice.
    const auto at = [&](std::string_view label) { return std::find(pieces.begin(), pieces.end(), label) - pieces.begin(); };
    EXPECT_LT(at("Today"), at("Heute"));
    EXPECT_LT(at("Heute"), at("Bugün"));
    EXPECT_EQ(std::count(pieces.begin(), pieces.end(), "Ieri"), 2);
    EXPECT_NE(SignalContextProvider::dayLabelAlt().find("I\\ dag"), std::string::npos);
    // "I dag" holds a space and is matched as text, not as a pattern.
    EXPECT_TRUE(SignalContextProvider::timestampOnly().firstMatch("I dag").has_value());
    EXPECT_TRUE(SignalContextProvider::timestampOnly().firstMatch("AUJOURD'HUI").has_value());
}

TEST(ChatReaderTables, PatternsCompileWithTheirCase) {
    EXPECT_TRUE(SignalContextProvider::timestampOnly().firstMatch("5m"));
    EXPECT_TRUE(SignalContextProvider::timestampOnly().firstMatch("10:42 pm"));
    EXPECT_TRUE(SignalContextProvider::timestampOnly().firstMatch("午後 9:15"));
    EXPECT_FALSE(SignalContextProvider::timestampOnly().firstMatch("at 10:42"));
    EXPECT_TRUE(SignalContextProvider::dayLabelTimeRegex().firstMatch("ok TODAY 9:15 am"));
    EXPECT_TRUE(SignalContextProvider::timeSuffix().firstMatch("ok 9:15 PM"));
    EXPECT_FALSE(SignalContextProvider::timeSuffix().firstMatch("ok 9:15 pm"));
    EXPECT_FALSE(SignalContextProvider::relativeAgeSuffix().firstMatch("ok 5M"));
    EXPECT_TRUE(SignalContextProvider::dateSuffix().firstMatch("ok 3/14/2024"));
    EXPECT_FALSE(SignalContextProvider::dateSuffix().firstMatch("ok 3/14/24, 9:15 pm"));
}

}  // namespace chattablestest

}  // namespace chat_reader_tables_tests
