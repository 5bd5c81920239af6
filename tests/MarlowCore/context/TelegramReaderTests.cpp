// The Telegram reader's pure steps: line classifiers, message assembly, the header's counts and
// names, the reply banner, Qt rows, raw text, and the replay of recorded rows.
#include <gtest/gtest.h>

#include "MarlowCore/context/TelegramContextProvider.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/testing/LogCapture.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace telegram_reader_tests {
using namespace marlow::context;
using TG = TelegramContextProvider;

namespace telegramreadertest {

using Line = TG::OCRLine;

// One row of a classifier table: a text and the answer expected for it.
struct Verdict {
    const char* text;
    bool expected;
};

// Takes a plain function pointer, so a classifier that needs a further argument has to be wrapped
// in a lambda without captures. A failure prints the classifier's name and the text, since the
// loop hides which row it was.
void expectVerdicts(const char* name, bool (*classify)(std::string_view), std::initializer_list<Verdict> rows) {
    for (const auto& row : rows) EXPECT_EQ(classify(row.text), row.expected) << name << ": '" << row.text << "'";
}

TEST(TelegramClassifiers, Timestamps) {
    // A time may carry check marks, a symbol, an edited label or a couple of stray characters,
    // which recognition tends to leave around it. Longer text after the time makes the line a
    // message, as in "12:41 meeting room". The separator is required, so "1241" is no time, and
    // neither is "Edited" without one.
    expectVerdicts("isTimestamp", &TG::isTimestamp,
                   {{"12:41", true},       {"12.41", true},          {"9:05 PM", true},     {"午後 3:15", true},   {"✓✓ 12:41", true},
                    {"€ 12:41", true},     {"12:41 ✓✓", true},       {"12:41 dl", true},    {"edited 12:41", true}, {"EDITED 12:41", true},
                    {"bearbeitet 9:05", true}, {"★ 12:41", true},    {"12:41 meeting room", false}, {"Edited", false}, {"1241", false},
                    // The Turkish capital dotted İ is a letter like any other after a time.
                    {"12:41 İÖ", true}});
}

TEST(TelegramClassifiers, ServiceLines) {
    // The lambda fixes the locale to en_US. "Alice pinned" with nothing after it is not a service
    // line, so an ordinary message that ends this way is not lost.
    expectVerdicts("isSystemMessage", [](std::string_view t) { return TG::isSystemMessage(t, "en_US"); },
                   {{"Alice joined the group", true},
                    {"ALICE JOINED THE GROUP", true},
                    {"Bob changed the group photo", true},
                    {"Bob changed group name", true},
                    {"Alice pinned \"Lunch\"", true},
                    {"Alice pinned", false},
                    {"Hello there", false}});
    // Case is ignored in the user's locale: in Turkish the capital I is the dotless ı.
    EXPECT_TRUE(TG::isSystemMessage("ALİ TELEGRAM'A KATILDI", "tr_TR"));
    EXPECT_FALSE(TG::isSystemMessage("ALİ TELEGRAM'A KATILDI", "en_US"));
}

TEST(TelegramClassifiers, DateSeparators) {
    // The whole line must be a date: "March 12 meeting" is a message. Month names match in any
    // case, but "today" in lower case is refused, as it could well be a one-word message.
    expectVerdicts("isDateSeparator", &TG::isDateSeparator,
                   {{"Today", true},         {"12 March 2024", true}, {"March 12", true},   {"12/03/2024", true},
                    {"2024-03-12", true},    {"12 March", true},      {"MARCH", true},      {"march 12", true},
                    {"March 12 meeting", false}, {"today", false},    {"Ieri", true},       {"Hello", false},
                    // Comparisons ignore case by Unicode folding: "ŞUBAT" is "Şubat", but the dotted
                    // capital İ folds to "i" with a dot above, which "Nisan" does not have.
                    {"12 ŞUBAT", true},      {"NİSAN", false}, {"Nisan", true}});
}

TEST(TelegramClassifiers, Noise) {
    // Besides counts and presence lines, clipped remains such as "nned message" and "mbers" count
    // as noise, because a capture can cut off the start of a label. Bare numbers go too, while a
    // short word like "ok" must survive as a message. The last row shows that a presence word
    // opening a long sentence does not make it noise.
    expectVerdicts("isNoise", &TG::isNoise,
                   {{"1,234 members", true}, {"1.2K subscribers", true}, {"3 online", true}, {"last seen recently", true},
                    {"typing…", true}, {"•••", true}, {"Hello", false}, {"X (formerly Twitter) post", true}, {"nned message", true},
                    {"mbers", true}, {"42", true}, {"ok", false}, {"ONLINE", true},
                    // The dotted capital İ folds with a dot above: "SON GÖRÜLME" is presence, "İN LINEA" is not.
                    {"SON GÖRÜLME yakın zamanda", true}, {"İN LINEA", false},
                    {"online but this line is far too long to be a presence", false}});
}

TEST(TelegramClassifiers, ReactionPillsAndMetadata) {
    // A pill is emoji with an optional count, or a count alone; any word makes it a message, and
    // so does a very long run of emoji. The family emoji consists of several code points held
    // together by joiners and has to count as emoji all the same. "İ" must not be mistaken for a
    // symbol just because it lies outside ASCII.
    expectVerdicts("isReactionPill", &TG::isReactionPill,
                   {{"👍 3", true}, {"❤️", true}, {"🔥🔥 12", true}, {"3", true}, {"👍 nice", false}, {"", false},
                    {"👍👍👍👍👍👍👍👍👍👍👍👍👍👍👍👍👍👍👍👍👍👍👍👍👍", false}, {"👨‍👩‍👧 2", true}, {"İ", false}});
    // The line must be metadata from start to end: "1.2K 14:05" is a view count and a time, while
    // "Hello 12:41" still holds a word and has to be kept for the message.
    expectVerdicts("isMessageMetadataOnly", &TG::isMessageMetadataOnly,
                   {{"1.2K 14:05", true}, {"o 345", true}, {"➤", true}, {"-A", true}, {"Hello 12:41", false}, {"İ 345", false}});
    EXPECT_EQ(TG::stripTrailingMessageMetadata("Hello 12:41"), "Hello");
    // Stripping repeats from the end: first "12:41" goes, then "1.2K", then the stray "o", and
    // "Hello" is left with its outer spaces trimmed.
    EXPECT_EQ(TG::stripTrailingMessageMetadata("  Hello o 1.2K 12:41"), "Hello");
    EXPECT_EQ(TG::stripTrailingMessageMetadata("Hello ✓✓ 12:41 ✓✓"), "Hello");
    EXPECT_EQ(TG::stripTrailingMessageMetadata("Hello 9.05 PM dl"), "Hello");
    EXPECT_EQ(TG::stripTrailingMessageMetadata("İyi geceler 23:10"), "İyi geceler");
    // The time is in the middle of the sentence, so it is content and nothing is cut.
    EXPECT_EQ(TG::stripTrailingMessageMetadata("Meet at 12:41 today"), "Meet at 12:41 today");
}

TEST(TelegramClassifiers, PinnedBannerLabels) {
    // The label must open the line and may be followed by a number. With a name before it the line
    // is a service message, which is handled elsewhere. The Turkish capitals fail for the reason
    // given above: İ does not fold to a plain i.
    expectVerdicts("isPinnedBannerLabel", &TG::isPinnedBannerLabel,
                   {{"Pinned message", true}, {"Pinned message #2", true}, {"PINNED MESSAGE", true}, {"Alice Smith pinned message", false},
                    {"SABİTLENEN MESAJ", false}, {"Sabitlenen mesaj", true}});
}

TEST(TelegramAssembly, NamesAndLabels) {
    struct Case {
        const char* a;
        const char* b;
        bool match;
    };
    // Recognition can cut or misread a name, so matching is loose: case and final punctuation are
    // ignored, and one name may contain the other. Very short names are refused even when equal,
    // as with "Bob". The two Kowalskas share a long ending and match, while "Maria Ivanova" and
    // "M. Ivanova" share just seven letters and do not.
    for (const auto& c : std::initializer_list<Case>{{"Alice Smith", "alice smith.", true},
                                                     {"Bob", "Bob", false},
                                                     {"Alexandra Kowalska", "Olga Kowalska", true},
                                                     {"Maria Ivanova", "M. Ivanova", false},
                                                     {"Team Chat", "The Team Chat group", true},
                                                     {"İlker Yıldız", "ilker yıldız", true}}) {
        EXPECT_EQ(TG::namesMatch(c.a, c.b), c.match) << c.a << " / " << c.b;
    }
    // The names are compared without spaces and in lower case. The shared ending is "akowalska":
    // the eight letters of the surname plus the last letter of both first names, which makes nine.
    EXPECT_EQ(TG::commonSuffixLength("alexandrakowalska", "olgakowalska"), 9u);
    EXPECT_EQ(TG::cleanSenderLabel("Jane Doe admin"), "Jane Doe");
    EXPECT_EQ(TG::cleanSenderLabel("Jane Doe ★ "), "Jane Doe");
    // A label that is nothing but a badge word is kept, since removing it would leave an empty
    // sender.
    EXPECT_EQ(TG::cleanSenderLabel("admin"), "admin");
    // The capital İ keeps this badge from matching its lower-case form, so the name stays whole;
    // the next line shows the form that is cut.
    EXPECT_EQ(TG::strippingSenderBadge("Ayşe Kaya YÖNETİCİ"), "Ayşe Kaya YÖNETİCİ");
    EXPECT_EQ(TG::strippingSenderBadge("Ayşe Kaya yönetici"), "Ayşe Kaya");

    // A sender line looks like a name: up to three words here, starting with a capital and not
    // reading as a sentence. "Dr." shows that a final full stop alone does not rule a name out,
    // while "Meeting at 5 today." must not start a new message.
    for (const auto& v : std::initializer_list<Verdict>{{"Meeting at 5 today.", false},
                                                        {"Alice", true},
                                                        {"Alice Smith", true},
                                                        {"alice smith", false},
                                                        {"Ann B. Cole", true},
                                                        {"Is it ok?", false},
                                                        {"Dr.", true},
                                                        {"dr.", false},
                                                        {"One Two Three Four", false},
                                                        {"Ops | Team", true},
                                                        {"İlker Yıldız", true}}) {
        EXPECT_EQ(TG::isLikelyGroupSenderName(v.text), v.expected) << v.text;
    }
    // Digits are allowed in a name, but a time or a member count at the start of the line is not a
    // name.
    for (const auto& v : std::initializer_list<Verdict>{{"Agent 007", true}, {"12:41 Bob", false}, {"午後 3:15", false}, {"1,234 members", false}}) {
        EXPECT_EQ(TG::isSenderWithDigits(v.text), v.expected) << v.text;
    }
}

// Calls the assembly with the Qt client's rules unless native is set, so tests that leave out the
// last argument do not get the native client's indentation split.
std::string render(const std::vector<Line>& lines, std::optional<std::string> chatName, bool group, bool native = false) {
    return TG::formatOCRForTesting(lines, chatName, group, native);
}

TEST(TelegramAssembly, FragmentsJoinIntoVisualLines) {
    // A (0.05–0.25) and B (0.27–0.32) are 0.02 apart and join; C starts 0.13 further on.
    const std::vector<Line> lines = {{"Good", 0.05, 0.20, 100}, {"morning", 0.27, 0.05, 104}, {"Fine", 0.45, 0.10, 102}};
    EXPECT_EQ(render(lines, std::nullopt, true), "SENDER|MESSAGE\nOther|Good morning\n[USER]|Fine");
    // Within 10 pixels fragments are one row, ordered by x and joined; 11 pixels apart they are
    // two rows in recognition order.
    EXPECT_EQ(render({{"all so much", 0.27, 0.05, 104}, {"thank you", 0.05, 0.2, 100}}, std::nullopt, true),
              "SENDER|MESSAGE\nOther|thank you all so much");
    // One more pixel than allowed and x no longer orders the pieces: both lines still form one
    // message, but in the order they were given, which reverses the sentence.
    EXPECT_EQ(render({{"all so much", 0.27, 0.05, 111}, {"thank you", 0.05, 0.2, 100}}, std::nullopt, true),
              "SENDER|MESSAGE\nOther|all so much thank you");
    // A recognised text with line breaks is one line per part, 18 pixels apart.
    const std::vector<Line> multi = {{"Are you there?\n\nI am waiting", 0.05, 0.4, 100}, {"12:41", 0.3, 0.05, 136}};
    // The time at 0.3 closes the message and is not part of it. The empty part between the two
    // line breaks adds nothing to the text.
    EXPECT_EQ(render(multi, "Bob", false), "SENDER|MESSAGE\nBob|Are you there? I am waiting");
}

TEST(TelegramAssembly, SidesSendersAndChrome) {
    // One assembly case. The flag group selects the limit from which a line belongs to the user,
    // and native selects the native client's extra rules. The chat name is used where no sender
    // line was found.
    struct Case {
        const char* name;
        std::vector<Line> lines;
        std::optional<std::string> chatName;
        bool group;
        bool native;
        std::string expected;
    };
    // The cases mostly come in pairs that differ in one value. The line at 0.18 goes to the user
    // in a one-to-one chat, but joins the partner's message in a group. A continuation 50 pixels
    // below (120 to 170) is joined, while 60 pixels (120 to 180) start a new message. The indented
    // line at 0.12 is still on the partner's side, being under 0.18; its offset of 0.07 splits the
    // message in the native client alone. In the last case a drawn "[USER]" is kept as content, so
    // text on screen cannot claim the user's side.
    const std::vector<Case> cases = {
        {"a line at 0.18 is the user's in a one-to-one chat",
         {{"Hello there", 0.05, 0.3, 100}, {"Hi, how are you?", 0.18, 0.3, 200}},
         std::nullopt, false, false, "SENDER|MESSAGE\nOther|Hello there\n[USER]|Hi, how are you?"},
        {"a group needs 0.35",
         {{"Hello there", 0.05, 0.3, 100}, {"Hi, how are you?", 0.18, 0.3, 200}},
         std::nullopt, true, false, "SENDER|MESSAGE\nOther|Hello there Hi, how are you?"},
        {"times and view counts end messages, reactions are dropped",
         {{"First message here", 0.05, 0.4, 100}, {"12:41", 0.3, 0.05, 120}, {"👍 3", 0.05, 0.05, 130},
          {"Second message here", 0.05, 0.4, 160}, {"1.2K 14:05", 0.3, 0.1, 180}, {"Third one", 0.05, 0.2, 220}},
         std::nullopt, false, false, "SENDER|MESSAGE\nOther|First message here\nOther|Second message here\nOther|Third one"},
        {"a group sender line names the message",
         {{"Alice", 0.05, 0.1, 100}, {"Hello", 0.05, 0.1, 120}, {"12:41", 0.2, 0.05, 140}},
         std::nullopt, true, false, "SENDER|MESSAGE\nAlice|Hello"},
        {"a user-side line close below a named other message continues it",
         {{"Alice", 0.05, 0.1, 100}, {"Hello everyone here", 0.05, 0.3, 120}, {"and more words", 0.4, 0.3, 170}},
         std::nullopt, true, false, "SENDER|MESSAGE\nAlice|Hello everyone here and more words"},
        {"60 pixels or more below, it starts the user's message",
         {{"Alice", 0.05, 0.1, 100}, {"Hello everyone here", 0.05, 0.3, 120}, {"and more words", 0.4, 0.3, 180}},
         std::nullopt, true, false, "SENDER|MESSAGE\nAlice|Hello everyone here\n[USER]|and more words"},
        {"the native client splits an indented other-side line in one-to-one chats",
         {{"Where are you now", 0.05, 0.3, 100}, {"Still at home sadly", 0.12, 0.3, 130}},
         std::nullopt, false, true, "SENDER|MESSAGE\nOther|Where are you now\nOther|Still at home sadly"},
        {"the Qt client does not",
         {{"Where are you now", 0.05, 0.3, 100}, {"Still at home sadly", 0.12, 0.3, 130}},
         std::nullopt, false, false, "SENDER|MESSAGE\nOther|Where are you now Still at home sadly"},
        {"a pinned service line drops the preview after it",
         {{"Alice pinned message", 0.2, 0.4, 100}, {"The pinned text itself", 0.05, 0.3, 130}, {"A real message", 0.05, 0.3, 170}},
         std::nullopt, false, false, "SENDER|MESSAGE\nOther|A real message"},
        {"the chat name stands in for an unnamed partner",
         {{"See you soon", 0.05, 0.3, 100}}, "Bob Stone", false, false, "SENDER|MESSAGE\nBob Stone|See you soon"},
        {"badges are skipped and cleaned off names",
         {{"admin", 0.3, 0.05, 70}, {"Jane Doe admin", 0.05, 0.2, 100}, {"Morning all", 0.05, 0.2, 120}},
         std::nullopt, true, false, "SENDER|MESSAGE\nJane Doe|Morning all"},
        {"date separators and member counts end messages",
         {{"See you before lunch", 0.05, 0.3, 100}, {"Today", 0.4, 0.1, 130}, {"See you after lunch", 0.05, 0.3, 160}},
         std::nullopt, false, false, "SENDER|MESSAGE\nOther|See you before lunch\nOther|See you after lunch"},
        {"a sender name shown as [USER] stays a name",
         {{"[USER]", 0.05, 0.1, 100}, {"Trust me", 0.05, 0.2, 120}}, std::nullopt, true, false, "SENDER|MESSAGE\nOther|[USER] Trust me"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.lines, c.chatName, c.group, c.native), c.expected) << c.name;
    // No lines give an empty string, not a transcript that consists of the header.
    EXPECT_EQ(render({}, std::nullopt, false), "");
}

TEST(TelegramHeader, CountsAndGroups) {
    struct Count {
        const char* text;
        std::optional<std::int64_t> count;
    };
    // Grouping commas and spaces are removed before reading, so "1 2 members" is 12. An
    // abbreviated count returns the size of its suffix rather than the product: "12.5K" gives 1000
    // and "3.1M" gives 1000000, which is enough to tell a group. With several counts the one
    // before the member word is taken, 45 and not 3. Digits of other scripts are accepted.
    for (const auto& c : std::initializer_list<Count>{{"1,234 members", 1234},
                                                      {"12.5K subscribers", 1000},
                                                      {"3.1M subscribers", 1000000},
                                                      {"2 members", 2},
                                                      {"Team · 45 MEMBERS, 3 online", 45},
                                                      {"12 üye", 12},
                                                      {"12 ÜYE", 12},
                                                      {"١٢ members", 12},
                                                      {"1 2 members", 12},
                                                      // Only a digit that starts a word starts a count.
                                                      {"a1 2 members", 2},
                                                      {"online", std::nullopt}}) {
        EXPECT_EQ(TG::telegramCountBeforeStatusWord(c.text), c.count) << c.text;
    }
    // Long header lines: a status line inside one is still found; a long run of counts that never
    // reaches a status word is none.
    std::string filler;
    while (filler.size() < 20'000) filler += "1 ";
    // The filler is a run of ten thousand single digits. Here it follows the real count, so the
    // search must stop at the first count that reaches a status word.
    EXPECT_EQ(TG::telegramCountBeforeStatusWord("Hiking Club, 1,234 members, 56 online, " + filler), 1234);
    // The "x" ends the run of digits. Without it, the spaces would let the filler and the real
    // count read as one long number.
    EXPECT_EQ(TG::telegramCountBeforeStatusWord(filler + "x 1,234 members"), 1234);
    EXPECT_TRUE(TG::isGroupOrChannelHeaderText(filler + "x 1,234 members"));
    // Plenty of digits but no status word: this is neither a group header nor a count.
    EXPECT_FALSE(TG::isGroupOrChannelHeaderText(filler));
    EXPECT_EQ(TG::telegramCountBeforeStatusWord(filler), std::nullopt);
    EXPECT_TRUE(TG::isGroupOrChannelHeaderText("  1,234 members "));
    // The count of two is read correctly, as the table shows, but two members are not enough to
    // call the chat a group.
    EXPECT_FALSE(TG::isGroupOrChannelHeaderText("2 members"));
    EXPECT_EQ(TG::leadingTelegramCount("(12) Team"), 12);
    EXPECT_EQ(TG::leadingTelegramCount("Team"), std::nullopt);

    const std::string isolated = "Team \u2068Team Chat\u2069 - Telegram";
    // The title wraps the chat name in the directional isolates U+2068 and U+2069. Text outside
    // them, even when it resembles the name, is ignored.
    EXPECT_EQ(TG::extractChatNameFromTitle(isolated), "Team Chat");
    // With the closing mark before the opening one there is no enclosed name, and the lookup must
    // give nothing instead of an invalid range.
    EXPECT_EQ(TG::extractChatNameFromTitle("\u2069Team Chat\u2068"), std::nullopt);
    EXPECT_EQ(TG::extractChatNameFromTitle(std::nullopt), std::nullopt);
    // A number in front of the name in the title is enough for the decision: 12 makes a group and
    // 2 does not, even with no header text.
    EXPECT_TRUE(TG::isGroupOrChannel("(12) \u2068Team\u2069", std::nullopt));
    EXPECT_FALSE(TG::isGroupOrChannel("(2) \u2068Team\u2069", std::nullopt));
    // Without a number in the title the header text decides. If neither source says anything the
    // answer is no group.
    EXPECT_TRUE(TG::isGroupOrChannel("Weekend", "1,234 members"));
    EXPECT_FALSE(TG::isGroupOrChannel("Weekend", "last seen recently"));
    EXPECT_FALSE(TG::isGroupOrChannel(std::nullopt, std::nullopt));

    EXPECT_EQ(TG::extractChatNameFromHeaderText("Hiking Club | 1,234 members"), "Hiking Club");
    // The parts between the bars are tried from the left: "online", "Bo" and "42" are passed over,
    // and the first part that is usable as a name wins.
    EXPECT_EQ(TG::extractChatNameFromHeaderText("online | Bo | 42 | Alice Stone"), "Alice Stone");
    EXPECT_EQ(TG::extractChatNameFromHeaderText("last seen recently"), std::nullopt);
    EXPECT_EQ(TG::extractChatNameFromHeaderText(std::nullopt), std::nullopt);
}

TEST(TelegramHeader, WindowLookups) {
    using testsupport::AXNode;
    using platform::Rect;
    // The lookups take their limits from this frame. Its top at 900 sets the lower edge of the
    // header band, and its left edge at 400 sets where the chat pane begins.
    const Rect compose = Rect::make(400, 900, 600, 40);
    // Every window built here has the title "Trips" without a number, so the title cannot make the
    // chat a group and the children decide.
    const auto window = [](std::vector<AXNode> children) {
        return veilo::RecordedAXElement::make(AXNode("AXWindow").title("\u2068Trips\u2069").frame(0, 0, 1200, 1000).children(std::move(children)).build());
    };
    // The band reaches to 0.35 of the compose field's top (315); the walk goes four levels deep.
    const auto accepted = window({AXNode("AXGroup").frame(400, 100, 600, 40).children(
        {AXNode("AXStaticText").value("Trips").frame(420, 100, 200, 20), AXNode("AXStaticText").description(" 1,234 members ").frame(420, 110, 200, 20)})});
    // The status is in a description one level down and is returned trimmed. The title text beside
    // it holds no count and is skipped.
    EXPECT_EQ(TG::headerStatusText(accepted, compose), "1,234 members");
    // At 390 the text is below the band's limit of 315, so it may be a message that mentions
    // members and is not trusted as a status.
    EXPECT_EQ(TG::headerStatusText(window({AXNode("AXStaticText").value("1,234 members").frame(420, 390, 200, 20)}), compose), std::nullopt);
    EXPECT_EQ(TG::headerStatusText(window({AXNode("AXStaticText").value("2 members").frame(420, 110, 200, 20)}), compose), std::nullopt);
    // Left of the compose field by more than 160 points: another pane.
    EXPECT_EQ(TG::headerStatusText(window({AXNode("AXStaticText").value("1,234 members").frame(0, 110, 200, 20)}), compose), std::nullopt);
    // The reader reaches the same verdict from the window alone; no focused element is needed.
    EXPECT_EQ(TG::instance().isGroupChat(accepted, nullptr, compose), true);

    // The button ends at 30 + 30 = 60, and 5 points of margin give 65.
    EXPECT_EQ(TG::findHeaderBottom(window({AXNode("AXMenuButton").frame(600, 30, 200, 30)}), compose), 65);
    // Neither element sets the header's bottom: the button lies in the pane left of the compose
    // field, and the other element is a group, not a button. Zero means that no header was found.
    EXPECT_EQ(TG::findHeaderBottom(window({AXNode("AXButton").frame(0, 30, 200, 30), AXNode("AXGroup").frame(600, 30, 200, 80)}), compose), 0);

    // A forum topic counts as a group without any member count. Both the row's identifier and the
    // "Topic: " title are needed: the last check has the title on another identifier and fails.
    const auto topic = window({AXNode("AXGroup").children({AXNode("AXStaticText").identifier("Dialogs::Row").title("Topic: Trips")})});
    EXPECT_TRUE(TG::isQtForumTopicPane(topic));
    EXPECT_EQ(TG::instance().isGroupChat(topic, nullptr, compose), true);
    EXPECT_FALSE(TG::isQtForumTopicPane(window({AXNode("AXStaticText").identifier("Chat").title("Topic: Trips")})));
}

TEST(TelegramCapture, RecordedWindowsAreNeverCaptured) {
    platform::testkit::ScopedLogCapture log;
    // Development logging is process-wide state. It has to be on for the log checks and is
    // switched off again at the end, so that later tests do not inherit it.
    platform::Log::setDevelopmentEnvironment(true);
    using testsupport::AXNode;
    // Without a window frame the message area starts at 0.15 + 0.08 of the compose field's top.
    const auto frameless = veilo::RecordedAXElement::make(AXNode("AXWindow").build());
    // An element from a recording has no window number, so the reader gives up with an empty
    // result instead of capturing whatever is on the screen.
    EXPECT_EQ(TG::instance().extractContext(frameless, nullptr, platform::Rect::make(300, 800, 600, 40)), "");
    // The header's bottom is 0.23 * 800 = 184, and the area runs from there to the field's top:
    // 800 - 184 = 616. With no window frame, its left edge and width are those of the compose
    // field.
    EXPECT_TRUE(log.contains("telegram capture: window=nil input=300,800 600x40 headerBottom=184 rect=300,184 600x616"));
    EXPECT_TRUE(log.contains("telegram capture decision: title=nil header=nil groupOrChannel=false sidebarGap=0 leftBuffer=60"));
    EXPECT_TRUE(log.contains("telegram extractContext: no CGWindowID, refusing on-screen OCR fallback"));
    platform::Log::setDevelopmentEnvironment(false);
}

TEST(TelegramCapture, RectanglesAndRowLog) {
    using platform::Rect;
    const Rect window = Rect::make(0, 25, 1200, 800);
    // The left edge is 60 points before the field, 380 - 60 = 320, which takes in bubbles that
    // start left of it. The width reaches the window's right edge, 1200 - 320 = 880, and the
    // height ends at the field's top, 760 - 80 = 680.
    EXPECT_EQ(TG::chatCaptureRect(window, Rect::make(380, 760, 800, 40), 80), Rect::make(320, 80, 880, 680));
    // With the field just 100 points from the window's left edge there is no wide sidebar to leave
    // out, and the area takes the full window width.
    EXPECT_EQ(TG::chatCaptureRect(window, Rect::make(100, 760, 800, 40), 80), Rect::make(0, 80, 1200, 680));
    EXPECT_EQ(TG::chatCaptureRect(std::nullopt, Rect::make(300, 760, 800, 40), 80), Rect::make(300, 80, 800, 680));
    // The widened area reaches further left, to 95 instead of 320, and keeps the top, the bottom
    // and the right edge at 1200.
    EXPECT_EQ(TG::widenedChatCaptureRect(window, Rect::make(380, 760, 800, 40), 80), Rect::make(95, 80, 1105, 680));
    // The normal area already starts at the window's left edge here, so there is nothing to widen,
    // and the caller learns this from the empty optional.
    EXPECT_EQ(TG::widenedChatCaptureRect(window, Rect::make(100, 760, 800, 40), 80), std::nullopt);
    // The limit of 0.18 is inclusive. The second argument, 0 or 1, changes neither result.
    EXPECT_TRUE(TG::lineHugsRight(0.18, 0));
    EXPECT_FALSE(TG::lineHugsRight(0.179, 1));

    // Quotes, line breaks and backslashes must be escaped for the row to be valid JSON that can be
    // replayed. The raw string means that "\n" in the expected text is a backslash and a letter,
    // not a line break.
    EXPECT_EQ(TG::recordedRowJSON({"He said \"hi\"\nC:\\path", 0.05, 0.1, 40}),
              R"({ "text": "He said \"hi\"\nC:\\path", "xNorm": 0.05, "wNorm": 0.1, "yPixel": 40 })");
    // Fractions are written with enough digits to read back as the same double, because side and
    // gap decisions compare them with fixed limits. Whole numbers such as 40 get no decimal point.
    EXPECT_EQ(TG::recordedRowJSON({"x", 0.1 + 0.2, 1.0 / 3.0, 12.5}),
              R"({ "text": "x", "xNorm": 0.30000000000000004, "wNorm": 0.3333333333333333, "yPixel": 12.5 })");
}

TEST(TelegramReplyBanner, LiftsTheQuotedMessage) {
    // The message that the banners quote. It is long enough to be a target, unlike "Lunch soon" in
    // the last case.
    const std::string alice = "Alice|Are we still meeting tomorrow at noon?";
    struct Case {
        const char* name;
        std::string transcript;
        bool native;
        std::string expected;
    };
    // A banner is removed from the transcript and replaced by a REPLY_TARGET line with the full
    // text of the quoted message, even where the banner shows a cut-off version such as "Are we
    // still meeting tomo". The native client can also find a banner by its label, spread over one
    // or two lines, and removes both. For the Qt client the last line alone is compared, so the
    // label line before it stays. A transcript without the header, or with one message only, is
    // returned unchanged.
    const std::vector<Case> cases = {
        {"one message line is left alone", "SENDER|MESSAGE\n" + alice, true, "SENDER|MESSAGE\n" + alice},
        {"no transcript", "Alice|x\nBob|y\nCarl|z", true, "Alice|x\nBob|y\nCarl|z"},
        {"native banner quoting the head",
         "SENDER|MESSAGE\n" + alice + "\n[USER]|Yes\nOther|Reply to Alice Are we still meeting tomorrow", true,
         "SENDER|MESSAGE\n" + alice + "\n[USER]|Yes\nREPLY_TARGET|Are we still meeting tomorrow at noon?"},
        {"native banner over two lines",
         "SENDER|MESSAGE\n" + alice + "\n[USER]|Yes\nOther|Reply to Alice\nOther|Are we still meeting tomo", true,
         "SENDER|MESSAGE\n" + alice + "\n[USER]|Yes\nREPLY_TARGET|Are we still meeting tomorrow at noon?"},
        {"the Qt client has no labelled banner search, and the label line is too short for the last-line rule",
         "SENDER|MESSAGE\n" + alice + "\n[USER]|Yes\nOther|Reply to Alice\nOther|Are we still meeting tomo", false,
         "SENDER|MESSAGE\n" + alice + "\n[USER]|Yes\nOther|Reply to Alice\nREPLY_TARGET|Are we still meeting tomorrow at noon?"},
        {"last-line banner with an ellipsis",
         "SENDER|MESSAGE\n" + alice + "\n[USER]|Sure thing\nOther|Alice Are we still meeting tomorrow…", false,
         "SENDER|MESSAGE\n" + alice + "\n[USER]|Sure thing\nREPLY_TARGET|Are we still meeting tomorrow at noon?"},
        {"a short last line changes nothing", "SENDER|MESSAGE\n" + alice + "\n[USER]|Yes\nOther|Alice Are…", false,
         "SENDER|MESSAGE\n" + alice + "\n[USER]|Yes\nOther|Alice Are…"},
        {"the author's name line is never the target",
         "SENDER|MESSAGE\nOther|Alexandra Kowalska\n" + alice + "\nOther|Reply to Alexandra Kowalska Are we still meeting", true,
         "SENDER|MESSAGE\nOther|Alexandra Kowalska\n" + alice + "\nREPLY_TARGET|Are we still meeting tomorrow at noon?"},
        {"short messages are never targets", "SENDER|MESSAGE\nAlice|Lunch soon\n[USER]|Yes\nOther|Reply to Alice Lunch soon", true,
         "SENDER|MESSAGE\nAlice|Lunch soon\n[USER]|Yes\nOther|Reply to Alice Lunch soon"},
    };
    for (const auto& c : cases) EXPECT_EQ(TG::liftReplyBanner(c.transcript, c.native), c.expected) << c.name;
    // The prefix is returned with its trailing space, so cutting it off leaves the author's name
    // directly. "Reply" alone is no label.
    EXPECT_EQ(TG::replyLabelPrefix("Antwort auf Bob"), "Antwort auf ");
    EXPECT_EQ(TG::replyLabelPrefix("Reply"), std::nullopt);
}

TEST(TelegramQtRows, RowsBecomeMessages) {
    // One row of the Qt message list. The text holds the row's lines, and the cells name the kinds
    // of column present, which decide how those lines are read. An empty expectation means the row
    // gives no message.
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> cells;
        std::optional<std::string> chatName;
        std::optional<std::string> expected;  // "sender|content"
    };
    // The last line is taken off as the time, and a Reactions cell takes off one more. "Seen" and
    // "Me" are a state and the user only when there is no Sender cell; with one, they are ordinary
    // names. A reply quote is removed when it names the chat and otherwise stays in the content:
    // with the chat "Zed", "quoted words" is kept, so the media line "Voice" has moved one place
    // down and must still be found and dropped.
    const std::vector<Case> cases = {
        {"sender, text, time", "Alice\nHello\n12:41", {"Sender", "Text", "Time"}, std::nullopt, "Alice|Hello"},
        {"outbound state before the user's row", "Seen\nMe\nHi there\n12:41", {"Text", "Time"}, std::nullopt, "[USER]|Hi there"},
        {"a Sender cell keeps Seen as a name", "Seen\nHi there\n12:41", {"Sender", "Text", "Time"}, std::nullopt, "Seen|Hi there"},
        {"a Sender cell keeps Me as a name", "Me\nHi there\n12:41", {"Sender", "Text", "Time"}, std::nullopt, "Me|Hi there"},
        {"the user's row without a status", "Me\nHi there\n12:41", {"Text", "Time"}, std::nullopt, "[USER]|Hi there"},
        {"reactions drop two trailing lines", "Bob\nNice one\n👍 2\n12:41", {"Sender", "Text", "Reactions"}, std::nullopt, "Bob|Nice one"},
        {"a single line keeps everything", "Bob", {"Sender", "Text"}, std::nullopt, std::nullopt},
        {"one cell is no message", "Alice\nHello\n12:41", {"Text"}, std::nullopt, std::nullopt},
        {"sponsored rows are skipped", "Ad\nBuy now\n12:41", {"Sponsored", "Text"}, std::nullopt, std::nullopt},
        {"bot attribution", "Alice\nvia @gif\nfunny\n12:41", {"Sender", "via @gif", "Text"}, std::nullopt, "Alice|funny"},
        {"a reply quote naming the chat is dropped", "Alice\nteam chat: earlier\nOK then\n12:41", {"Sender", "Reply", "Text"},
         "Team Chat", "Alice|OK then"},
        {"a forward header is dropped", "Alice\nForwarded from Bob\nNews\n12:41", {"Sender", "Forwarded", "Text"}, std::nullopt,
         "Alice|News"},
        {"a media description is dropped", "Alice\nPhoto\nLook at this\n12:41", {"Sender", "Media type", "Text"}, std::nullopt,
         "Alice|Look at this"},
        {"a kept quote moves the media line to index 1", "Alice\nquoted words\nVoice\nListen\n12:41",
         {"Sender", "Reply", "Duration"}, "Zed", "Alice|quoted words Listen"},
        {"directional marks and double spaces", "\u2068Alice\u2069\nHello   you\n12:41", {"Sender", "Text"}, std::nullopt, "Alice|Hello you"},
        {"the first remaining line is always the sender line", "\nHello\nthere\n12:41", {"Text", "Time"}, "Team", "Hello|there"},
    };
    for (const auto& c : cases) {
        const auto parsed = TG::parseQtAXRow(c.text, c.cells, c.chatName);
        // For a skipped row the loop moves on here, since the checks below dereference the result.
        if (!c.expected) {
            EXPECT_FALSE(parsed) << c.name;
            continue;
        }
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->sender + "|" + parsed->content, *c.expected) << c.name;
        // The flag and the marker have to agree: a row is the user's exactly when its sender is
        // [USER].
        EXPECT_EQ(parsed->isUser, parsed->sender == "[USER]") << c.name;
    }
    EXPECT_EQ(TG::stripDirectionalMarks("\u2066a\u2067b\u2068c\u2069d\u200Ee\u200Ff"), "abcdef");
    // The two message lists are accepted by identifier. The top bar shares the "HistoryView::"
    // prefix, so the prefix alone must not be enough.
    EXPECT_TRUE(TG::isHistoryListIdentifier("Ui::HistoryInner"));
    EXPECT_TRUE(TG::isHistoryListIdentifier("HistoryView::ListWidget"));
    EXPECT_FALSE(TG::isHistoryListIdentifier("HistoryView::TopBar"));

    using platform::Rect;
    // The rows test the filter by the visible area as well as the parser. A row with a known frame
    // outside the area is dropped, but one without a frame is kept, because its position cannot
    // speak against it. The row with blank content disappears.
    const std::vector<TG::QtRow> rows = {
        {"Alice\nInside\n12:41", {"Sender", "Text"}, Rect::make(10, 10, 100, 20)},
        {"Alice\nOutside\n12:41", {"Sender", "Text"}, Rect::make(10, 900, 100, 20)},
        {"Alice\nNo frame\n12:41", {"Sender", "Text"}, std::nullopt},
        {"Alice\n \n12:41", {"Sender", "Text"}, std::nullopt},
        {"[USER]\nNot really\n12:41", {"Sender", "Text"}, std::nullopt},
    };
    // The literal name "[USER]" is rewritten, so a contact cannot choose a name that makes their
    // messages look like the user's.
    EXPECT_EQ(TG::formatQtAXRows(rows, std::nullopt, Rect::make(0, 0, 500, 500)),
              "SENDER|MESSAGE\nAlice|Inside\nAlice|No frame\nsomeone called USER|Not really");
    EXPECT_EQ(TG::formatQtAXRows({}, std::nullopt, std::nullopt), "");
}

