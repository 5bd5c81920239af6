// The engine's language and spelling decisions on this machine's real services (CLD2, Hunspell).
#include <gtest/gtest.h>

#include "MarlowCore/engine/DesktopLinguistics.hpp"
#include "MarlowCore/engine/RequestLanguage.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/sim/SimDesktop.hpp"

namespace desktop_linguistics_tests {
using namespace marlow::engine;

namespace {

// One sample per language. The code is compared with the recognizer's answers, the name with those
// of RequestLanguage.
struct Sentence {
    const char* language;
    const char* name;  // what requests carry: the English name of the language
    const char* text;
};

const Sentence kSentences[] = {
    {"en", "English", "I will be home a little later tonight because the meeting ran long, see you soon."},
    {"de", "German", "Ich komme heute Abend etwas später nach Hause, weil die Besprechung länger gedauert hat."},
    {"fr", "French", "Je rentrerai un peu plus tard ce soir parce que la réunion a duré plus longtemps que prévu."},
    {"es", "Spanish", "Llegaré a casa un poco más tarde esta noche porque la reunión duró más de lo previsto."},
};

// The recognizer and the checker share one desktop object, so both get their services from the
// same place.
class DesktopLinguistics : public ::testing::Test {
protected:
    std::shared_ptr<platform::Desktop> desktop = platform::sim::SimDesktop::make();
    std::shared_ptr<DesktopLanguageRecognizer> recognizer = std::make_shared<DesktopLanguageRecognizer>(desktop);
    std::shared_ptr<DesktopSpellChecker> checker = std::make_shared<DesktopSpellChecker>(desktop);
};

}  // namespace

TEST_F(DesktopLinguistics, RecognisesFourLanguagesConfidently) {
    for (const auto& s : kSentences) {
        EXPECT_EQ(recognizer->dominantLanguage(s.text), s.language) << s.text;
        // Asks for up to three candidates. The first must agree with dominantLanguage and reach
        // the confidence that RequestLanguage demands, or the next test could not pick a language
        // either.
        const auto hypotheses = recognizer->hypotheses(s.text, 3);
        // Has to stop the test here, because front() on an empty list is undefined.
        ASSERT_FALSE(hypotheses.empty()) << s.text;
        EXPECT_EQ(hypotheses.front().language, s.language);
        EXPECT_GE(hypotheses.front().probability, RequestLanguage::minimumConfidence) << s.text;
    }
}

TEST_F(DesktopLinguistics, RequestLanguageDetectsEachLanguageOnTheRealServices) {
    RequestLanguage language(recognizer, checker);
    for (const auto& s : kSentences) EXPECT_EQ(language.detectLanguage(s.text), s.name) << s.text;
    // Too short to judge.
    EXPECT_EQ(language.detectLanguage("ok"), std::nullopt);
}

TEST_F(DesktopLinguistics, SpellCheckerFindsTheMisspelledWordInUTF16Units) {
    // The emoji before the typo is two UTF-16 units; the range must start after it exactly.
    const std::string text = "\U0001F600 the menu has a mispeled word";
    // Tag 0 stands for no particular document, so the words ignored further down under another tag
    // do not affect it.
    const auto found = checker->firstMisspelling(text, 0, "en_US", 0);
    ASSERT_TRUE(found);
    // The emoji takes 2 units and " the menu has a " takes 16, so the word starts at 18 and is 8
    // long. Counted in UTF-8 bytes the start would be 20, as the emoji is four bytes there.
    EXPECT_EQ(*found, (platform::Range{18, 8}));
    const auto guesses = checker->guesses(text, *found, "en_US");
    EXPECT_NE(std::find(guesses.begin(), guesses.end(), "misspelled"), guesses.end());
    // Ignored in one document only.
    const int tag = checker->uniqueSpellDocumentTag();
    // Ignoring the word hides it under this tag, while the check with tag 0 below must still find
    // it.
    checker->setIgnoredWords({"mispeled"}, tag);
    EXPECT_EQ(checker->firstMisspelling(text, 0, "en_US", tag), std::nullopt);
    EXPECT_TRUE(checker->firstMisspelling(text, 0, "en_US", 0));
    checker->closeSpellDocument(tag);
}

TEST_F(DesktopLinguistics, FrenchWrittenWithoutAccentsIsFoundOnTheRealServices) {
    RequestLanguage language(recognizer, checker);
    // "deja", "a", "la" and "tres" carry no accents, where French writes "déjà", "à" and "très".
    // The result is the language code "fr", not the English name that detectLanguage returns.
    const std::string plain = "je suis deja a la maison ce soir et tout va tres bien merci beaucoup";
    EXPECT_EQ(language.omittedDiacriticLanguageCode(plain), "fr");
}

}  // namespace desktop_linguistics_tests
