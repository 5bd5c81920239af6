#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "MarlowCore/engine/LanguageRecognizer.hpp"
#include "MarlowCore/engine/SpellChecker.hpp"

namespace marlow::engine {

enum class DiacriticStripStyle {
    asciiFold,      // every diacritic folded away, "ñ" and "Ñ" kept
    germanDigraph,  // umlauts and sharp s as digraphs first, then the rest folded
};

// The language of a request and the usable spell-checker language for it, from the system's
// language recogniser and spell checker; and the detector of users who write without diacritics.
// One instance serves the process: its two caches (usable spell language per code, stripped-form
// verdicts) are shared by every request and guarded by a lock.
class RequestLanguage {
public:
    static constexpr const char* spellProbeWord = "qzxwvqjkz";
    static constexpr double minimumConfidence = 0.8;
    // The stripped-form cache starts afresh when a store leaves more entries than this.
    static constexpr std::size_t strippedFormCacheLimit = 512;

    RequestLanguage(std::shared_ptr<const LanguageRecognizer> recognizer, std::shared_ptr<const SpellChecker> checker);

    // The message texts of a context, one per line (senders and the transcript header dropped).
    static std::string cleanContextForLanguageDetection(std::string_view context);
    // The English name of the text's language when the recogniser is at least 0.8 sure of it.
    std::optional<std::string> detectLanguage(std::string_view text) const;
    // The language of the last message, else of the last three, else of the whole context.
    std::optional<std::string> detectLanguageWeightedToRecent(std::string_view context) const;

    // The first available dictionary for a code ("de" finds "de" or "de_DE") that really checks
    // (flags the probe word); cached per code, misses included.
    std::optional<std::string> usableSpellLanguage(std::string_view code);
    // The same for an English language name ("German").
    std::optional<std::string> usableSpellLanguageForName(std::optional<std::string_view> name);

    static std::string stripDiacritics(std::string_view text, DiacriticStripStyle style);
    // Whether the word is a correct word of the language written without its diacritics.
    bool isStrippedForm(std::string_view word, std::string_view spellLanguage, DiacriticStripStyle style);
    // The language code of a text that omits its language's diacritics.
    std::optional<std::string> omittedDiacriticLanguageCode(std::string_view text);
    bool writesWithoutDiacritics(std::string_view text) { return omittedDiacriticLanguageCode(text).has_value(); }
    // The style a reply should be stripped with; nothing when the user writes diacritics.
    std::optional<DiacriticStripStyle> diacriticStripStyle(std::string_view draft, std::string_view context,
                                                           bool isProactive);
    bool userPrefersNoDiacritics(std::string_view draft, std::string_view context, bool isProactive) {
        return diacriticStripStyle(draft, context, isProactive).has_value();
    }

    static const std::vector<std::string>& diacriticStripLanguages();
    static const std::vector<std::string>& germanStyleLanguages();
    static DiacriticStripStyle styleFor(std::string_view code);

    // The English display name of a language code ("de": "German"); nothing when there is none.
    static std::optional<std::string> englishLanguageName(std::string_view code);

private:
    std::shared_ptr<const LanguageRecognizer> recognizer_;
    std::shared_ptr<const SpellChecker> checker_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::optional<std::string>> spellLanguageCache_;
    std::unordered_map<std::string, bool> strippedFormCache_;
};

}  // namespace marlow::engine
