#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Range.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::engine {

// What the engine asks of the system spell checker. The desktop supplies the real one; it may be
// called from any thread.
class SpellChecker {
public:
    virtual ~SpellChecker() = default;

    // The language the checker currently uses ("en_US"); empty when it has none.
    virtual std::string language() const = 0;

    // The first misspelled range of `text` at or after `fromUTF16`, checked in `language`, without
    // wrapping around to the start; nothing when the rest of the text is spelled correctly.
    // `documentTag` names the document whose ignored words apply (0: none).
    virtual std::optional<platform::Range> firstMisspelling(std::string_view text, std::size_t fromUTF16,
                                                                       std::string_view language,
                                                                       int documentTag) const = 0;

    // The languages the checker has dictionaries for, in its own order ("en_US", "de", ...).
    virtual std::vector<std::string> availableLanguages() const {
        auto current = language();
        if (current.empty()) return {};
        return {current};
    }
    // Guesses for the word in `range` of `text`, and the single correction the checker would make
    // (nothing when it has none).
    virtual std::vector<std::string> guesses(std::string_view text, platform::Range range,
                                             std::string_view language) const {
        (void)text, (void)range, (void)language;
        return {};
    }
    virtual std::optional<std::string> correction(std::string_view text, platform::Range range,
                                                  std::string_view language) const {
        (void)text, (void)range, (void)language;
        return std::nullopt;
    }

    // Spell documents: words ignored in a document apply to checks with its tag only and are
    // forgotten when it is closed. Tag 0 names no document.
    virtual int uniqueSpellDocumentTag() const { return 0; }
    virtual void setIgnoredWords(const std::vector<std::string>& words, int documentTag) const {
        (void)words, (void)documentTag;
    }
    virtual void closeSpellDocument(int documentTag) const { (void)documentTag; }
};

}  // namespace marlow::engine
