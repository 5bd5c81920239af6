/*
 * Names the language of a text in English and works out whether someone writes a language without
 * its diacritics, and in which style. Language detection cleans the text, asks the recognizer and
 * drops weak answers. The diacritics path starts at diacriticStripStyle, which picks a sample,
 * measures how many accents it has and then looks for words the spell checker would correct by
 * adding accents. The two spell caches share one mutex, which is not held while the checker runs,
 * so two threads may work out the same entry and the later write stays.
 */
#include "MarlowCore/engine/RequestLanguage.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>

#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace Text = platform::Text;

namespace marlow::engine {

namespace {

const platform::Regex* webAddressPattern() {
    // Compiled once, on first use. A null result makes the caller skip this removal instead of
    // failing.
    static const auto pattern = platform::Regex::make(R"(https?://\S+)");
    return pattern ? &*pattern : nullptr;
}

const platform::Regex* hashtagPattern() {
    static const auto pattern = platform::Regex::make(R"(#\w+)");
    return pattern ? &*pattern : nullptr;
}

// The text without web addresses and hashtags, trimmed of white space.
std::string withoutAddressesAndHashtags(std::string_view text) {
    std::string out(text);
    if (const auto* p = webAddressPattern()) out = p->replacingAll(out, "");
    if (const auto* p = hashtagPattern()) out = p->replacingAll(out, "");
    return std::string(Text::trimmed(out));
}

std::string folded(std::string_view text) { return Text::folded(text, Text::CompareOptions::diacriticInsensitive); }

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Either helper may be null: without a recognizer no language is detected, and without a checker
// no dictionary is found.
RequestLanguage::RequestLanguage(std::shared_ptr<const LanguageRecognizer> recognizer,
                                 std::shared_ptr<const SpellChecker> checker)
    : recognizer_(std::move(recognizer)), checker_(std::move(checker)) {}

// Codes are compared exactly with the recognizer's answer, so one with a region, such as "pt-BR",
// would not match "pt".
const std::vector<std::string>& RequestLanguage::diacriticStripLanguages() {
    static const std::vector<std::string> codes{"ro", "fr", "es", "pt", "it", "ca", "gl", "pl", "cs",
                                                "sk", "hu", "hr", "sl", "lt", "lv", "et", "de"};
    return codes;
}

const std::vector<std::string>& RequestLanguage::germanStyleLanguages() {
    static const std::vector<std::string> codes{"de"};
    return codes;
}

// German has its own replacement spelling, "ü" as "ue", while the other languages simply lose the
// mark.
DiacriticStripStyle RequestLanguage::styleFor(std::string_view code) {
    return contains(germanStyleLanguages(), code) ? DiacriticStripStyle::germanDigraph : DiacriticStripStyle::asciiFold;
}

std::optional<std::string> RequestLanguage::englishLanguageName(std::string_view code) {
    if (code.empty()) return std::nullopt;
    const icu::Locale locale(std::string(code).c_str());
    if (locale.isBogus()) return std::nullopt;
    icu::UnicodeString name;
    locale.getDisplayLanguage(icu::Locale::getEnglish(), name);
    std::string out;
    name.toUTF8String(out);
    // ICU echoes a code it has no name for.
    if (out.empty() || out == code || out == locale.getLanguage()) return std::nullopt;
    return out;
}

// Keeps only what was said, so that sender names do not sway the detection: "Ana|hola" becomes
// "hola". Only the first bar separates, so later bars stay in the message, and a line without a
// bar is kept whole.
std::string RequestLanguage::cleanContextForLanguageDetection(std::string_view context) {
    std::vector<std::string> kept;
    for (auto line : detail::splitAtLineBreaks(context)) {
        auto trimmed = detail::trimmedWhitespace(line);
        if (trimmed.empty() || trimmed == "SENDER|MESSAGE") continue;
        if (auto bar = trimmed.find('|'); bar != std::string_view::npos) {
            auto message = detail::trimmedSpaces(trimmed.substr(bar + 1));
            if (message.empty()) continue;
            kept.emplace_back(message);
        } else {
            kept.emplace_back(trimmed);
        }
    }
    return detail::joinedLines(kept);
}

std::optional<std::string> RequestLanguage::detectLanguage(std::string_view text) const {
    const std::string cleaned = withoutAddressesAndHashtags(text);
    // Fewer than 10 characters, counted after addresses and hashtags are gone, are too little to
    // judge.
    if (Text::graphemeCount(cleaned) < 10 || !recognizer_) return std::nullopt;
    auto dominant = recognizer_->dominantLanguage(cleaned);
    if (!dominant) return std::nullopt;
    const auto hypotheses = recognizer_->hypotheses(cleaned, 1);
    // Only the top hypothesis was requested. If it names another language than the dominant one,
    // there is no probability to check and the answer is dropped.
    auto it = std::find_if(hypotheses.begin(), hypotheses.end(),
                           [&](const LanguageRecognizer::Hypothesis& h) { return h.language == *dominant; });
    if (it == hypotheses.end() || it->probability < minimumConfidence) return std::nullopt;
    return englishLanguageName(*dominant);
}

// Tries the last line, then the last three, then everything, and takes the first confident answer.
// A last line such as "ok" is too short for detectLanguage, so the wider samples decide.
std::optional<std::string> RequestLanguage::detectLanguageWeightedToRecent(std::string_view context) const {
    const std::string cleaned = cleanContextForLanguageDetection(context);
    std::vector<std::string_view> lines;
    for (auto line : detail::splitAtLineBreaks(cleaned))
        if (!line.empty()) lines.push_back(line);
    if (lines.size() >= 2) {
        if (auto language = detectLanguage(lines.back())) return language;
    }
    // With exactly three lines this sample would equal the full text, which is tried below anyway.
    if (lines.size() >= 4) {
        const std::vector<std::string_view> lastThree(lines.end() - 3, lines.end());
        if (auto language = detectLanguage(detail::joinedLines(lastThree))) return language;
    }
    return detectLanguage(detail::joinedLines(lines));
}

// Finds the checker's dictionary for a language code, in the checker's own order. A code without a
// usable dictionary is cached too, so the search and the probe are not repeated for it.
std::optional<std::string> RequestLanguage::usableSpellLanguage(std::string_view code) {
    const std::string key(code);
    {
        std::lock_guard lock(mutex_);
        if (auto it = spellLanguageCache_.find(key); it != spellLanguageCache_.end()) return it->second;
    }
    std::optional<std::string> result;
    if (checker_) {
        for (const auto& language : checker_->availableLanguages()) {
            // The underscore check lets "de" match "de_DE" but not a longer code that merely
            // begins with the same letters.
            if (language == code || (language.size() > code.size() && language.starts_with(code) &&
                                     language[code.size()] == '_')) {
                result = language;
                break;
            }
        }
        // A dictionary that accepts anything is no dictionary.
        if (result && !checker_->firstMisspelling(spellProbeWord, 0, *result, 0)) result.reset();
    }
    std::lock_guard lock(mutex_);
    spellLanguageCache_[key] = result;
    return result;
}

// Goes from an English name back to a code by naming each dictionary's language: "pt_BR" gives
// "pt", which gives "Portuguese". The first match settles it, since other dictionaries with the
// same code would lead to the same lookup.
std::optional<std::string> RequestLanguage::usableSpellLanguageForName(std::optional<std::string_view> name) {
    if (!name || name->empty() || !checker_) return std::nullopt;
    for (const auto& language : checker_->availableLanguages()) {
        std::string code;
        // Takes the first non-empty part between underscores, so a leading underscore does not
        // yield an empty code.
        for (std::size_t start = 0; start <= language.size();) {
            auto end = language.find('_', start);
            if (end == std::string::npos) end = language.size();
            if (end > start) {
                code = language.substr(start, end - start);
                break;
            }
            start = end + 1;
        }
        if (code.empty()) continue;
        if (englishLanguageName(code) == *name) return usableSpellLanguage(code);
    }
    return std::nullopt;
}

std::string RequestLanguage::stripDiacritics(std::string_view text, DiacriticStripStyle style) {
    if (style == DiacriticStripStyle::germanDigraph) {
        std::string out(text);
        static const std::pair<const char*, const char*> digraphs[] = {
            {"ä", "ae"}, {"ö", "oe"}, {"ü", "ue"}, {"Ä", "Ae"}, {"Ö", "Oe"}, {"Ü", "Ue"}, {"ß", "ss"}, {"ẞ", "SS"}};
        // Must run before the folding below, which would turn "ü" into a plain "u". "Grüße"
        // becomes "Gruesse", and other accents, as in "Café", are left to the folding.
        for (const auto& [from, to] : digraphs) {
            const std::string_view f(from);
            for (auto pos = out.find(f); pos != std::string::npos; pos = out.find(f, pos + std::strlen(to)))
                out.replace(pos, f.size(), to);
        }
        return folded(Text::nfc(out));
    }
    // In this style "ñ" is kept as a letter of its own, so "Añadió" becomes "Añadio". Text without
    // it can be folded in one go; otherwise each character is folded separately to leave "ñ"
    // alone.
    if (text.find("ñ") == std::string_view::npos && text.find("Ñ") == std::string_view::npos)
        return folded(Text::nfc(text));
    std::string out;
    for (auto character : Text::graphemes(text)) {
        if (character == "ñ" || character == "Ñ") out += character;
        else out += folded(Text::nfc(character));
    }
    return out;
}

// True when the checker rejects the word and one of its suggestions, once stripped, is that same
// word: French "tres" with the suggestion "très" qualifies. The style is not part of the cache
// key, so a spell language has to come with the same style on every call.
bool RequestLanguage::isStrippedForm(std::string_view word, std::string_view spellLanguage, DiacriticStripStyle style) {
    const std::string lower = Text::lowercased(word);
    if (folded(lower) != Text::nfc(lower)) return false;  // it carries diacritics already
    const std::string key = std::string(spellLanguage) + "|" + lower;
    {
        std::lock_guard lock(mutex_);
        if (auto it = strippedFormCache_.find(key); it != strippedFormCache_.end()) return it->second;
    }
    bool result = false;
    if (checker_ && checker_->firstMisspelling(lower, 0, spellLanguage, 0)) {
        const platform::Range whole{0, static_cast<std::int64_t>(Text::utf16Length(lower))};
        auto candidates = checker_->guesses(lower, whole, spellLanguage);
        if (auto correction = checker_->correction(lower, whole, spellLanguage)) candidates.push_back(*correction);
        for (const auto& candidate : candidates) {
            const std::string candidateLower = Text::lowercased(candidate);
            // A suggestion that differs only in case says nothing about missing accents.
            if (candidateLower == lower) continue;
            if (Text::lowercased(stripDiacritics(candidate, style)) == lower) {
                result = true;
                break;
            }
        }
    }
    std::lock_guard lock(mutex_);
    strippedFormCache_[key] = result;
    // The whole cache is dropped once it passes the limit, the new entry included; the result is
    // held separately and is still returned.
    if (strippedFormCache_.size() > strippedFormCacheLimit) strippedFormCache_.clear();
    return result;
}

// Returns the language code when the text looks typed without its accents. It needs at least 15
// characters, a listed language and six or more words of two letters or more, and it gives up as
// soon as accents are common enough to show that the writer uses them.
std::optional<std::string> RequestLanguage::omittedDiacriticLanguageCode(std::string_view text) {
    const std::string cleaned = withoutAddressesAndHashtags(text);
    if (Text::graphemeCount(cleaned) < 15 || !recognizer_) return std::nullopt;
    auto code = recognizer_->dominantLanguage(cleaned);
    if (!code || !contains(diacriticStripLanguages(), *code)) return std::nullopt;

    const std::string composed = Text::nfc(cleaned);
    std::vector<std::string> words;
    std::string current;
    std::size_t letters = 0, foldedLetters = 0;
    auto endWord = [&] {
        // Single letters are dropped as words, so "l'eau" counts only "eau", though the "l" still
        // counts among the letters.
        if (Text::graphemeCount(current) > 1) words.push_back(current);
        current.clear();
    };
    for (auto character : Text::graphemes(composed)) {
        if (Text::isLetter(character)) {
            current += character;
            ++letters;
            if (folded(character) != character) ++foldedLetters;
        } else {
            endWord();
        }
    }
    endWord();
    if (words.size() <= 5) return std::nullopt;

    const auto changed = std::count_if(words.begin(), words.end(), [](const std::string& w) { return folded(w) != w; });
    const double wordShare = static_cast<double>(changed) / static_cast<double>(words.size());
    // Three accented words in ten reach the limit and end the search. Two in ten pass, and with 2
    // accented letters among 50 the letter share is 0.04, below the second limit too.
    if (wordShare >= 0.3) return std::nullopt;
    if (letters > 0 && static_cast<double>(foldedLetters) / static_cast<double>(letters) >= 0.08) return std::nullopt;

    auto spellLanguage = usableSpellLanguage(*code);
    // With no dictionary to confirm it, the low share of accents is evidence enough. With one, a
    // single stripped word decides.
    if (!spellLanguage) return code;
    const auto style = styleFor(*code);
    for (const auto& word : words)
        if (isStrippedForm(word, *spellLanguage, style)) return code;
    return std::nullopt;
}

std::optional<DiacriticStripStyle> RequestLanguage::diacriticStripStyle(std::string_view draft, std::string_view context,
                                                                        bool isProactive) {
    std::string sample = SuggestionEngine::userMessages(context);
    const auto trimmedDraft = detail::trimmedWhitespace(draft);
    // A shorter draft could not meet the 15-character minimum of omittedDiacriticLanguageCode, so
    // the user's earlier messages serve as the sample, as they do for proactive suggestions.
    if (!isProactive && Text::graphemeCount(trimmedDraft) >= 15) sample = std::string(trimmedDraft);
    auto code = omittedDiacriticLanguageCode(sample);
    if (!code) return std::nullopt;
    return styleFor(*code);
}

}  // namespace marlow::engine
