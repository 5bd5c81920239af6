/*
 * Builds the message for a tokenizer failure: a fixed phrase chosen by `kind`, followed by
 * `detail`. A value that matches no enumerator falls through the switch and yields `detail` alone.
 */
#include "masking/TokenizerError.hpp"

namespace Hushmark {

std::string TokenizerError::describe() const {
    switch (kind) {
    case Kind::fileUnreadable: return "cannot read tokenizer file: " + detail;
    case Kind::malformedJSON: return "malformed tokenizer file: " + detail;
    case Kind::unsupported: return "unsupported tokenizer component: " + detail;
    case Kind::invalid: return "invalid tokenizer component: " + detail;
    case Kind::unknownCharacter: return "cannot encode text: " + detail;
    }
    return detail;
}

}  // namespace Hushmark
