/*
 * Compiles patterns with ICU and runs searches and replacements over UTF-8 text. A compiled
 * pattern is shared read-only, while each call builds its own Search, which converts the text to
 * UTF-16, steps an ICU matcher through it and maps the offsets back to bytes. The calls differ
 * mainly in what they do per match and in how they treat a time-out: some return what they have,
 * others turn it into an error. Templates are parsed into pieces before the search starts.
 */
#include "platform/foundation/Regex.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace platform {

namespace {

uint32_t icuFlags(RegexOptions options) {
    auto has = [&](RegexOptions o) { return (options & o) != RegexOptions::none; };
    uint32_t flags = 0;
    if (has(RegexOptions::caseInsensitive)) flags |= UREGEX_CASE_INSENSITIVE;
    if (has(RegexOptions::allowCommentsAndWhitespace)) flags |= UREGEX_COMMENTS;
    if (has(RegexOptions::ignoreMetacharacters)) flags |= UREGEX_LITERAL;
    if (has(RegexOptions::dotMatchesLineSeparators)) flags |= UREGEX_DOTALL;
    if (has(RegexOptions::anchorsMatchLines)) flags |= UREGEX_MULTILINE;
    if (has(RegexOptions::useUnixLineSeparators)) flags |= UREGEX_UNIX_LINES;
    if (has(RegexOptions::useUnicodeWordBoundaries)) flags |= UREGEX_UWORD;
    return flags;
}

// ICU puts a replacement character where the bytes are not valid UTF-8, so make checks a pattern
// beforehand instead of compiling an altered one.
icu::UnicodeString toICU(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// One piece of a parsed replacement template: literal text, or a capture group.
struct TemplatePiece {
    std::string literal;
    // Zero or above names a group, 0 being the whole match; -1 marks a literal piece.
    int group = -1;
};

}  // namespace

std::string_view describe(RegexError error) {
    switch (error) {
        case RegexError::invalidPattern: return "the regular expression is not valid";
        case RegexError::invalidTemplate: return "the replacement template refers to a missing capture group";
        case RegexError::timedOut: return "the regular expression search ran past its time limit";
    }
    // Reached only by a value that is none of the enumerators; with no default label above, the
    // compiler can still warn about an unhandled one.
    return "regular expression error";
}

// Filled in by make and const from then on, which is what lets copies of a Regex share it between
// threads. The group count leaves out the whole match.
struct Regex::Impl {
    std::string pattern;
    RegexOptions options = RegexOptions::none;
    std::unique_ptr<icu::RegexPattern> compiled;
    std::size_t groupCount = 0;
};

// The state of one search over one text: the text in UTF-16 for ICU, the index that maps its
// offsets back to bytes, and a matcher of its own, so a compiled pattern serves any thread.
class Search {
public:
    // The text is held as a view, so the caller's bytes must outlive the search. If ICU refuses
    // the matcher or the time limit, no matcher is kept, and valid() must be asked before
    // matcher() or current() is used.
    Search(const icu::RegexPattern& pattern, std::size_t groupCount, std::string_view text, std::int32_t timeLimit = 0)
        : text_(text), index_(text), utf16_(toICU(text)), groupCount_(groupCount) {
        UErrorCode status = U_ZERO_ERROR;
        matcher_.reset(pattern.matcher(utf16_, status));
        if (U_FAILURE(status)) matcher_.reset();
        if (matcher_ && timeLimit > 0) {
            matcher_->setTimeLimit(timeLimit, status);
            if (U_FAILURE(status)) matcher_.reset();
        }
    }

    bool valid() const { return matcher_ != nullptr; }
    bool timedOut() const { return timedOut_; }
    // Records a failed status; true when the search may go on.
    bool check(UErrorCode status) {
        if (status == U_REGEX_TIME_OUT) timedOut_ = true;
        return U_SUCCESS(status);
    }
    icu::RegexMatcher& matcher() { return *matcher_; }
    const Text::UTF16Index& index() const { return index_; }

