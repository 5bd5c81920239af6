/*
 * Answers whether a single word is spelled correctly, asking the checker on a cache miss and
 * remembering the answer under a mutex. The language is settled first because it is part of the
 * cache key.
 */
#include "MarlowCore/engine/WordSpellCheck.hpp"

#include "platform/foundation/Text.hpp"

namespace marlow::engine {

WordSpellCheck::WordSpellCheck(std::shared_ptr<const SpellChecker> checker) : checker_(std::move(checker)) {}

bool WordSpellCheck::isCompleteWord(std::string_view word, std::optional<std::string_view> language) {
    std::string lang = checker_ ? checker_->language() : std::string();
    if (language && !language->empty() && !lang.starts_with(*language)) lang = std::string(*language);

    // With the language in front, "en|chat" and "fr|chat" are separate entries.
    std::string key = lang + "|" + platform::Text::lowercased(word);
    {
        std::lock_guard lock(spellCacheLock_);
        if (auto it = spellCache_.find(key); it != spellCache_.end()) return it->second;
    }
    // The check itself runs unlocked: two threads may check one word at once and store the same.
    const bool complete = !lang.empty() && checker_ && !checker_->firstMisspelling(word, 0, lang, 0).has_value();
    {
        std::lock_guard lock(spellCacheLock_);
        spellCache_[std::move(key)] = complete;
        // The 257th entry empties the map, itself included; the answer survives in the local
        // variable.
        if (spellCache_.size() > cacheLimit) spellCache_.clear();
    }
    return complete;
}

}  // namespace marlow::engine
