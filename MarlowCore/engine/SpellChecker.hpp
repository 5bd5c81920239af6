#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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
};

}  // namespace marlow::engine
