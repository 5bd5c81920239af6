// The two scans for quoted-message headers, the bounded patterns over received mail and the name
// test by which a quoted sender is taken for the user.
#include <gtest/gtest.h>

#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/context/MailReaderSupport.hpp"
#include "MarlowCore/context/OutlookContextProvider.hpp"

namespace mail_quote_header_tests {
using namespace marlow::context;

namespace quoteheadertest {

using Header = MailReaderSupport::QuoteHeader;


// The part of a header that the tables compare. Ranges are left out and get tests of their own.
// The defaulted comparison lets EXPECT_EQ compare whole vectors, so a missing, extra or reordered
// header fails too.
struct Found {
    std::string name;
    std::optional<std::string> email;
    bool operator==(const Found&) const = default;
};

std::vector<quoteheadertest::Found> found(const std::vector<Header>& headers) {
    std::vector<quoteheadertest::Found> out;
    for (const auto& h : headers) out.push_back({h.name, h.email});
    return out;
}

}  // namespace quoteheadertest


TEST(MailQuoteHeaders, AttributionLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<quoteheadertest::Found> expected;
    };
    // The name is what remains between the date and the colon once a listed verb and a bracketed
    // address are taken off. That is why "penned" stays in the name, and why an address without
    // brackets fills the name and leaves the email empty. The verb may stand before the name, as
    // in "schrieb Max Muster", or after it.
    const std::vector<Case> cases = {
        {"no header", "Just a draft\nwith two lines", {}},
        {"name and bracketed address", "Thanks!\n\nOn 3 May 2024, at 10:15, Jane Doe <jane@example.com> wrote:\n\nOld text",
         {{"Jane Doe", "jane@example.com"}}},
        {"listed verb without an address", "On 3 May 2024 at 10:15, Jane Doe wrote:\nOld", {{"Jane Doe", std::nullopt}}},
        {"unlisted verb becomes part of the name", "On 3 May 2024 at 10:15, Jane Doe penned:\nOld", {{"Jane Doe penned", std::nullopt}}},
        {"a name that is an address", "On 3 May 2024 at 10:15, jane@example.com wrote:\nOld", {{"jane@example.com", std::nullopt}}},
        {"numeric date, verb before the name", "Le 03/05/2024 10:15, Jean a écrit :\nVieux", {{"Jean", std::nullopt}}},
        {"German", "Am 03.05.2024 um 10:15 schrieb Max Muster <max@example.de>:\nAlt", {{"Max Muster", "max@example.de"}}},
        {"parenthesised verb", "W dniu 3 maja 2024 10:15, Anna <anna@example.pl> napisał(a):\nStary", {{"Anna", "anna@example.pl"}}},
        {"two headers in text order",
         "On 3 May 2024 at 10:15, Jane <jane@example.com> wrote:\nNew\nOn 2 May 2024 at 09:00, Sam <sam@example.com> wrote:\nOld",
         {{"Jane", "jane@example.com"}, {"Sam", "sam@example.com"}}},
        {"not inside a word", "xOn 3 May 2024 at 10:15, Jane wrote:", {{"Jane", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quoteheadertest::found(MailContextProvider::appleQuoteHeaders(c.text)), c.expected);
    }
}

TEST(MailQuoteHeaders, EveryWroteVerbEndsAName) {
    // Pins the size of the list, so adding or removing a verb has to change this number as well.
    ASSERT_EQ(MailContextProvider::wroteVerbs().size(), 32u);
    for (std::string_view listed : MailContextProvider::wroteVerbs()) {
        std::string verb(listed);
        // The list holds pattern text, where the parentheses are escaped. A mail contains them
        // plain, so this entry is unescaped before it goes into the sample.
        if (verb == R"(napisał\(a\))") verb = "napisał(a)";
        SCOPED_TRACE(verb);
        const std::string text = "On 3 May 2024 at 10:15, Jane Doe " + verb + ":\nOld";
        // A verb that the scan does not know would stay in the name, as "penned" does above. The
        // bare "Jane Doe" therefore shows that the verb was recognised.
        EXPECT_EQ(quoteheadertest::found(MailContextProvider::appleQuoteHeaders(text)), (std::vector<quoteheadertest::Found>{{"Jane Doe", std::nullopt}}));
    }
}

TEST(MailQuoteHeaders, RangesAreUTF16UnitsOfTheText) {
    const std::string text = "😀 é.\nOn 3 May 2024 at 10:15, Zoë <zoe@example.com> wrote:\nOld";
    const auto headers = MailContextProvider::appleQuoteHeaders(text);
    ASSERT_EQ(headers.size(), 1u);
    // Two units for the emoji and one each for the space, "é", the full stop and the line feed
    // make 6. The byte offset on the next line is 9, because the emoji takes four bytes and "é"
    // two.
    EXPECT_EQ(headers[0].range.location, 6);  // the emoji is two units, "é" one
    EXPECT_EQ(headers[0].bytes.location, text.find("On"));
    // The range ends with the colon and leaves out the line feed after it.
    EXPECT_EQ(headers[0].bytes.of(text), "On 3 May 2024 at 10:15, Zoë <zoe@example.com> wrote:");
}

TEST(MailQuoteHeaders, HeaderBlocks) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<quoteheadertest::Found> expected;
    };
    // A block is a From line with label lines below it, and it counts when a time or numeric date
    // stands in those lines: "Sent: Monday 10:15" passes, "Subject: Hello" does not. A label line
    // has to end in a line feed, so "Sent: 10:15" at the very end of the text gives nothing.
    // Quotes and no-break spaces are trimmed from the ends of a name, while the comma inside "Doe,
    // Jane" stays.
    const std::vector<Case> cases = {
        {"From line and a line with a time", "Reply\nFrom: Jane Doe <jane@example.com>\nSent: Monday 10:15\n\nOld", {{"Jane Doe", "jane@example.com"}}},
        {"no time or date in the block", "Reply\nFrom: Jane Doe <jane@example.com>\nSubject: Hello\n\nOld", {}},
        {"no label lines after From", "From: Jane Doe <jane@example.com>\nno label here\n", {}},
        {"numeric date", "From: \"Doe, Jane\" <jane@example.com>\nDate: 3/5/2024\n", {{"Doe, Jane", "jane@example.com"}}},
        {"last label line without a line feed", "From: Jane <jane@example.com>\nSent: 10:15", {}},
        {"name trim", "From: '\u00A0Jane\u00A0' <jane@example.com>\nSent: 10:15\n", {{"Jane", "jane@example.com"}}},
        {"a short body line counts as a label", "From: Jane <jane@example.com>\nPS: see 10:15\nBody\n", {{"Jane", "jane@example.com"}}},
        {"quote markers", "> From: Jane <jane@example.com>\n> Sent: 10:15\n", {{"Jane", "jane@example.com"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quoteheadertest::found(OutlookContextProvider::blockHeaders(c.text)), c.expected);
    }
}

TEST(MailQuoteHeaders, BlockTakesAtMostFiveFurtherLabelLines) {
    const std::string text = "From: Jane <jane@example.com>\nSent: 10:15\nTo: Sam\nCc: Ann\nSubject: Hi\nA: b\nB: six\nBody\n";
    const auto headers = OutlookContextProvider::blockHeaders(text);
    ASSERT_EQ(headers.size(), 1u);
    // Sent, To, Cc, Subject and A are the five further lines. "B: six" has the same form but is
    // the sixth, so the range stops after the line feed of "A: b".
    EXPECT_EQ(headers[0].bytes.of(text), "From: Jane <jane@example.com>\nSent: 10:15\nTo: Sam\nCc: Ann\nSubject: Hi\nA: b\n");
}

TEST(MailQuoteHeaders, HostileTextEndsWithinTheLimit) {
    // About 200 KB of one line that keeps almost matching: dates and times, but no colon to end a
    // header, so every candidate name runs to the end of the line.
    std::string nearMiss;
    while (nearMiss.size() < 200 * 1024) nearMiss += "On 3 May 2024 at 10.15 Jane Doe said hello and ";
    // The times are written 10.15 so that the text holds no colon at all, and an attribution needs
    // one to end.
    EXPECT_TRUE(MailContextProvider::appleQuoteHeaders(nearMiss).empty());
    // Without a header there is no message to format, so the result is empty and not the raw text.
    EXPECT_EQ(MailContextProvider::format(nearMiss, {}), "");
    std::string blockMiss;
    while (blockMiss.size() < 200 * 1024) blockMiss += "From: a a a a a a a a a a a a a a a a a a a a a a a a ";
    // "From:" comes back at each repeat, but the text has no line feed, so no label line can
    // follow any of them.
    EXPECT_TRUE(OutlookContextProvider::blockHeaders(blockMiss).empty());
}

// Histories in which a genuine header follows text that a pattern running across lines would
// join to it: every sender keeps its own message.
TEST(MailQuoteHeaders, HeadersNeverReachAcrossALineBreak) {
    const std::string samBlock = "From: Sam Roe <sam@example.com>\nSent: Monday, 6 May 2024 10:15\nTo: John Smith <john@company.com>\nSubject: Contract\n\n";
    // A signature's bare address, a blank line, then Sam's block.
    const std::string signature = "Sounds good.\n\nJohn Smith\nEmail: john@company.com\n\n" + samBlock + "Please send the contract.\n";
    // Joined across lines, John's signature could lend his name or address to the block that
    // follows. The one header has to carry Sam's name and Sam's address.
    EXPECT_EQ(quoteheadertest::found(OutlookContextProvider::blockHeaders(signature)),
              (std::vector<quoteheadertest::Found>{{"Sam Roe", "sam@example.com"}}));
    // John Smith is passed as the user. His signature stands above the first header, so it yields
    // no message, and the one message left must not be marked as his.
    const auto messages = OutlookContextProvider::parseThread(signature, std::string("John Smith"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].sender, "Sam Roe");
    EXPECT_FALSE(messages[0].fromUser);
    EXPECT_EQ(OutlookContextProvider::replySender(signature, std::string("John Smith")), "Sam Roe");

    // A line ending in a time, a blank line, then Sam's attribution.
    const std::string timeLine =
        "Great, see you on 3 May at 10:15 sharp\n\nOn 2 May 2024 at 09:00, Sam Roe <sam@example.com> wrote:\n> Shall we meet?";
    // The first line has a date and a time but no ending. If it could reach over the blank line,
    // the header would open at "3 May at 10:15" and swallow Sam's attribution up to "wrote:".
    EXPECT_EQ(quoteheadertest::found(MailContextProvider::appleQuoteHeaders(timeLine)),
              (std::vector<quoteheadertest::Found>{{"Sam Roe", "sam@example.com"}}));
    EXPECT_EQ(MailContextProvider::replySender(timeLine, std::string("Jane Doe")), "Sam Roe");
    const auto apple = MailContextProvider::parseThread(timeLine, std::string("Jane Doe"));
    ASSERT_EQ(apple.size(), 1u);
    EXPECT_EQ(apple[0].sender, "Sam Roe");
    // The line above Sam's attribution is the user's draft. The expected value is a filled
    // optional, so a missing answer would fail as well.
    EXPECT_EQ(MailContextProvider::instance().hasDraftAboveHistory(timeLine), std::optional<bool>(true));

    // An attribution may still wrap once.
    EXPECT_EQ(quoteheadertest::found(MailContextProvider::appleQuoteHeaders("On 2 May 2024 at 09:00, Sam Roe <sam@example.com>\nwrote:\nOld")),
              (std::vector<quoteheadertest::Found>{{"Sam Roe", "sam@example.com"}}));
}

// One long line without spaces among quoted headers: the scans stay linear in it, so the headers
// on other lines, and a header whose own line is long, are all found.
TEST(MailQuoteHeaders, LongLinesLoseNoHeader) {
    const std::string jane = "From: Jane Doe <jane@example.com>\nSent: Monday 10:15\nTo: Sam Roe\nSubject: Trip\n\n";
    const std::string sam = "From: Sam Roe <sam@example.com>\nSent: Sunday 09:00\nTo: Jane Doe\nSubject: Trip\n\n";
    const std::string janeLine = "On 3 May 2024 at 10:15, Jane Doe <jane@example.com> wrote:\n";
    const std::string samLine = "On 2 May 2024 at 09:00, Sam Roe <sam@example.com> wrote:\n";
    // The block pair and the attribution pair name the same two people, so one expected list
    // serves both scans.
    const std::vector<quoteheadertest::Found> both{{"Jane Doe", "jane@example.com"}, {"Sam Roe", "sam@example.com"}};
    // The second length is four times the first. Work that grows with the square of the line
    // length would be sixteen times as much there.
    for (const std::size_t length : {std::size_t{5'000}, std::size_t{20'000}}) {
        SCOPED_TRACE(length);
        // Each line comes close to a part of a header without completing one: an "@" with no
        // domain, a domain with a one-letter ending, dates and times with no closing colon. The
        // lambdas are called on the spot to build the repeated text.
        const struct {
            const char* name;
            std::string line;
        } lines[] = {
            {"a long link", "Note: https://example.com/" + std::string(length, 'a')},
            {"address characters up to an @ without a domain", "Note: " + std::string(length, 'a') + "@"},
            {"dotted address characters", "Note: " + [&] {
                 std::string run;
                 while (run.size() < length) run += "a.";
                 return run;
             }() + "@example.c"},
            {"blanks", "Note:" + std::string(length, ' ') + "x@"},
            {"dates and times without an ending", [&] {
                 std::string run;
                 while (run.size() < length) run += "3 May 2024 at 10.15 Jane said ";
                 return run;
             }()},
        };
        for (const auto& l : lines) {
            SCOPED_TRACE(l.name);
            const std::string blocks = "Reply\n\n" + jane + "See the note.\n" + l.line + "\n\n" + sam + "Old\n";
            // The long line stands between the two headers. A scan that gave up on it would return
            // Jane alone, so finding Sam shows that it went on.
            EXPECT_EQ(quoteheadertest::found(OutlookContextProvider::blockHeaders(blocks)), both);
            const std::string attributions = "Reply\n\n" + janeLine + "See the note.\n" + l.line + "\n\n" + samLine + "Old\n";
            EXPECT_EQ(quoteheadertest::found(MailContextProvider::appleQuoteHeaders(attributions)), both);
        }
        // The long line is the header's own: a name of that length before the address, a tail
        // of that length after it.
        const std::string longName(length, 'x');
        // The name has to come back whole, at 20,000 letters as well as at 5,000.
        EXPECT_EQ(quoteheadertest::found(OutlookContextProvider::blockHeaders("From: " + longName + " <sam@example.com>\nSent: 09:00\n")),
                  (std::vector<quoteheadertest::Found>{{longName, "sam@example.com"}}));
        // The address comes first and the long run follows it, so the name is empty but the block
        // is still found.
        EXPECT_EQ(quoteheadertest::found(OutlookContextProvider::blockHeaders("From: sam@example.com " + std::string(length, 'a') +
                                                                              "\nSent: 09:00\n")),
                  (std::vector<quoteheadertest::Found>{{"", "sam@example.com"}}));
        // The header ends at "wrote:", and the long run after it on the same line is message text
        // that must not hide it.
        EXPECT_EQ(quoteheadertest::found(
                      MailContextProvider::appleQuoteHeaders("On 2 May 2024 at 09:00, Sam Roe <sam@example.com> wrote: " + std::string(length, 'a'))),
                  (std::vector<quoteheadertest::Found>{{"Sam Roe", "sam@example.com"}}));
    }
}

// A history whose line ends were lost holds all its attributions on one line: each is found, in
// order, with its own sender and its exact range, as when each stands on a line of its own.
TEST(MailQuoteHeaders, ManyAttributionsOnOneLine) {
    // The same headers are written twice: in one string with blanks between header and message, in
    // the other with line feeds. Both have to give the same list.
    std::string line, lines;
    std::vector<std::string> headerTexts;
    std::vector<quoteheadertest::Found> expected;
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        // The remainders keep the day within 1 to 28 and the minute within 10 to 59, so each date
        // is valid and each time has two digits. For i = 60 the day is 1 + 4 = 5 and the minute 10
        // + 10 = 20, which gives "On 5 May 2024 at 10:20, Person 60".
        headerTexts.push_back("On " + std::to_string(1 + i % 28) + " May 2024 at 10:" + std::to_string(10 + i % 50) + ", Person " + n + " <person" + n +
                              "@example.com> wrote:");
        expected.push_back({"Person " + n, "person" + n + "@example.com"});
        line += headerTexts.back() + " Message " + n + " of the thread. ";
        lines += headerTexts.back() + "\nMessage " + n + " of the thread.\n";
    }
    const auto headers = MailContextProvider::appleQuoteHeaders(line);
    EXPECT_EQ(quoteheadertest::found(headers), expected);
    // The loop below indexes headerTexts by the position in headers, so the sizes have to agree
    // before it runs.
    ASSERT_EQ(headers.size(), headerTexts.size());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // Equal names would not show a range that is too long or too short. Comparing the text it
        // covers does, since each header has to stop before its " Message".
        EXPECT_EQ(headers[i].bytes.of(line), headerTexts[i]);
        EXPECT_EQ(headers[i].range.location, static_cast<std::int64_t>(headers[i].bytes.location));  // ASCII: units are bytes
    }
    EXPECT_EQ(quoteheadertest::found(MailContextProvider::appleQuoteHeaders(lines)), expected);
    // The second argument caps the number of headers, and the cap keeps the first ones in text
    // order.
    EXPECT_EQ(quoteheadertest::found(MailContextProvider::appleQuoteHeaders(line, 2)),
              (std::vector<quoteheadertest::Found>{expected[0], expected[1]}));
}

