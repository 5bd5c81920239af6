#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlow::engine {

// What the engine asks of the system's language recogniser. Languages are codes ("en", "fr",
// "zh-Hant"). The desktop supplies the real one; it may be called from any thread.
class LanguageRecognizer {
public:
    struct Hypothesis {
        std::string language;
        double probability = 0;
        bool operator==(const Hypothesis&) const = default;
    };

    virtual ~LanguageRecognizer() = default;

    // The most likely language of the text; nothing when it has no verdict.
    virtual std::optional<std::string> dominantLanguage(std::string_view text) const = 0;
    // At most `maxCount` languages with their probabilities, the most likely first.
    virtual std::vector<Hypothesis> hypotheses(std::string_view text, std::size_t maxCount) const = 0;
};

}  // namespace marlow::engine
