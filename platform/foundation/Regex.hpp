#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Text.hpp"

namespace platform {

// Regular expressions with the platform's syntax and semantics (ICU): \p{..}, \b, scoped flags,
// look-around, named groups. The pattern is compiled once; a compiled Regex is immutable and may be
// used from several threads at once (each call runs its own matcher). Copies share the pattern.
enum class RegexOptions : unsigned {
    none = 0,
    caseInsensitive = 1u << 0,
    allowCommentsAndWhitespace = 1u << 1,
    ignoreMetacharacters = 1u << 2,      // the whole pattern is a literal
    dotMatchesLineSeparators = 1u << 3,  // "." also matches line breaks
    anchorsMatchLines = 1u << 4,         // "^" and "$" match at every line (multi-line)
    useUnixLineSeparators = 1u << 5,     // only "\n" is a line break for ".", "^", "$"
    useUnicodeWordBoundaries = 1u << 6,  // "\b" per Unicode word boundaries
};
constexpr RegexOptions operator|(RegexOptions a, RegexOptions b) {
    return static_cast<RegexOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr RegexOptions operator&(RegexOptions a, RegexOptions b) {
    return static_cast<RegexOptions>(static_cast<unsigned>(a) & static_cast<unsigned>(b));
}

enum class RegexError {
    invalidPattern,   // the pattern does not compile
    invalidTemplate,  // a replacement template refers to a group the pattern does not have
    timedOut,         // a search ran past the pattern's time limit (see Regex::withTimeLimit)
};
std::string_view describe(RegexError error);

// One capture group of a match: where it is, in UTF-8 bytes and in UTF-16 units of the searched
// text, and its text.
struct RegexCapture {
    Text::ByteRange bytes;
    Range utf16;
    std::string text;
    bool operator==(const RegexCapture&) const = default;
};

struct RegexMatch {
    // groups[0] is the whole match, groups[i] capture group i; a group that did not take part in
    // the match is absent.
    std::vector<std::optional<RegexCapture>> groups;

    const RegexCapture& whole() const { return *groups.front(); }
    Text::ByteRange bytes() const { return whole().bytes; }
    Range utf16() const { return whole().utf16; }
    const std::string& text() const { return whole().text; }
    // The text of group i; empty when the group did not take part or does not exist.
    std::string_view group(std::size_t i) const {
        return i < groups.size() && groups[i] ? std::string_view(groups[i]->text) : std::string_view();
    }
    bool hasGroup(std::size_t i) const { return i < groups.size() && groups[i].has_value(); }
    bool operator==(const RegexMatch&) const = default;
};

class Regex {
public:
    static std::expected<Regex, RegexError> make(std::string_view pattern, RegexOptions options = RegexOptions::none);

    const std::string& pattern() const;
    RegexOptions options() const;
    std::size_t captureGroupCount() const;
    // The number of a named group "(?<name>...)", if the pattern has one.
    std::optional<std::size_t> groupNumber(std::string_view name) const;

    // The first match starting at or after byte `fromByte` (offsets stay those of the whole text;
    // look-behind and anchors see the whole text).
    std::optional<RegexMatch> firstMatch(std::string_view text, std::size_t fromByte = 0) const;
    std::vector<RegexMatch> allMatches(std::string_view text) const;
    std::size_t numberOfMatches(std::string_view text) const;
    bool containsMatch(std::string_view text) const;
    // True when the pattern matches the whole text.
    bool matchesWhole(std::string_view text) const;

    // Every match replaced by `replacement` taken literally ("$1" and "\" mean themselves).
    std::string replacingAll(std::string_view text, std::string_view replacement) const;
    // Every match replaced by a template: "$n" is capture group n (digits taken while they name an
    // existing group; a group that did not take part gives ""), "\" escapes the next character.
    std::expected<std::string, RegexError> replacingAllWithTemplate(std::string_view text,
                                                                    std::string_view replacementTemplate) const;
    // Every match replaced by what `replace` returns for it.
    std::string replacingAll(std::string_view text, const std::function<std::string(const RegexMatch&)>& replace) const;

    // ---- Bounded searches, for patterns run over text from other applications.
    // A copy of this pattern whose every search stops after about `steps` time units of the
    // engine (ICU's matcher time limit: a count of engine steps, not wall time, so it is the same
    // on a loaded machine); 0 means no limit. The calls above then stop quietly at the limit with
    // what they found so far; the `try` calls below report it as RegexError::timedOut.
    Regex withTimeLimit(std::int32_t steps) const;
    std::int32_t timeLimit() const { return timeLimit_; }

    std::expected<std::optional<RegexMatch>, RegexError> tryFirstMatch(std::string_view text,
                                                                       std::size_t fromByte = 0) const;
    std::expected<std::vector<RegexMatch>, RegexError> tryAllMatches(std::string_view text) const;
    std::expected<std::string, RegexError> tryReplacingAll(std::string_view text, std::string_view replacement) const;
    std::expected<std::string, RegexError> tryReplacingAllWithTemplate(std::string_view text,
                                                                       std::string_view replacementTemplate) const;

    // A pattern that matches `literal` exactly.
    static std::string escapedPattern(std::string_view literal);
    // A template that produces `literal` exactly.
    static std::string escapedTemplate(std::string_view literal);

private:
    struct Impl;
    explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::expected<std::string, RegexError> replaced(std::string_view text,
                                                    const std::function<std::string(const RegexMatch&)>& replace) const;
    std::expected<std::function<std::string(const RegexMatch&)>, RegexError> templateReplacer(
        std::string_view replacementTemplate) const;
    std::shared_ptr<const Impl> impl_;
    std::int32_t timeLimit_ = 0;
};

}  // namespace platform