TEST(TelegramRawText, FormatContext) {
    const auto& reader = TG::instance();
    EXPECT_EQ(reader.formatContext("SENDER|MESSAGE\nAlice|Hi"), "SENDER|MESSAGE\nAlice|Hi");
    // Times are what separates messages in raw text. Without one there is no structure to rely on,
    // and the text is returned as it is.
    EXPECT_EQ(reader.formatContext("Alice\nHello there\nNo times at all"), "Alice\nHello there\nNo times at all");
    // The first block has a name line and a message. The second has a single line, which is
    // content with an unknown sender, hence "Other".
    EXPECT_EQ(reader.formatContext("Alice\nHello there\n12:41\nHow are you?\n12:42"), "SENDER|MESSAGE\nAlice|Hello there\nOther|How are you?");
    EXPECT_EQ(reader.formatContext("ok\n12:41"), "SENDER|MESSAGE\nOther|ok");
    // Times alone yield no messages, so the input comes back unchanged, blank line included.
    EXPECT_EQ(reader.formatContext("12:41\n\n12:42"), "12:41\n\n12:42");
    // The two lines before the time are joined into one message, and the service line is dropped.
    // "Bob" looks like a sender, but nothing follows it, so it becomes the content of a message
    // from "Other".
    const auto messages = TG::parseText("Alice\nThis is, really. long\nline two\n12:41\nAlice joined the group\nBob");
    // The checks below index the list, so a wrong size must stop the test.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].sender, "Alice");
    EXPECT_EQ(messages[0].content, "This is, really. long line two");
    EXPECT_EQ(messages[1].sender, "Other");
    EXPECT_EQ(messages[1].content, "Bob");
}

