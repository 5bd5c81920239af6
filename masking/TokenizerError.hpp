#pragma once
#include <string>

namespace Hushmark {

// Why a tokenizer could not be read, built or used. `detail` names the file, the part of the file
// or the character concerned.
struct TokenizerError {
    enum class Kind {
        fileUnreadable,   // a tokenizer file is missing or cannot be read
        malformedJSON,    // a tokenizer file is not JSON, or not a JSON object
        unsupported,      // the file uses a component this reader does not implement
        invalid,          // a component is present but its fields are wrong
        unknownCharacter, // encoding met a character the vocabulary cannot represent
    };

    Kind kind;
    std::string detail;

    std::string describe() const;
    bool operator==(const TokenizerError&) const = default;
};

}  // namespace Hushmark
