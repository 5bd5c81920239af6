/*
 * Checks how a request's language is detected, which spell-check language serves it and whether
 * the user types without accents. The static text functions are called directly, while the rest
 * goes through a fixture that pairs one RequestLanguage with a table-driven recogniser and a fake
 * spell checker. Each test fills the fakes' tables first, then asserts on the answer and often on
 * what the fakes recorded, since those records are what show an early exit or a cache hit. Because
 * the caches live in the object under test, the order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include "MarlowCore/engine/RequestLanguage.hpp"
#include "tests/MarlowCore/engine/LanguageFakes.hpp"

using marlow::engine::DiacriticStripStyle;
using marlow::engine::RequestLanguage;
using marlow::engine::testing::DocumentSpellChecker;
using marlow::engine::testing::TableLanguageRecognizer;

namespace {

// GoogleTest builds a new fixture for each test, so table entries, check counts and cached
// verdicts don't carry over from one test to the next.
class RequestLanguageTest : public ::testing::Test {
protected:
    RequestLanguageTest() {
        checker->current = "en_US";
        // German is listed both with and without a region, but only "de_DE" gets a dictionary; the
        // probing test expects the regional entry to be picked for plain "de".
        checker->available = {"en_US", "fr", "de_DE", "de"};
        checker->dictionaries["en_US"] = {"hello", "there"};
        checker->dictionaries["fr"] = {"je", "suis", "déjà", "arrivé", "à", "la", "maison", "ce", "soir", "et", "tout",
                                       "va", "bien", "merci"};
        checker->dictionaries["de_DE"] = {"schon"};
        // "deja" is in none of the dictionaries above, and both guesses differ from it only in
        // accents and case.
        checker->guessTable["deja"] = {"dejà", "Déjà"};
    }
    // Built on first use and then kept, so repeated calls within a test meet the same caches. The
    // fakes are shared pointers, so a table changed after that first call still takes effect.
    RequestLanguage& language() {
        if (!tools) tools = std::make_unique<RequestLanguage>(recognizer, checker);
        return *tools;
    }

    std::shared_ptr<TableLanguageRecognizer> recognizer = std::make_shared<TableLanguageRecognizer>();
    std::shared_ptr<DocumentSpellChecker> checker = std::make_shared<DocumentSpellChecker>();
    std::unique_ptr<RequestLanguage> tools;
};

}  // namespace

TEST(RequestLanguageText, CleaningKeepsTheMessageTextsOneAPerLine) {
    // The header, the blank line and the empty [USER] message vanish. A line without a bar is kept
    // whole, U+2028 breaks a line like "\n", and only the first bar splits, so "Bob|a|b" gives
    // "a|b".
    EXPECT_EQ(RequestLanguage::cleanContextForLanguageDetection(
                  "SENDER|MESSAGE\r\nAnna|  Hello there \n\n [USER]|   \n  raw window line \u2028Bob|a|b\n"),
              "Hello there\nraw window line\na|b");
}

TEST(RequestLanguageText, EnglishNamesOfLanguageCodes) {
    EXPECT_EQ(RequestLanguage::englishLanguageName("de"), "German");
    EXPECT_EQ(RequestLanguage::englishLanguageName("fr"), "French");
    EXPECT_EQ(RequestLanguage::englishLanguageName("pt_BR"), "Portuguese");
    EXPECT_EQ(RequestLanguage::englishLanguageName("qq"), std::nullopt);
    EXPECT_EQ(RequestLanguage::englishLanguageName(""), std::nullopt);
}

// The digraph style spells out ü as "ue" and ß as "ss", while the ASCII fold turns ü into "u" and
// leaves ß and ñ alone. Both turn é into "e", and an accent stored as a separate combining mark
// goes too.
TEST(RequestLanguageText, StripStyles) {
    struct Case {
        const char* text;
        DiacriticStripStyle style;
        const char* expected;
    } cases[] = {
        {"Müller straße", DiacriticStripStyle::germanDigraph, "Mueller strasse"},
        {"Müller straße", DiacriticStripStyle::asciiFold, "Muller straße"},
        {"niño café", DiacriticStripStyle::asciiFold, "niño cafe"},
        {"NIÑO Ça", DiacriticStripStyle::asciiFold, "NIÑO Ca"},
        {"ÄÖÜ ẞ déjà", DiacriticStripStyle::germanDigraph, "AeOeUe SS deja"},
        {"Cafe\u0301", DiacriticStripStyle::asciiFold, "Cafe"},
    };
    for (const auto& c : cases) EXPECT_EQ(RequestLanguage::stripDiacritics(c.text, c.style), c.expected) << c.text;
}

TEST_F(RequestLanguageTest, DetectionNeedsTenCharactersAndAConfidenceOfAtLeastPointEight) {
    recognizer->table["Bonjour à tous"] = {"fr", 0.8};
    recognizer->table["Bonjour à vous"] = {"fr", 0.79};
    recognizer->table["Guten Morgen allerseits"] = {"de", 0.95, "en"};  // the hypotheses disagree
    recognizer->table["Xyzzy plugh words"] = {"qq", 0.99};
    EXPECT_EQ(language().detectLanguage("Bonjour à tous"), "French");
    // The table matches whole strings, so this passes only if the link, the hashtag and the outer
    // spaces are removed before the recogniser is asked.
    EXPECT_EQ(language().detectLanguage("  Bonjour à tous https://example.com/x #greeting "), "French");
    EXPECT_EQ(language().detectLanguage("Bonjour à vous"), std::nullopt);
    EXPECT_EQ(language().detectLanguage("Guten Morgen allerseits"), std::nullopt);
    // A confidence of 0.99 doesn't help here, because "qq" has no English name to return.
    EXPECT_EQ(language().detectLanguage("Xyzzy plugh words"), std::nullopt);

    const auto asked = recognizer->seen().size();
    // The length is measured after the removal: only "ok" is left, two characters of the ten
    // needed.
    EXPECT_EQ(language().detectLanguage("https://example.com/very/long/path #hashtag ok"), std::nullopt);
    EXPECT_EQ(recognizer->seen().size(), asked);  // too short: the recogniser is not asked
}

TEST_F(RequestLanguageTest, TheLatestMessagesWeighMost) {
    recognizer->table["Salut, tu viens ce soir ?"] = {"fr", 0.9};
    recognizer->table["Hello everyone out there"] = {"en", 0.9};
    const std::string twoLines = "SENDER|MESSAGE\nAnna|Hello everyone out there\nPaul|Salut, tu viens ce soir ?";
    EXPECT_EQ(language().detectLanguageWeightedToRecent(twoLines), "French");

    // Three lines: the last one, then all of them; never the last three alone.
    const std::string three = "A|one one one one\nB|two two two two\nC|three three three";
    EXPECT_EQ(language().detectLanguageWeightedToRecent(three), std::nullopt);
    auto seen = recognizer->seen();
    // Keeps end() - 2 below from reaching before the start of the vector.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
              (std::vector<std::string>{"three three three", "one one one one\ntwo two two two\nthree three three"}));

    const std::string four = "A|zero zero zero\n" + three;
    recognizer->table["one one one one\ntwo two two two\nthree three three"] = {"de", 0.85};
    // With four lines the second question is the last three, and its 0.85 answer ends the search
    // before the whole context is tried. The same joined text found nothing a moment ago, so a
    // failed detection isn't held against a later call.
    EXPECT_EQ(language().detectLanguageWeightedToRecent(four), "German");
    seen = recognizer->seen();
    EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
              (std::vector<std::string>{"three three three", "one one one one\ntwo two two two\nthree three three"}));

    // One line goes straight to the whole context.
    recognizer->table["Hello everyone out there"] = {"en", 0.9};
    EXPECT_EQ(language().detectLanguageWeightedToRecent("Anna|Hello everyone out there"), "English");
}

TEST_F(RequestLanguageTest, TheUsableSpellLanguageIsProbedOnceAndCachedMissesIncluded) {
    EXPECT_EQ(language().usableSpellLanguageForName("German"), "de_DE");
    const int afterFirst = checker->checks;
    // The single check is the probe of "de_DE"; asking again by name or by code must not add
    // another.
    EXPECT_EQ(afterFirst, 1);
    EXPECT_EQ(checker->checkedLanguages.back(), "de_DE");
    EXPECT_EQ(language().usableSpellLanguageForName("German"), "de_DE");
    EXPECT_EQ(language().usableSpellLanguage("de"), "de_DE");
    EXPECT_EQ(checker->checks, afterFirst);

    // A checker that accepts anything can't tell a right word from a wrong one, so such a language
    // counts as unusable.
    checker->acceptsAnything.insert("fr");
    EXPECT_EQ(language().usableSpellLanguageForName("French"), std::nullopt);
    EXPECT_EQ(language().usableSpellLanguage("it"), std::nullopt);
    const int afterMisses = checker->checks;
    // French would pass a new probe from here on, so the empty answer below can only come from the
    // cache.
    checker->acceptsAnything.clear();
    EXPECT_EQ(language().usableSpellLanguage("fr"), std::nullopt);  // the miss is remembered
    EXPECT_EQ(checker->checks, afterMisses);

    EXPECT_EQ(language().usableSpellLanguageForName(std::nullopt), std::nullopt);
    EXPECT_EQ(language().usableSpellLanguageForName(""), std::nullopt);
    EXPECT_EQ(language().usableSpellLanguageForName("Klingon"), std::nullopt);
}

TEST_F(RequestLanguageTest, FrenchWrittenWithoutAccentsIsFound) {
    const std::string plain = "je suis deja la maison ce soir et tout va bien merci";
    const std::string accented = "je suis déjà là maison ce soir et tout va bien merci";  // 2 of 11 words
    const std::string heavy = "je suis déjà là maison ce soir et tout vâ bien mérci";  // 4 of 11 words
    for (const auto& text : {plain, accented, heavy}) recognizer->table[text] = {"fr", 0.9};
    // "deja" is the one word here missing from the French dictionary, and its guesses merely add
    // accents, which is enough for the verdict.
    EXPECT_EQ(language().omittedDiacriticLanguageCode(plain), "fr");
    EXPECT_EQ(language().omittedDiacriticLanguageCode(heavy), std::nullopt);
    EXPECT_TRUE(language().writesWithoutDiacritics(plain));

    const int checks = checker->checks;
    EXPECT_EQ(language().omittedDiacriticLanguageCode(plain), "fr");
    EXPECT_EQ(checker->checks, checks);  // verdicts and the spell language come from the caches

    // Five words are too few; an English text is not looked at.
    recognizer->table["je suis deja la maison"] = {"fr", 0.9};
    // The text is long enough for detection and contains "deja", so the word count alone turns it
    // down.
    EXPECT_EQ(language().omittedDiacriticLanguageCode("je suis deja la maison"), std::nullopt);
    recognizer->table["hello there my good old friend"] = {"en", 0.9};
    EXPECT_EQ(language().omittedDiacriticLanguageCode("hello there my good old friend"), std::nullopt);
}

TEST_F(RequestLanguageTest, WithoutADictionaryTheRecognisedCodeIsEnough) {
    const std::string text = "eu ja cheguei em casa esta noite tudo bem obrigado";
    // Portuguese isn't among the checker's available languages, so no word can be looked up and
    // the accent-free text is judged by its detected code.
    recognizer->table[text] = {"pt", 0.9};
    EXPECT_EQ(language().omittedDiacriticLanguageCode(text), "pt");
}

TEST_F(RequestLanguageTest, TheStripStyleComesFromALongDraftOrElseTheUsersMessages) {
    const std::string french = "je suis deja la maison ce soir et tout va bien merci";
    const std::string german = "ich bin schon zu hause und alles ist gut fuer dich";
    // "fuer" is the only word of the German text with a guess, and it's the digraph spelling of
    // "für".
    checker->guessTable["fuer"] = {"für"};
    recognizer->table[french] = {"fr", 0.9};
    recognizer->table[german] = {"de", 0.9};
    const std::string context = "SENDER|MESSAGE\nAnna|Hello\n[USER]|" + french;

    // "ok" is too short to judge, so the French [USER] line decides.
    EXPECT_EQ(language().diacriticStripStyle("ok", context, false), DiacriticStripStyle::asciiFold);
    EXPECT_EQ(language().diacriticStripStyle(german, context, false), DiacriticStripStyle::germanDigraph);
    // With the last argument true the German draft no longer counts, and the answer falls back to
    // the user's French messages.
    EXPECT_EQ(language().diacriticStripStyle(german, context, true), DiacriticStripStyle::asciiFold);
    // The same French text sent by Anna says nothing about how the user types, so there is no
    // style.
    EXPECT_EQ(language().diacriticStripStyle("ok", "SENDER|MESSAGE\nAnna|" + french, false), std::nullopt);
    EXPECT_TRUE(language().userPrefersNoDiacritics("ok", context, true));
}