TEST(TelegramReader, IdentityAndOverrides) {
    const auto& reader = TG::instance();
    for (const char* id : {"org.telegram.desktop", "com.tdesktop.Telegram", "ru.keepcoder.Telegram"}) EXPECT_TRUE(reader.supports(id)) << id;
    EXPECT_FALSE(reader.supports(std::nullopt));
    // Bundle identifiers are compared with their case: this one differs from a supported one in a
    // single letter.
    EXPECT_FALSE(reader.supports("ru.keepcoder.telegram"));
    // The whole profile layer is checked by the registry's tests; here the two fields, twice.
    for (int i = 0; i < 2; ++i) {
        // The second pass shows that asking again gives the same overrides.
        const auto& overrides = reader.behaviorOverrides();
        EXPECT_EQ(overrides.textExtraction.skipExpensiveFallbacks, true);
        EXPECT_EQ(overrides.apply.correctionWritePreference, marlow::profiles::CorrectionWritePreference::ranged);
    }
}

TEST(TelegramReplay, RecordedRows) {
    // The last line starts at 0.25, between the one-to-one limit of 0.18 and the group limit of
    // 0.35, so the same rows give different transcripts depending on the header passed below.
    const std::vector<Line> rows = {{"Mia", 0.05, 0.1, 40}, {"Who is bringing the map?", 0.05, 0.45, 62}, {"I can bring it", 0.25, 0.3, 130}};
    // One-to-one: 0.25 is the user's side; a group needs 0.35.
    EXPECT_EQ(TG::formatRecordedOCR(rows, "\u2068Mia\u2069", std::nullopt, std::string(TG::nativeBundleID)),
              "SENDER|MESSAGE\nMia|Who is bringing the map?\n[USER]|I can bring it\nIS_GROUP|false");
    // The member count makes this a group, so the line at 0.25 joins Mia's message and the marker
    // says true. The sender comes from her name line, not from the chat name "Hike".
    EXPECT_EQ(TG::formatRecordedOCR(rows, "Hike", "1,234 members", std::string(TG::nativeBundleID)),
              "SENDER|MESSAGE\nMia|Who is bringing the map? I can bring it\nIS_GROUP|true");
    // A time alone gives no message. The result is then empty, without the group marker, although
    // the header would identify a group.
    EXPECT_EQ(TG::formatRecordedOCR({{"12:41", 0.3, 0.1, 10}}, "Hike", "1,234 members", std::nullopt), "");

    // The native client's one-to-one indentation split; the Qt client keeps one message.
    const std::vector<Line> indented = {{"Where are you now", 0.05, 0.3, 100}, {"Still at home sadly", 0.12, 0.3, 130}};
    // The bundle identifier selects the client's rules in a replay, so a recording has to keep it:
    // with the same rows, the next check for the Qt client expects one message instead of two.
    EXPECT_EQ(TG::formatRecordedOCR(indented, std::nullopt, std::nullopt, std::string(TG::nativeBundleID)),
              "SENDER|MESSAGE\nOther|Where are you now\nOther|Still at home sadly\nIS_GROUP|false");
    EXPECT_EQ(TG::formatRecordedOCR(indented, std::nullopt, std::nullopt, "org.telegram.desktop"),
              "SENDER|MESSAGE\nOther|Where are you now Still at home sadly\nIS_GROUP|false");
}

}  // namespace telegramreadertest

}  // namespace telegram_reader_tests
