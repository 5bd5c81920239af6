#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Byte-level UTF-8 steps the tokenizer needs while it walks normalized text scalar by scalar.
namespace Hushmark::UTF8 {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it is malformed.
std::size_t validSequenceLength(std::string_view text);

// Length announced by a lead byte (1 for bytes that cannot lead, as SentencePiece counts).
inline std::size_t leadLength(unsigned char lead) {
    return "\1\1\1\1\1\1\1\1\1\1\1\1\2\2\3\4"[lead >> 4];
}

struct Scalar {
    char32_t value;
    std::size_t length;  // bytes
};
// The scalar at the start of well-formed `text` (which must not be empty).
Scalar decode(std::string_view text);
void append(std::string& out, char32_t scalar);

}  // namespace Hushmark::UTF8
