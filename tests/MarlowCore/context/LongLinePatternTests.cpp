// The readers' text patterns on one very long line: a run of blanks, marks or address characters
// as long as a pasted link finds the same matches as a short one, and every reader's text
// formatting returns (its speed is measured in bench/ContextBench).
#include <gtest/gtest.h>

#include "MarlowCore/context/AppContextRegistry+Readers.hpp"
#include "MarlowCore/context/CodaContextProvider.hpp"
#include "MarlowCore/context/MailReaderSupport.hpp"
#include "MarlowCore/context/ObsidianContextProvider.hpp"
#include "MarlowCore/context/SignalContextProvider.hpp"
#include "MarlowCore/context/TelegramPatterns.hpp"

namespace long_line_pattern_tests {

using namespace marlow::context;

const std::size_t lengths[] = {5'000, 20'000};

std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
}

// Where the first match starts and what it holds, or nothing.
std::optional<std::pair<std::size_t, std::string>> first(const platform::Regex& regex, std::string_view text) {
    const auto match = regex.firstMatch(text);
    if (!match) return std::nullopt;
    return std::pair{match->bytes().location, match->text()};
}

TEST(LongLinePatterns, MailAddressesBesideALongRunOfAddressCharacters) {
    for (const std::size_t n : lengths) {
        SCOPED_TRACE(n);
        const std::string run(n, 'a');
        EXPECT_EQ(MailReaderSupport::emails("Note: https://example.com/" + run + "\nFrom sam@example.com"),
                  (std::set<std::string>{"sam@example.com"}));
        EXPECT_EQ(MailReaderSupport::emails("Note: " + run + "@x\nSam.Roe@Example.com"), (std::set<std::string>{"sam.roe@example.com"}));
        EXPECT_EQ(MailReaderSupport::emails(repeated("a.", n) + "@example.com"),
                  (std::set<std::string>{repeated("a.", n) + "@example.com"}));
    }
}

TEST(LongLinePatterns, SuffixesAfterALongRunOfBlanks) {
    const auto& telegram = TelegramPatterns::patterns();
    for (const std::size_t n : lengths) {
        SCOPED_TRACE(n);
        const std::string blanks(n, ' ');
        struct Row {
            const char* name;
            const platform::Regex& regex;
            std::string tail;  // ends the line after "Ana" and the blanks: a suffix
        };
        const Row rows[] = {
            {"Signal time", SignalContextProvider::timeSuffix(), "10:15 PM"},
            {"Signal age", SignalContextProvider::relativeAgeSuffix(), "5m"},
            {"Signal date", SignalContextProvider::dateSuffix(), "3/5/2024, 10:15"},
            {"Telegram time with ticks", telegram.trailingTimeWithTicks, "10:15 \u2713\u2713"},
            {"Telegram views and time", telegram.trailingViewCountAndTime, "1.2K 10:15"},
            {"Telegram recognised time", telegram.trailingRecognisedTime, "10.15"},
            {"Telegram status", telegram.trailingStatusWord, "online"},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            // The match takes the whole run of blanks; without the suffix there is none.
            EXPECT_EQ(first(row.regex, "Ana" + blanks + row.tail), std::optional(std::pair<std::size_t, std::string>{3, blanks + row.tail}));
            EXPECT_EQ(first(row.regex, "Ana" + blanks + "Bo"), std::nullopt);
            EXPECT_EQ(first(row.regex, blanks + row.tail), std::optional(std::pair<std::size_t, std::string>{0, blanks + row.tail}));
        }
        const std::string marks = repeated(" *", n);
        EXPECT_EQ(first(telegram.trailingSenderMarks, "Ana" + marks), std::optional(std::pair<std::size_t, std::string>{3, marks}));
        EXPECT_EQ(first(telegram.trailingSenderMarks, "Ana" + marks + "Bo"), std::nullopt);
    }
}

TEST(LongLinePatterns, DocumentReadersDropBlanksBeforeLineEndsOnly) {
    for (const std::size_t n : lengths) {
        SCOPED_TRACE(n);
        const std::string blanks(n, ' ');
        for (const AppContextProvider* reader :
             {static_cast<const AppContextProvider*>(&CodaContextProvider::instance()), static_cast<const AppContextProvider*>(&ObsidianContextProvider::instance())}) {
            SCOPED_TRACE(reader->name());
            EXPECT_EQ(reader->formatContext("One" + blanks + "two\nThree" + blanks + "\nFour"), "One" + blanks + "two\nThree\nFour");
        }
    }
}

// Every reader formats text holding one long line of each kind and keeps the short lines around
// it (readers that pass text through, or that find no conversation in it, alike).
TEST(LongLinePatterns, EveryReaderFormatsTextWithALongLine) {
    for (const std::size_t n : lengths) {
        const std::string lines[] = {
            "Note: https://example.com/" + std::string(n, 'a'),
            "Note:" + std::string(n, ' ') + "x",
            repeated("1 ", n),
            repeated("3 May 10.15 ", n),
            repeated(" *", n),
        };
        for (const auto& reader : AppContextRegistry::providers()) {
            for (const auto& line : lines) {
                SCOPED_TRACE(std::string(reader.name()) + " " + std::to_string(n) + " " + line.substr(0, 12));
                const std::string text = "Ana\nSee you at 10:15\n" + line + "\nBo\nThanks, see you there\n";
                const std::string formatted = reader.formatContext(text);
                if (formatted.find("Thanks, see you there") == std::string::npos) continue;  // nothing read, or a reader's own pick
                EXPECT_NE(formatted.find("See you at 10:15"), std::string::npos) << formatted.substr(0, 200);
            }
        }
    }
}

}  // namespace long_line_pattern_tests
