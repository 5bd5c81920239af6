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
            {"Telegram status", telegram.trailingStatusWord, "members"},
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

// Every reader formats text holding one long line of each kind, and the line around it that it
// keeps with a short line of that kind it keeps with the long one too.
TEST(LongLinePatterns, EveryReaderKeepsTheLinesAroundALongLine) {
    const auto lineOf = [](std::size_t kind, std::size_t n) {
        switch (kind) {
            case 0: return "Note: https://example.com/" + std::string(n, 'a');
            case 1: return "Note:" + std::string(n, ' ') + "x";
            case 2: return repeated("1 ", n);
            case 3: return repeated("3 May 10.15 ", n);
            case 4: return repeated(" *", n);
            default: return repeated(" by", n);  // a sender separator at every word
        }
    };
    const auto textWith = [](const std::string& line) { return "Ana\nSee you at 10:15\n" + line + "\nBo\nThanks, see you there\n"; };
    for (const auto& reader : AppContextRegistry::providers()) {
        for (std::size_t kind = 0; kind < 6; ++kind) {
            const bool keeps = reader.formatContext(textWith(lineOf(kind, 24))).find("Thanks, see you there") != std::string::npos;
            for (const std::size_t n : lengths) {
                SCOPED_TRACE(std::string(reader.name()) + " kind " + std::to_string(kind) + " length " + std::to_string(n));
                const std::string formatted = reader.formatContext(textWith(lineOf(kind, n)));
                if (keeps) {
                    EXPECT_NE(formatted.find("Thanks, see you there"), std::string::npos) << formatted.substr(0, 300);
                }
            }
        }
    }
}

}  // namespace long_line_pattern_tests
