/*
 * Exercises the desktop's spell checker and language identifier on short texts in English, German,
 * French and Spanish. Each test first puts up a TestEnvironment and then reaches the service
 * through Desktop::current(), so the references it takes are used only while that environment
 * lives. A spelling check hands back an optional range of location and length, and that range in
 * turn says which word to ask guesses and corrections for. The identifier is used either through a
 * recognizer, which is fed text and then asked for ranked hypotheses, or through one direct call.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/LanguageIdentifier.hpp"
#include "platform/desktop/SpellChecker.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace linguistic_services_tests {
using namespace platform;

TEST(SpellChecker, ListsLanguagesInAStableOrderWithEnglishCurrent) {
    testkit::TestEnvironment env;
    auto& checker = Desktop::current()->spellChecker();
    const auto languages = checker.availableLanguages();
    EXPECT_TRUE(std::is_sorted(languages.begin(), languages.end()));
    for (const char* l : {"en_US", "de_DE", "fr", "es_ES"})
        EXPECT_NE(std::find(languages.begin(), languages.end(), l), languages.end()) << l;
    EXPECT_EQ(checker.language(), "en_US");
    // A bare language code is enough: it settles on the first matching entry of the sorted list,
    // so "de" gives de_BE, which sorts before de_DE.
    EXPECT_TRUE(checker.setLanguage("de"));
    EXPECT_EQ(checker.language(), "de_BE");  // the first German dictionary in the list
    // An unknown code is refused, and the language chosen before it stays current.
    EXPECT_FALSE(checker.setLanguage("xx"));
    EXPECT_EQ(checker.language(), "de_BE");
}

// Each language has one correct sentence and one with an error. The second English text holds two
// errors, "recieve" and "tomorow", and only the first may be reported.
TEST(SpellChecker, FindsTheFirstMisspellingInFourLanguages) {
    testkit::TestEnvironment env;
    auto& checker = Desktop::current()->spellChecker();
    struct Case {
        const char* language;
        const char* text;
        const char* misspelled;  // nullptr: none
    };
    const Case cases[] = {
        {"en", "The weather is lovely today.", nullptr},
        {"en", "I recieve your message tomorow.", "recieve"},
        {"de", "Ich gehe heute in die Stadt.", nullptr},
        {"de", "Wir treffen uns morgn im Büro.", "morgn"},
        {"fr", "Je suis déjà arrivé à la gare.", nullptr},
        {"fr", "Nous avons manjé ensemble hier.", "manjé"},
        {"es", "Mañana vamos a la playa con los niños.", nullptr},
        {"es", "El perro está durmiendo en la kasa.", "kasa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto range = checker.checkSpelling(c.text, 0, std::string(c.language));
        // The continue also keeps a null misspelled out of the string comparison below.
        if (!c.misspelled) {
            EXPECT_FALSE(range);
            continue;
        }
        ASSERT_TRUE(range);
        // The end passed here is location plus length: "manjé" is at 11 with length 5, so the
        // slice runs from 11 to 16. Comparing the sliced word also shows that the checker and
        // slice16 count in the same units, which matters once é or á stands in or before the word.
        EXPECT_EQ(Text::slice16(c.text, static_cast<std::size_t>(range->location), static_cast<std::size_t>(range->end())), c.misspelled);
    }
    // The probe word is unknown in every dictionary.
    for (const char* l : {"en", "de", "fr", "es"}) EXPECT_TRUE(checker.checkSpelling("qzxwvqjkz", 0, std::string(l))) << l;
}

TEST(SpellChecker, StartsAtAnOffsetWrapsAndIgnoresDocumentWords) {
    testkit::TestEnvironment env;
    auto& checker = Desktop::current()->spellChecker();
    // Word starts for the offsets below: Anneliese 0, wrote 10, helo 16, and 21, wrold 25. The
    // text is 30 long.
    const std::string text = "Anneliese wrote helo and wrold";
    auto first = checker.checkSpelling(text, 0, "en");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->location, 0);  // the name
    auto later = checker.checkSpelling(text, 10, "en");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->location, 16);  // "helo"
    auto last = checker.checkSpelling(text, 21, "en");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->location, 25);  // "wrold"
    // Offset 26 is inside "wrold", and a word begun before the offset is not reported, so nothing
    // is left to find.
    EXPECT_FALSE(checker.checkSpelling(text, 26, "en"));
    auto wrapped = checker.checkSpelling(text, 26, "en", true);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->location, 0);  // wraps round

    const auto tag = checker.uniqueSpellDocumentTag();
    checker.setIgnoredWords({"Anneliese", "helo"}, tag);
    // With both earlier errors ignored for this tag, the check runs on to "wrold", 5 long at 25.
    EXPECT_EQ(checker.checkSpelling(text, 0, "en", false, tag), (Range{25, 5}));
    // Ignored words belong to their document only, and go with it.
    EXPECT_EQ(checker.checkSpelling(text, 0, "en", false, 0), (Range{0, 9}));
    checker.closeSpellDocument(tag);
    EXPECT_TRUE(checker.ignoredWords(tag).empty());
    EXPECT_EQ(checker.checkSpelling(text, 0, "en", false, tag), (Range{0, 9}));
    // A closed tag is not handed out again by the next request, so a new document does not take
    // over an old one's tag.
    EXPECT_NE(checker.uniqueSpellDocumentTag(), tag);
}

TEST(SpellChecker, GuessesAndCorrections) {
    testkit::TestEnvironment env;
    auto& checker = Desktop::current()->spellChecker();
    const std::string text = "I recieve it";
    // Location 2 and length 7 cover "recieve", after "I" and the space.
    const Range word{2, 7};
    auto guesses = checker.guesses(word, text, "en");
    EXPECT_NE(std::find(guesses.begin(), guesses.end(), "receive"), guesses.end());
    EXPECT_EQ(checker.correction(word, text, "en"), "receive");
    EXPECT_FALSE(checker.correction(Range{0, 1}, text, "en"));  // "I" is spelled correctly
    // French without its accents: "deja" gets "déjà" among the guesses.
    auto fr = checker.guesses(Range{0, 4}, "deja", "fr");
    EXPECT_NE(std::find(fr.begin(), fr.end(), "déjà"), fr.end());
}

TEST(LanguageIdentifier, IdentifiesSentencesInFourLanguagesConfidently) {
    testkit::TestEnvironment env;
    auto& identifier = Desktop::current()->languageIdentifier();
    struct Case {
        const char* text;
        const char* language;
    };
    const Case cases[] = {
        {"I will send you the quarterly report before the meeting on Thursday afternoon.", "en"},
        {"Ich schicke dir den Quartalsbericht vor dem Treffen am Donnerstagnachmittag.", "de"},
        {"Je t'enverrai le rapport trimestriel avant la réunion de jeudi après-midi.", "fr"},
        {"Te enviaré el informe trimestral antes de la reunión del jueves por la tarde.", "es"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new recognizer for each sentence, so that no earlier text can weigh on the result.
        auto recognizer = identifier.makeRecognizer();
        recognizer->processString(c.text);
        EXPECT_EQ(recognizer->dominantLanguage(), c.language);
        auto hypotheses = recognizer->languageHypotheses(1);
        ASSERT_EQ(hypotheses.size(), 1u);
        EXPECT_EQ(hypotheses[0].language, c.language);
        EXPECT_GE(hypotheses[0].probability, 0.8);
        EXPECT_LE(hypotheses[0].probability, 1.0);
        EXPECT_EQ(identifier.dominantLanguage(c.text), c.language);
    }
}

TEST(LanguageIdentifier, DoubtfulTextsStayBelowTheConfidenceBar) {
    testkit::TestEnvironment env;
    auto& identifier = Desktop::current()->languageIdentifier();
    for (const char* text : {"ok", "Paris", "hello"}) {
        SCOPED_TRACE(text);
        auto recognizer = identifier.makeRecognizer();
        recognizer->processString(text);
        // An empty list of hypotheses passes too: the rule is only that no guess reaches 0.8, the
        // bar the clear sentences above have to meet.
        for (const auto& h : recognizer->languageHypotheses(3)) EXPECT_LT(h.probability, 0.8);
    }
    // Before it has been given text a recognizer has neither a dominant language nor hypotheses,
    // and reset() at the end brings it back to having no dominant language.
    auto recognizer = identifier.makeRecognizer();
    EXPECT_FALSE(recognizer->dominantLanguage());
    EXPECT_TRUE(recognizer->languageHypotheses(3).empty());
    // Hypotheses come most probable first and never add up to more than one.
    recognizer->processString(
        "This message is written in English, with a long English sentence about the weather and the weekend. "
        "Mais il y a aussi une phrase en français au milieu du texte pour voir ce qui se passe.");
    const auto hypotheses = recognizer->languageHypotheses(3);
    ASSERT_GE(hypotheses.size(), 2u);
    double sum = 0;
    for (std::size_t i = 0; i < hypotheses.size(); ++i) {
        sum += hypotheses[i].probability;
        if (i) {
            EXPECT_GE(hypotheses[i - 1].probability, hypotheses[i].probability);
        }
    }
    // The small allowance takes up rounding in the floating-point sum.
    EXPECT_LE(sum, 1.0 + 1e-9);
    // A set, because the test leaves open which of the two languages ranks first.
    std::set<std::string> languages;
    for (const auto& h : hypotheses) languages.insert(h.language);
    EXPECT_TRUE(languages.contains("en") && languages.contains("fr"));
    recognizer->reset();
    EXPECT_FALSE(recognizer->dominantLanguage());
}

}  // namespace linguistic_services_tests
