#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Geometry.hpp"

namespace platform {

// The spell checker: dictionaries named by language ("en_US", "de_DE", "fr"), a current language,
// and per-document lists of ignored words. Offsets and ranges are UTF-16 units of the text checked.
// A language given as a bare code ("de") means the first available language that is the code or
// begins with the code and "_"; an absent or empty one means the current language.
class SpellChecker {
public:
    virtual ~SpellChecker() = default;

    // Every language with a dictionary, in a stable order.
    virtual std::vector<std::string> availableLanguages() = 0;
    virtual std::string language() = 0;
    // False (and no change) when the language is not available.
    virtual bool setLanguage(std::string_view language) = 0;

    // The range of the first misspelled word at or after `startingAt` (wrapping round to the start
    // of the text when `wrap` is true); absent when there is none. Words ignored in the document
    // count as spelled correctly; tag 0 is the document shared by every caller.
    virtual std::optional<Range> checkSpelling(std::string_view text, std::int64_t startingAt,
                                               std::optional<std::string> language = std::nullopt, bool wrap = false,
                                               std::int64_t documentTag = 0) = 0;

    virtual std::int64_t uniqueSpellDocumentTag() = 0;
    virtual void closeSpellDocument(std::int64_t tag) = 0;
    virtual void ignoreWord(std::string_view word, std::int64_t documentTag) = 0;
    virtual void setIgnoredWords(std::vector<std::string> words, std::int64_t documentTag) = 0;
    virtual std::vector<std::string> ignoredWords(std::int64_t documentTag) = 0;

    // Suggestions for the word in `range` of the text.
    virtual std::vector<std::string> guesses(Range range, std::string_view text, std::optional<std::string> language = std::nullopt,
                                             std::int64_t documentTag = 0) = 0;
    // The single likely correction of the word, when the checker is confident of one.
    virtual std::optional<std::string> correction(Range range, std::string_view text,
                                                  std::optional<std::string> language = std::nullopt,
                                                  std::int64_t documentTag = 0) = 0;
};

}  // namespace platform
