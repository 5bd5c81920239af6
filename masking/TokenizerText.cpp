/*
 * Text crosses from UTF-8 into ICU's UTF-16 strings, is worked on there and is written back as
 * UTF-8; ill-formed bytes become U+FFFD on the way in. ICU reports failure through a status code:
 * normalization and matcher creation then hand back the text unchanged, while compiling a pattern
 * returns ICU's error name. A compiled pattern is kept for many calls, and each call makes its own
 * matcher.
 */
#include "masking/TokenizerText.hpp"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace Hushmark::TokenizerText {

std::string normalize(std::string_view text, Form form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = nullptr;
    switch (form) {
    case Form::nfc: normalizer = icu::Normalizer2::getNFCInstance(status); break;
    case Form::nfd: normalizer = icu::Normalizer2::getNFDInstance(status); break;
    case Form::nfkc: normalizer = icu::Normalizer2::getNFKCInstance(status); break;
    case Form::nfkd: normalizer = icu::Normalizer2::getNFKDInstance(status); break;
    }
    // A failed lookup leaves no normalizer to call, so this test has to come before the
    // dereference below.
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString out = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return std::string(text);
    std::string result;
    out.toUTF8String(result);
    return result;
}

std::string lowercase(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    // The root locale keeps the result the same on every machine; under a Turkish default, "I"
    // would become a dotless "ı".
    s.toLower(icu::Locale::getRoot());
    std::string result;
    s.toUTF8String(result);
    return result;
}

bool isWhiteSpace(char32_t c) { return u_isUWhiteSpace(UChar32(c)); }

bool isWordCharacter(char32_t c) {
    // Alphabetic alone leaves out decimal digits such as "7"; the POSIX alnum property brings them
    // in.
    return c == U'_' || u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC) || u_hasBinaryProperty(UChar32(c), UCHAR_POSIX_ALNUM);
}

namespace {
class ICURegexReplacer final : public RegexReplacer {
public:
    explicit ICURegexReplacer(std::unique_ptr<icu::RegexPattern> pattern) : pattern_(std::move(pattern)) {}
    std::string replaceAll(std::string_view text, std::string_view replacement) const override {
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
        // The matcher refers to `input` without copying it, so the string must outlive the
        // matcher.
        std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
        if (U_FAILURE(status)) return std::string(text);
        const icu::UnicodeString literal = icu::UnicodeString::fromUTF8(replacement);
        icu::UnicodeString out;
        int32_t last = 0;
        // Offsets count UTF-16 units, not bytes. With " +" replaced by "_" in "a  b", the match is
        // 1 to 3: "a" and "_" are appended, `last` becomes 3, and the tail adds "b", giving "a_b".
        // Appending the replacement directly keeps "$1" from being read as a group reference.
        while (matcher->find(status) && U_SUCCESS(status)) {
            const int32_t start = matcher->start(status), end = matcher->end(status);
            out.append(input, last, start - last);
            out.append(literal);
            last = end;
        }
        out.append(input, last, input.length() - last);
        std::string result;
        out.toUTF8String(result);
        return result;
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};
}  // namespace

std::expected<std::shared_ptr<const RegexReplacer>, std::string> RegexReplacer::compile(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !compiled) return std::unexpected(std::string(u_errorName(status)));
    return std::make_shared<ICURegexReplacer>(std::move(compiled));
}

}  // namespace Hushmark::TokenizerText
