#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A language guess: a BCP 47 language code ("en", "fr", "zh-Hant") with a probability in 0…1.
// Probabilities of 0.8 and above are confident guesses; 0.9 and above very confident ones.
struct LanguageHypothesis {
    std::string language;
    double probability = 0;
    bool operator==(const LanguageHypothesis&) const = default;
};

// The language recogniser: feed text, then ask for the dominant language or the hypotheses.
class LanguageRecognizer {
public:
    virtual ~LanguageRecognizer() = default;
    virtual void processString(std::string_view text) = 0;
    virtual std::optional<std::string> dominantLanguage() = 0;
    // Up to maxCount hypotheses, most probable first.
    virtual std::vector<LanguageHypothesis> languageHypotheses(std::size_t maxCount) = 0;
    virtual void reset() = 0;
};

class LanguageIdentifier {
public:
    virtual ~LanguageIdentifier() = default;
    virtual std::unique_ptr<LanguageRecognizer> makeRecognizer() = 0;
    // The dominant language of a text as the linguistic tagger reports it (no confidence floor);
    // absent when the text gives no verdict.
    virtual std::optional<std::string> dominantLanguage(std::string_view text) = 0;
};

}  // namespace platform