// An attribution that wraps ends on the next line; a header after it on that line is still found,
// from the end of the first, and so are the headers of a line that starts inside a header block.
TEST(MailQuoteHeaders, HeaderAfterOneThatWrapsOntoItsLine) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> headers;
    };
    // In the first case Zoë's header begins on the line where Sam's ends, so a scan that moved to
    // the next line after a match would miss it. In the second, "Déjà" lies between the two: it
    // has four characters but six bytes, so a resume point counted in the wrong unit would be off.
    // In the third, a lone time after "wrote:" must not become a header.
    const std::vector<Case> cases = {
        {"wrapped, then another on its line",
         "Reply\nOn 2 May 2024 at 09:00, Sam Roe <sam@example.com>\nwrote: On 1 May 2024 at 08:00, Zoë Lee <zoe@example.com> wrote:\nOld",
         {"On 2 May 2024 at 09:00, Sam Roe <sam@example.com>\nwrote:", "On 1 May 2024 at 08:00, Zoë Lee <zoe@example.com> wrote:"}},
        {"wrapped before a non-ASCII word",
         "On 2 May 2024 at 09:00, Sam Roe\n<sam@example.com> a écrit: Déjà. Am 1 May 2024 at 08:00, Ann <ann@example.com> schrieb:\nOld",
         {"On 2 May 2024 at 09:00, Sam Roe\n<sam@example.com> a écrit:", "Am 1 May 2024 at 08:00, Ann <ann@example.com> schrieb:"}},
        {"wrapped, nothing after it", "On 2 May 2024 at 09:00, Sam Roe <sam@example.com>\nwrote: thanks 10:15\nOld",
         {"On 2 May 2024 at 09:00, Sam Roe <sam@example.com>\nwrote:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto headers = MailContextProvider::appleQuoteHeaders(c.text);
        std::vector<std::string> texts;
        // Whole header texts are compared here instead of names, so the line feed inside a wrapped
        // header has to be part of its range.
        for (const auto& h : headers) texts.emplace_back(h.bytes.of(c.text));
        EXPECT_EQ(texts, c.headers);
    }
    const std::string blocks = "From: Jane <jane@example.com>\nSent: 10:15\nFrom: Sam <sam@example.com>\nSent: 09:00\nTo: Jane\n\n"
                               "From: Ann <ann@example.com>\nSent: 08:00\n";
    // Sam's From line directly follows Jane's label lines, so it counts as one of her block's
    // further lines and starts no header of its own. The blank line ends that block, and Ann's
    // From line opens the next.
    EXPECT_EQ(quoteheadertest::found(OutlookContextProvider::blockHeaders(blocks)),
              (std::vector<quoteheadertest::Found>{{"Jane", "jane@example.com"}, {"Ann", "ann@example.com"}}));
}

TEST(MailNameMatch, ShortNamesMatchOnlyWholeWords) {
    struct Case {
        const char* name;
        const char* entry;
        bool matches;
    };
    // Case is ignored and whole words are compared, in both directions: "Jane" matches "Jane Doe"
    // and "Jane Doe" matches "Jane". "Al" is not found inside "Natalie", and "J" matches "j" but
    // not "Jane". A hyphen ends a word, so "Ann" matches "Ann-Marie", while the digit in "Ann2"
    // belongs to the word. An empty name on either side matches nothing.
    const Case cases[] = {
        {"Al", "Alice", false},          {"Al", "Natalie", false},      {"Al", "Al Smith", true},    {"Jane", "Janet", false},
        {"Jane", "Jane Doe", true},      {"Jane", "Doe, Jane", true},   {"J", "Jane", false},        {"Jane Doe", "jane doe", true},
        {"Jane Doe", "Jane", true},      {"", "Jane", false},           {"Jane", "", false},         {"J", "j", true},
        {"Zoë", "Zoe\u0308 Martin", true},  // canonically equal
        {"Ann2", "Ann", false},          {"Ann", "Ann-Marie", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.entry);
        EXPECT_EQ(MailReaderSupport::namesMatch(c.name, c.entry), c.matches);
    }
}

TEST(MailNameMatch, AddressesMatchWithoutRegardToCase) {
    // No name is given for the user, so the address has to decide alone, with case ignored both
    // before and after the "@".
    EXPECT_TRUE(MailReaderSupport::identityMatches("Someone", std::string("JANE@example.com"), {}, std::string("jane@EXAMPLE.com")));
    // Two empty addresses are equal as strings but do not prove an identity. Without this rule,
    // any sender with an empty address could be taken for the user.
    EXPECT_FALSE(MailReaderSupport::identityMatches("Someone", std::string(""), {}, std::string("")));
    // One match in the list of names is enough. "Al" is a word of its own in "Natalie Al", but in
    // "Natalie" on the next line it is just a few letters inside a word.
    EXPECT_TRUE(MailReaderSupport::identityMatches("Natalie Al", std::nullopt, {"Bob", "Al"}, std::nullopt));
    EXPECT_FALSE(MailReaderSupport::identityMatches("Natalie", std::nullopt, {"Al"}, std::nullopt));
}

TEST(MailReaderText, WhitespaceAndCollapse) {
    // The zero-width space is removed without a trace, and the no-break and thin spaces become
    // plain ones. The line feed and the tab stay, so the line structure survives.
    EXPECT_EQ(MailReaderSupport::normalizeWhitespace("Ja\u200Bne\u00A0Doe\u2009x\n\ty"), "Jane Doe x\n\ty");
    // Here line ends go too: each run of spaces and line ends, the Unicode separators included,
    // becomes one space, and the ends are trimmed.
    EXPECT_EQ(MailReaderSupport::collapse("  one\n\n two\u2028three\u00A0four\u2029\r\x0B\x0C\u0085five "), "one two three four five");
    // A tab is neither a space nor a line end: it stays inside the word it touches.
    EXPECT_EQ(MailReaderSupport::collapse(" one\ttwo \t three\t"), "one\ttwo \t three\t");
    // Without a name, the part of the address before its "@" is shown, after the leading "@" signs
    // are dropped. With neither name nor address the result is "Unknown".
    EXPECT_EQ(MailReaderSupport::displayName("", std::string("@@jane@example.com")), "jane");
    EXPECT_EQ(MailReaderSupport::displayName("", std::nullopt), "Unknown");
    // The second argument is a set of characters, not a text to find. Its members are taken off
    // both ends in whatever order they come, and the char32_t literal makes the dash a single
    // element of that set.
    EXPECT_EQ(MailReaderSupport::trimmedOf("\u2014 \"Jane\" <", U" \"<\u2014"), "Jane");
}

}  // namespace mail_quote_header_tests
