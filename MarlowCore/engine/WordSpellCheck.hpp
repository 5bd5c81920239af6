#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "MarlowCore/engine/SpellChecker.hpp"

namespace marlow::engine {

// The spell check of single words with its cache of answers per language and lower-cased word.
// One instance serves the whole process (the engine's word tools share it); safe from any thread.
class WordSpellCheck {
public:
    // The cache is emptied whole when a store leaves more entries than this.
    static constexpr std::size_t cacheLimit = 256;

    explicit WordSpellCheck(std::shared_ptr<const SpellChecker> checker);

    // Whether the checker accepts the word. The checker's own language is used unless `language` is
    // given and the checker's language does not begin with it ("en_GB" stays for "en"; "de" wins
    // over "en_GB"). Without any language every word is incomplete.
    bool isCompleteWord(std::string_view word, std::optional<std::string_view> language = std::nullopt);

private:
    std::shared_ptr<const SpellChecker> checker_;
    std::mutex spellCacheLock_;
    std::unordered_map<std::string, bool> spellCache_;
};

}  // namespace marlow::engine
