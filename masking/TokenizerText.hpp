#pragma once
// The text operations the tokenizer's normalizers and pre-tokenizers rely on.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace Hushmark::TokenizerText {

enum class Form { nfc, nfd, nfkc, nfkd };
std::string normalize(std::string_view text, Form form);
// Full Unicode lower-casing without a locale.
std::string lowercase(std::string_view text);

// Unicode White_Space.
bool isWhiteSpace(char32_t c);
// A word character in the sense of added tokens marked "single_word": alphanumeric or "_".
bool isWordCharacter(char32_t c);

// A regular expression whose matches are replaced by literal text.
class RegexReplacer {
public:
    virtual ~RegexReplacer() = default;
    static std::expected<std::shared_ptr<const RegexReplacer>, std::string> compile(std::string_view pattern);
    virtual std::string replaceAll(std::string_view text, std::string_view replacement) const = 0;
};

}  // namespace Hushmark::TokenizerText