    // Reads the match the matcher now stands on, so it may only be called after a successful find
    // and before the next one.
    RegexMatch current() {
        RegexMatch m;
        m.groups.reserve(groupCount_ + 1);
        for (std::size_t g = 0; g <= groupCount_; ++g) {
            UErrorCode status = U_ZERO_ERROR;
            int32_t s = matcher_->start(static_cast<int32_t>(g), status);
            int32_t e = matcher_->end(static_cast<int32_t>(g), status);
            // ICU gives -1 for a group that took no part. An empty entry is still added, so that
            // an index in groups remains equal to the group number.
            if (U_FAILURE(status) || s < 0 || e < s) {
                m.groups.emplace_back();
                continue;
            }
            // ICU counts in UTF-16 units, the caller's text in bytes: for "1" found in "é1", with
            // é as one code point, the UTF-16 range is {1, 1}, while the digit is byte 2.
            Range r16{s, e - s};
            Text::ByteRange r8 = index_.byteRange(r16);
            m.groups.emplace_back(RegexCapture{r8, r16, std::string(r8.of(text_))});
        }
        return m;
    }

    // Calls `visit` with each match in order until it returns false.
    template <class Visit>
    void forEach(Visit&& visit) {
        // Callers may skip the valid() test, since a search without a matcher simply visits
        // nothing.
        if (!valid()) return;
        UErrorCode status = U_ZERO_ERROR;
        while (matcher_->find(status) && check(status)) {
            if (!visit()) return;
        }
        // find returns false at the end of the text and on failure alike, so the status is looked
        // at once more here; otherwise a time-out would pass for a normal end.
        check(status);
    }

private:
    std::string_view text_;
    Text::UTF16Index index_;
    // The matcher refers to this string without copying it. It is therefore declared before
    // matcher_, so that it is built first and destroyed last, and a Search must not be copied or
    // moved while in use.
    icu::UnicodeString utf16_;
    std::size_t groupCount_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
    bool timedOut_ = false;
};

std::expected<Regex, RegexError> Regex::make(std::string_view pattern, RegexOptions options) {
    if (!Text::isValidUTF8(pattern)) return std::unexpected(RegexError::invalidPattern);
    auto impl = std::make_shared<Impl>();
    impl->pattern = std::string(pattern);
    impl->options = options;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    impl->compiled.reset(icu::RegexPattern::compile(toICU(pattern), icuFlags(options), parseError, status));
    if (U_FAILURE(status) || !impl->compiled) return std::unexpected(RegexError::invalidPattern);
    // ICU reports the number of groups through a matcher, so one without input is made just to
    // read it.
    std::unique_ptr<icu::RegexMatcher> probe(impl->compiled->matcher(status));
    if (U_FAILURE(status) || !probe) return std::unexpected(RegexError::invalidPattern);
    impl->groupCount = static_cast<std::size_t>(probe->groupCount());
    return Regex(std::move(impl));
}

const std::string& Regex::pattern() const { return impl_->pattern; }
RegexOptions Regex::options() const { return impl_->options; }
std::size_t Regex::captureGroupCount() const { return impl_->groupCount; }

std::optional<std::size_t> Regex::groupNumber(std::string_view name) const {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = impl_->compiled->groupNumberFromName(toICU(name), status);
    // Named groups are numbered from 1, so zero or less cannot be a group.
    if (U_FAILURE(status) || n <= 0) return std::nullopt;
    return static_cast<std::size_t>(n);
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text, std::size_t fromByte) const {
    auto found = tryFirstMatch(text, fromByte);
    // A time-out and a text without a match both come out as nullopt; tryFirstMatch tells them
    // apart.
    return found ? *found : std::nullopt;
}

std::expected<std::optional<RegexMatch>, RegexError> Regex::tryFirstMatch(std::string_view text,
                                                                          std::size_t fromByte) const {
    // An offset equal to the size is let through, because an empty match can still lie at the very
    // end.
    if (fromByte > text.size()) return std::nullopt;
    Search search(*impl_->compiled, impl_->groupCount, text, timeLimit_);
    if (!search.valid()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    auto start = static_cast<int64_t>(search.index().utf16Offset(fromByte, Text::Snap::up));
    const bool found = search.matcher().find(start, status);
    // The status is tested before the result, as find also returns false on failure. Only a
    // time-out becomes an error; another failure reads as no match.
    if (!search.check(status)) {
        if (search.timedOut()) return std::unexpected(RegexError::timedOut);
        return std::nullopt;
    }
    if (!found) return std::nullopt;
    return search.current();
}

std::expected<std::vector<RegexMatch>, RegexError> Regex::tryAllMatches(std::string_view text) const {
    std::vector<RegexMatch> out;
    Search search(*impl_->compiled, impl_->groupCount, text, timeLimit_);
    search.forEach([&] {
        out.push_back(search.current());
        return true;
    });
    // Matches collected before the limit are dropped here, whereas allMatches returns them.
    if (search.timedOut()) return std::unexpected(RegexError::timedOut);
    return out;
}

Regex Regex::withTimeLimit(std::int32_t steps) const {
    Regex copy(*this);
    // A negative count is stored as 0, no limit. Only the copy changes, and it shares the compiled
    // pattern.
    copy.timeLimit_ = steps > 0 ? steps : 0;
    return copy;
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    std::vector<RegexMatch> out;
    Search search(*impl_->compiled, impl_->groupCount, text, timeLimit_);
    search.forEach([&] {
        out.push_back(search.current());
        return true;
    });
    return out;
}

std::size_t Regex::numberOfMatches(std::string_view text) const {
    std::size_t n = 0;
    Search search(*impl_->compiled, impl_->groupCount, text, timeLimit_);
    search.forEach([&] {
        ++n;
        return true;
    });
    return n;
}

bool Regex::containsMatch(std::string_view text) const {
    bool found = false;
    Search search(*impl_->compiled, impl_->groupCount, text, timeLimit_);
    search.forEach([&] {
        found = true;
        // Returning false ends the search at the first match.
        return false;
    });
    return found;
}

bool Regex::matchesWhole(std::string_view text) const {
    Search search(*impl_->compiled, impl_->groupCount, text, timeLimit_);
    // This method uses the matcher directly instead of through forEach, so it has to make the null
    // test itself.
    if (!search.valid()) return false;
    UErrorCode status = U_ZERO_ERROR;
    bool result = search.matcher().matches(status);
    return search.check(status) && result;
}

std::string Regex::replacingAll(std::string_view text,
                                const std::function<std::string(const RegexMatch&)>& replace) const {
    std::string out;
    out.reserve(text.size());
    std::size_t last = 0;
    Search search(*impl_->compiled, impl_->groupCount, text, timeLimit_);
    search.forEach([&] {
        RegexMatch m = search.current();
        // Copies the text between the previous match and this one. With "a1b22", the pattern \d+
        // and the replacement "#", the gaps are "a" and "b", last goes to 2 and then 5, and the
        // result is "a#b#".
        out.append(text.substr(last, m.bytes().location - last));
        out += replace(m);
        last = m.bytes().end();
        return true;
    });
    // Adds what follows the last match. After a time-out this is the whole unsearched rest, left
    // unreplaced.
    out.append(text.substr(last));
    return out;
}

std::expected<std::string, RegexError> Regex::replaced(
    std::string_view text, const std::function<std::string(const RegexMatch&)>& replace) const {
    std::string out;
    out.reserve(text.size());
    std::size_t last = 0;
    Search search(*impl_->compiled, impl_->groupCount, text, timeLimit_);
    search.forEach([&] {
        RegexMatch m = search.current();
        out.append(text.substr(last, m.bytes().location - last));
        out += replace(m);
        last = m.bytes().end();
        return true;
    });
    // The same walk as replacingAll, but a time-out gives up the partly built text instead of
    // completing it with the unsearched rest.
    if (search.timedOut()) return std::unexpected(RegexError::timedOut);
    out.append(text.substr(last));
    return out;
}

std::string Regex::replacingAll(std::string_view text, std::string_view replacement) const {
    const std::string literal(replacement);
    // Capturing by reference is enough, because the replacer is used only within this call.
    return replacingAll(text, [&](const RegexMatch&) { return literal; });
}

std::expected<std::string, RegexError> Regex::tryReplacingAll(std::string_view text,
                                                              std::string_view replacement) const {
    const std::string literal(replacement);
    return replaced(text, [&](const RegexMatch&) { return literal; });
}

std::expected<std::string, RegexError> Regex::tryReplacingAllWithTemplate(std::string_view text,
                                                                          std::string_view replacementTemplate) const {
    auto replace = templateReplacer(replacementTemplate);
    // The template is checked before the search, so a bad one is reported even for a text without
    // a match.
    if (!replace) return std::unexpected(replace.error());
    return replaced(text, *replace);
}

std::expected<std::string, RegexError> Regex::replacingAllWithTemplate(std::string_view text,
                                                                       std::string_view replacementTemplate) const {
    auto replace = templateReplacer(replacementTemplate);
    if (!replace) return std::unexpected(replace.error());
    return replacingAll(text, *replace);
}

// Returns a closure that owns the parsed pieces, so it does not depend on the template's storage.
// With one group, "a$12" becomes literal "a", group 1 and literal "2".
std::expected<std::function<std::string(const RegexMatch&)>, RegexError> Regex::templateReplacer(
    std::string_view replacementTemplate) const {
    // Parse once: "\x" is x, "$n" a group (digits taken while they still name a group).
    std::vector<TemplatePiece> pieces(1);
    const std::size_t groups = impl_->groupCount;
    for (std::size_t i = 0; i < replacementTemplate.size();) {
        char c = replacementTemplate[i];
        // A backslash at the very end has nothing to escape and falls through to the last branch
        // as a literal.
        if (c == '\\' && i + 1 < replacementTemplate.size()) {
            std::size_t len = 0;
            Text::scalarAt(replacementTemplate, i + 1, &len);
            // The escaped character may be several bytes long, so all of them are taken together.
            pieces.back().literal.append(replacementTemplate.substr(i + 1, len));
            i += 1 + len;
        } else if (c == '$' && i + 1 < replacementTemplate.size() && replacementTemplate[i + 1] >= '0' &&
                   replacementTemplate[i + 1] <= '9') {
            std::size_t n = static_cast<std::size_t>(replacementTemplate[i + 1] - '0');
            // The first digit has to name a group by itself; "$0" always does.
            if (n > groups) return std::unexpected(RegexError::invalidTemplate);
            i += 2;
            while (i < replacementTemplate.size() && replacementTemplate[i] >= '0' && replacementTemplate[i] <= '9') {
                std::size_t longer = n * 10 + static_cast<std::size_t>(replacementTemplate[i] - '0');
                // The digit that would go past the last group is not consumed and becomes literal
                // text. Stopping here also keeps n within the group count.
                if (longer > groups) break;
                n = longer;
                ++i;
            }
            pieces.push_back(TemplatePiece{"", static_cast<int>(n)});
            // An empty literal piece follows each group, so pieces.back() is always one that text
            // can be appended to.
            pieces.emplace_back();
        } else {
            pieces.back().literal.push_back(c);
            ++i;
        }
    }
    return std::function<std::string(const RegexMatch&)>([pieces = std::move(pieces)](const RegexMatch& m) {
        std::string out;
        for (const auto& p : pieces) {
            if (p.group >= 0) out.append(m.group(static_cast<std::size_t>(p.group)));
            else out += p.literal;
        }
        return out;
    });
}

// Turns "a.b" into "a\.b" and a line feed into "\x{0A}".
std::string Regex::escapedPattern(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        auto b = static_cast<unsigned char>(c);
        bool alnum = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        // Every ASCII symbol, space and control is quoted: safe in ICU, and literal under any option.
        if (b < 0x20 || b == 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x{";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
            out.push_back('}');
            continue;
        }
        // Letters and digits stay bare, since a backslash would give some of them a meaning, as in
        // \d. Bytes from 0x80 up belong to multi-byte characters, which a backslash would split.
        if (b < 0x80 && !alnum) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string Regex::escapedTemplate(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() + 4);
    for (char c : literal) {
        // These two are the only characters templateReplacer treats specially: "$5" becomes "\$5",
        // which it reads back as "$5".
        if (c == '\\' || c == '$') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace platform
