// "Replace" patterns of a tokenizer file, run with ICU's time limit.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "masking/Tokenizer+Pipeline.hpp"

namespace Hushmark {

struct ReplacePattern::Impl {
    std::unique_ptr<icu::RegexPattern> compiled;
};

std::expected<ReplacePattern, std::string> ReplacePattern::make(std::string_view pattern) {
    if (!platform::Text::isValidUTF8(pattern)) return std::unexpected(std::string("the pattern is not valid UTF-8"));
    auto impl = std::make_shared<Impl>();
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), int32_t(pattern.size())));
    impl->compiled.reset(icu::RegexPattern::compile(source, 0, where, status));
    if (U_FAILURE(status) || !impl->compiled) return std::unexpected(std::string(u_errorName(status)));
    return ReplacePattern(std::move(impl));
}

std::optional<std::string> ReplacePattern::replacingAll(std::string_view text, std::string_view content) const {
    const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    // A matcher of its own per call: the compiled pattern is shared between threads.
    std::unique_ptr<icu::RegexMatcher> matcher(impl_->compiled->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return std::nullopt;
    matcher->setTimeLimit(timeLimit, status);
    if (U_FAILURE(status)) return std::nullopt;

    // Most texts have no match (a tokenizer runs this on every word): those are returned as given.
    if (!matcher->find(status)) return U_FAILURE(status) ? std::nullopt : std::optional<std::string>(text);
    const auto replacement = icu::UnicodeString::fromUTF8(icu::StringPiece(content.data(), int32_t(content.size())));
    icu::UnicodeString out;
    int32_t copied = 0;
    do {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status)) return std::nullopt;
        out.append(input, copied, start - copied);
        out.append(replacement);
        copied = end;
    } while (matcher->find(status));
    // A search that ran out of time (or failed otherwise) ends the loop with a failure status.
    if (U_FAILURE(status)) return std::nullopt;
    out.append(input, copied, input.length() - copied);
    std::string result;
    out.toUTF8String(result);
    return result;
}

}  // namespace Hushmark
