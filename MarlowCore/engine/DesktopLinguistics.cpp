/*
 * Adapts the desktop's spell checker and language identifier to the linguistics interfaces the
 * engine uses. Spelling calls go to one checker kept for the object's lifetime, with an empty
 * language turned into no language. Language calls each create a recognizer, feed it the text and
 * read the answer from it.
 */
#include "MarlowCore/engine/DesktopLinguistics.hpp"

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/LanguageIdentifier.hpp"
#include "platform/desktop/SpellChecker.hpp"

namespace marlow::engine {

namespace {
// An empty language means the checker's current one.
std::optional<std::string> languageOrCurrent(std::string_view language) {
    if (language.empty()) return std::nullopt;
    return std::string(language);
}
}  // namespace

// The checker is taken from desktop_, as the parameter has already been moved from; desktop_ must
// therefore stay declared before checker_.
DesktopSpellChecker::DesktopSpellChecker(std::shared_ptr<platform::Desktop> desktop)
    : desktop_(std::move(desktop)), checker_(desktop_->spellChecker()) {}

std::string DesktopSpellChecker::language() const { return checker_.language(); }

std::optional<platform::Range> DesktopSpellChecker::firstMisspelling(std::string_view text, std::size_t fromUTF16,
                                                                     std::string_view language,
                                                                     int documentTag) const {
    // Without wrapping, the search does not start over at the beginning of the text, so a caller
    // moving its offset forward does not meet earlier words again.
    return checker_.checkSpelling(text, static_cast<std::int64_t>(fromUTF16), languageOrCurrent(language),
                                  /*wrap=*/false, documentTag);
}

std::vector<std::string> DesktopSpellChecker::availableLanguages() const { return checker_.availableLanguages(); }

std::vector<std::string> DesktopSpellChecker::guesses(std::string_view text, platform::Range range,
                                                      std::string_view language) const {
    // The checker takes the range before the text, the reverse of this method's order.
    return checker_.guesses(range, text, languageOrCurrent(language));
}

std::optional<std::string> DesktopSpellChecker::correction(std::string_view text, platform::Range range,
                                                           std::string_view language) const {
    return checker_.correction(range, text, languageOrCurrent(language));
}

int DesktopSpellChecker::uniqueSpellDocumentTag() const { return static_cast<int>(checker_.uniqueSpellDocumentTag()); }

// The words are set for the given document tag, so use the same tag in firstMisspelling() for them
// to count, and pass it to closeSpellDocument() at the end.
void DesktopSpellChecker::setIgnoredWords(const std::vector<std::string>& words, int documentTag) const {
    checker_.setIgnoredWords(words, documentTag);
}

void DesktopSpellChecker::closeSpellDocument(int documentTag) const { checker_.closeSpellDocument(documentTag); }

DesktopLanguageRecognizer::DesktopLanguageRecognizer(std::shared_ptr<platform::Desktop> desktop)
    : desktop_(std::move(desktop)), identifier_(desktop_->languageIdentifier()) {}

std::optional<std::string> DesktopLanguageRecognizer::dominantLanguage(std::string_view text) const {
    // A new recognizer for each call keeps text from an earlier call out of this answer. If none
    // can be made, the result is the same nullopt a caller must already handle.
    auto recognizer = identifier_.makeRecognizer();
    if (!recognizer) return std::nullopt;
    recognizer->processString(text);
    return recognizer->dominantLanguage();
}

std::vector<LanguageRecognizer::Hypothesis> DesktopLanguageRecognizer::hypotheses(std::string_view text,
                                                                                  std::size_t maxCount) const {
    auto recognizer = identifier_.makeRecognizer();
    // An empty list stands for a recognizer that could not be made, so callers cannot tell this
    // from text without hypotheses.
    if (!recognizer) return {};
    recognizer->processString(text);
    std::vector<Hypothesis> out;
    // Hypotheses keep the order the recognizer gives them; nothing is sorted or filtered here.
    for (auto& h : recognizer->languageHypotheses(maxCount)) out.push_back({std::move(h.language), h.probability});
    return out;
}

}  // namespace marlow::engine
