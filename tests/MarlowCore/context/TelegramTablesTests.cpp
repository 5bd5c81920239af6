// The Telegram reader's word tables: as many entries as the client lists (repeats kept), the
// entries easy to get wrong, the alternations built from them, and patterns that compile.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "MarlowCore/context/TelegramContextProvider.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"
#include "tests/MarlowCore/context/WordTableTestSupport.hpp"

namespace telegram_tables_tests {
using namespace marlow::context;
using TG = TelegramContextProvider;

namespace telegramtablestest {

using wordtabletest::has;

TEST(TelegramTables, CountsAsListedAndDistinct) {
    const wordtabletest::TableRow rows[] = {
        // "membres?" is listed twice.
        {"groupStatusWords", TG::groupStatusWords(), 59, 58},
        {"editedLabels", TG::editedLabels(), 25, 25},
        // "Ieri" is both Italian and Romanian.
        {"todayYesterdayLabels", TG::todayYesterdayLabelList(), 63, 62},
        {"allMonthNames", TG::allMonthNames(), 246, 240},
        {"systemMessagePatterns", TG::systemMessagePatterns(), 167, 166},
        {"statusNoiseLabels", TG::statusNoiseLabels(), 69, 69},
        {"pinnedBannerLabels", TG::pinnedBannerLabels(), 29, 29},
        {"senderBadgeLabels", TG::senderBadgeLabelList(), 21, 21},
        {"replyToLabels", TG::replyToLabels(), 23, 23},
        {"outboundStatusLines", TG::outboundStatusLines(), 7, 7},
        {"forwardCells", TG::forwardCells(), 3, 3},
        {"mediaClusterCells", TG::mediaClusterCells(), 26, 26},
    };
    wordtabletest::expectCountsAndNormalized(rows);
    EXPECT_EQ(TG::todayYesterdayLabels().size(), 62u);
    EXPECT_EQ(TG::senderBadgeLabels().size(), 21u);
}

TEST(TelegramTables, TellingEntries) {
    // Labels keep their trailing space; the Hebrew one has none, the Hungarian one ends in ": ".
    EXPECT_EQ(TG::replyToLabels().front(), "Reply to ");
    EXPECT_TRUE(has(TG::replyToLabels(), "השב ל"));
    EXPECT_TRUE(has(TG::replyToLabels(), "Válasz neki: "));
    EXPECT_EQ(TG::replyToLabels().back(), "回覆 ");
    // Month names "月" twice, and the Vietnamese months with their number.
    EXPECT_EQ(std::count(TG::allMonthNames().begin(), TG::allMonthNames().end(), "月"), 2);
    EXPECT_TRUE(has(TG::allMonthNames(), "Tháng 12"));
    EXPECT_TRUE(has(TG::allMonthNames(), "d'abril"));
    // Presence labels with their marks as the client writes them.
    EXPECT_TRUE(has(TG::statusNoiseLabels(), "văzut(ă)"));
    EXPECT_TRUE(has(TG::statusNoiseLabels(), "마지막 접속:"));
    EXPECT_TRUE(has(TG::systemMessagePatterns(), "הצטרף/ה לקבוצה"));
    EXPECT_TRUE(has(TG::systemMessagePatterns(), "Telegram'a katıldı"));
    // Pattern fragments stay unescaped.
    EXPECT_EQ(TG::groupStatusWords().front(), "m[a-z]{0,4}bers?");
    EXPECT_TRUE(has(TG::groupStatusWords(), "участник\\w*"));
    EXPECT_TRUE(TG::groupStatusWordPattern().starts_with("m[a-z]{0,4}bers?|subscribers?|"));
    EXPECT_TRUE(TG::groupStatusWordPattern().ends_with("|subscriptor\\w*|abonaț\\w*"));
}

TEST(TelegramTables, EditedAlternationIsEscapedLongestFirst) {
    const std::string& alt = TG::editedLabelAlt();
    // 11 characters ("szerkesztve") lead; among the equal lengths the table's order holds.
    EXPECT_TRUE(alt.starts_with("szerkesztve|")) << alt;
    const auto pieces = platform::Text::components(alt, "|");
    ASSERT_EQ(pieces.size(), 25u);
    // Escaping puts a backslash before ASCII symbols and spaces ("đã\ sửa").
    const auto length = [](std::string_view piece) { return platform::Text::graphemeCount(platform::Text::replacingOccurrences(piece, "\\", "")); };
    for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_GE(length(pieces[i - 1]), length(pieces[i])) << pieces[i];
    EXPECT_NE(alt.find("đã\\ sửa"), std::string::npos);
    // "bewerkt" (7 characters) before "edited" (6), although the table lists "edited" first.
    EXPECT_LT(alt.find("bewerkt"), alt.find("edited"));
    // Every label matches itself literally.
    auto whole = platform::Regex::make("^(?:" + alt + ")$");
    ASSERT_TRUE(whole);
    for (const auto& label : TG::editedLabels()) EXPECT_TRUE(whole->containsMatch(label)) << label;
}

TEST(TelegramTables, EveryPatternCompiles) {
    EXPECT_GE(TG::allPatterns().size(), 30u);
    for (const auto* pattern : TG::allPatterns()) EXPECT_FALSE(pattern->pattern().empty());
}

}  // namespace telegramtablestest

}  // namespace telegram_tables_tests
